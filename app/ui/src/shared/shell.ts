// Window-shell facilities, reached through the bridge as "plugin:{module}|{command}".
import { invoke } from "./bridge";

// The folder chooser: one folder, with a title. Resolves with the path, or null when cancelled.
export async function pickFolder(title: string): Promise<string | null> {
  const picked = await invoke<string | string[] | null>("plugin:dialog|open", {
    options: { directory: true, multiple: false, title },
  });
  if (Array.isArray(picked)) return picked[0] ?? null;
  return picked ?? null;
}

// A confirmation: true only when its OK button was pressed. The dialog takes the keyboard
// focus while it is up; once it answers (or fails), the element that had the focus gets it
// back, unless the focus went somewhere else meanwhile.
export async function confirmDialog(opts: {
  title: string;
  message: string;
  okLabel: string;
  cancelLabel: string;
  kind?: "info" | "warning" | "error";
}): Promise<boolean> {
  const doc = globalThis.document as Document | undefined;
  const before = doc?.activeElement as HTMLElement | null | undefined;
  try {
    const answer = await invoke<unknown>("plugin:dialog|message", {
      title: opts.title,
      message: opts.message,
      kind: opts.kind ?? "warning",
      buttons: { OkCancelCustom: [opts.okLabel, opts.cancelLabel] },
    });
    return answer === true || answer === "Ok" || answer === opts.okLabel;
  } finally {
    const now = doc?.activeElement;
    if (before && before !== doc?.body && before.isConnected && (!now || now === doc?.body)) before.focus();
  }
}

export const writeClipboard = (text: string) => invoke<null>("plugin:clipboard-manager|write_text", { text });
export const openUrl = (url: string) => invoke<null>("plugin:opener|open_url", { url });
export const revealItem = (path: string) => invoke<null>("plugin:opener|reveal_item_in_dir", { path });
