// The add/edit dialog's rules, free of any view: initial values, field parsing, checks and
// the configuration it sends.
import type { ConfigDraft, ProjectConfig, RestartPolicy } from "../shared/types";

export type OpenWith = "auto" | "url" | "none";

export interface EnvRow {
  key: string;
  value: string;
}

export interface DialogForm {
  name: string;
  path: string;
  command: string;
  note: string;
  openWith: OpenWith;
  url: string;
  restart: RestartPolicy;
  tags: string[];
  env: EnvRow[];
  moreOpen: boolean;
}

export interface Prefill {
  name?: string;
  path?: string;
  command?: string;
  note?: string;
  source?: string;
}

export const kCommandPresets = ["npm run dev", "cargo run", "python main.py"];
export const kTemplates = ["npm run dev", "python3 -m http.server", "cargo run"];

export function emptyForm(): DialogForm {
  return {
    name: "",
    path: "",
    command: "",
    note: "",
    openWith: "auto",
    url: "",
    restart: "never",
    tags: [],
    env: [],
    moreOpen: false,
  };
}

export function formFromProject(c: ProjectConfig): DialogForm {
  const env = Object.entries(c.env ?? {}).map(([key, value]) => ({ key, value }));
  const tags = (c.tags ?? []).slice();
  const openWith: OpenWith = c.no_ui ? "none" : c.url_auto ? "auto" : c.url ? "url" : "auto";
  return {
    name: c.name,
    path: c.path,
    command: c.command,
    note: c.note ?? "",
    openWith,
    url: c.url ?? "",
    restart: c.restart ?? "never",
    tags,
    env,
    moreOpen: tags.length > 0 || env.length > 0,
  };
}

export function formFromPrefill(p: Prefill): DialogForm {
  return { ...emptyForm(), name: p.name ?? "", path: p.path ?? "", command: p.command ?? "", note: p.note ?? "" };
}

// A non-empty path must start with "/" or "~/".
export function pathInvalid(path: string): boolean {
  const p = path.trim();
  return p !== "" && !p.startsWith("/") && !p.startsWith("~/");
}

export function lastSegment(path: string): string {
  const parts = path.split("/").filter((s) => s !== "");
  return parts[parts.length - 1] ?? "";
}

const kTagSeparators = /[,，、\r\n]/;

// Splits typed or pasted text into tags and adds the new ones (trimmed, no empties, no
// duplicates).
export function addTags(tags: string[], text: string): string[] {
  const out = tags.slice();
  for (const piece of text.split(kTagSeparators)) {
    const tag = piece.trim();
    if (tag && !out.includes(tag)) out.push(tag);
  }
  return out;
}

export function endsWithTagSeparator(text: string): boolean {
  return text.length > 0 && kTagSeparators.test(text[text.length - 1]);
}

export function isSecretKey(key: string): boolean {
  return /key|token|secret|password/i.test(key);
}

export function unquote(value: string): string {
  if (value.length >= 2) {
    const q = value[0];
    if ((q === '"' || q === "'") && value[value.length - 1] === q) return value.slice(1, -1);
  }
  return value;
}

// Whether text pasted into a key field is imported as variables instead of typed.
export function isEnvPaste(text: string): boolean {
  return text.includes("\n") || text.includes("\r") || text.includes("=");
}

export function parseEnvPaste(text: string): EnvRow[] {
  const rows: EnvRow[] = [];
  for (const raw of text.split(/\r?\n|\r/)) {
    let line = raw.trim();
    if (line === "" || line.startsWith("#") || !line.includes("=")) continue;
    if (line.startsWith("export ")) line = line.slice("export ".length);
    const eq = line.indexOf("=");
    const key = line.slice(0, eq).trim();
    if (!key) continue;
    rows.push({ key, value: unquote(line.slice(eq + 1).trim()) });
  }
  return rows;
}

// The imported rows take the place of the row pasted into when its key is empty, the rest
// are appended.
export function importEnvRows(rows: EnvRow[], at: number, imported: EnvRow[]): EnvRow[] {
  if (imported.length === 0) return rows;
  const out = rows.slice();
  if (out[at] && out[at].key.trim() === "") {
    out.splice(at, 1, imported[0]);
    return out.concat(imported.slice(1));
  }
  return out.concat(imported);
}

// The variables as sent: each row read as a "key=value" line; empty and "#" lines skipped,
// key and value trimmed, empty keys skipped, a later key wins.
export function envFromRows(rows: EnvRow[]): Record<string, string> {
  const env: Record<string, string> = {};
  for (const row of rows) {
    const line = `${row.key}=${row.value}`.trim();
    if (line === "" || line.startsWith("#")) continue;
    const eq = line.indexOf("=");
    const key = line.slice(0, eq).trim();
    if (!key) continue;
    env[key] = line.slice(eq + 1).trim();
  }
  return env;
}

export function canSubmit(f: DialogForm): boolean {
  return f.path.trim().length > 3 && f.command.trim() !== "";
}

// The first failing check as a text key, or null.
export function validate(f: DialogForm): string | null {
  if (f.name.trim() === "") return "errors.nameRequired";
  if (f.path.trim() === "") return "errors.pathRequired";
  if (f.command.trim() === "") return "errors.commandRequired";
  const url = f.url.trim();
  if (f.openWith !== "none" && url !== "" && !url.startsWith("http://") && !url.startsWith("https://")) {
    return "errors.urlFormat";
  }
  return null;
}

export function buildConfig(f: DialogForm, editId?: string): ConfigDraft {
  const config: ConfigDraft = {
    name: f.name.trim(),
    path: f.path.trim(),
    command: f.command.trim(),
    env: envFromRows(f.env),
    restart: f.restart,
  };
  if (editId !== undefined) config.id = editId;
  const note = f.note.trim();
  if (note) config.note = note;
  if (f.tags.length > 0) config.tags = f.tags.slice();
  if (f.openWith === "none") {
    config.no_ui = true;
  } else {
    const url = f.url.trim();
    if (url) {
      config.url = url;
      if (f.openWith === "auto") config.url_auto = true;
    }
  }
  return config;
}

export function summary(f: DialogForm, tr: (key: string, params?: Record<string, string | number>) => string): string {
  const parts = [
    tr(
      f.restart === "always" ? "dialog.sumRestartAlways" : f.restart === "on_failure" ? "dialog.sumRestartFailure" : "dialog.sumNoRestart",
    ),
  ];
  if (f.tags.length > 0) parts.push(tr("dialog.sumTags", { n: f.tags.length }));
  const vars = f.env.filter((r) => r.key.trim() !== "").length;
  if (vars > 0) parts.push(tr("dialog.sumVars", { n: vars }));
  if (f.note.trim()) parts.push(tr("dialog.sumNote"));
  return parts.join(" · ");
}
