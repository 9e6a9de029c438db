// Toasts of the main window: at most four, each gone after its time or a click.
import { signal } from "@preact/signals";

export interface Toast {
  id: number;
  text: string;
  kind: "info" | "error";
}

export const kMaxToasts = 4;
export const kInfoToastMs = 3200;
export const kErrorToastMs = 5000;

export function createToastStore() {
  const toasts = signal<Toast[]>([]);
  let nextId = 1;

  function dismiss(id: number): void {
    toasts.value = toasts.value.filter((t) => t.id !== id);
  }

  function push(text: string, kind: "info" | "error" = "info"): number {
    const id = nextId++;
    const list = toasts.value.concat({ id, text, kind });
    toasts.value = list.length > kMaxToasts ? list.slice(list.length - kMaxToasts) : list;
    setTimeout(() => dismiss(id), kind === "error" ? kErrorToastMs : kInfoToastMs);
    return id;
  }

  return { toasts, push, dismiss };
}

export type ToastStore = ReturnType<typeof createToastStore>;
