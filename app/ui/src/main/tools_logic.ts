// Rules of the Tools domain that do not touch the program: labels, what a tool can do, the
// filters, dates and sizes, addresses, the copyable commands and who installed what.
import type { Locale } from "../shared/i18n";
import type { MenuEntry } from "../shared/PopupMenu";
import type { CliTool, ToolRow, ToolStatus } from "../shared/types";

export const kStatusLabel: Record<ToolStatus, { key: string; tone: "accent" | "green" | "grey" }> = {
  update_available: { key: "cli.statusUpdate", tone: "accent" },
  up_to_date: { key: "cli.statusLatest", tone: "green" },
  not_checked: { key: "cli.statusUnchecked", tone: "grey" },
  ignored: { key: "cli.statusIgnored", tone: "grey" },
};

// The sidebar's order of sources; anything else counts as standalone for filtering.
export const kSourceOrder = ["homebrew", "npm", "pnpm", "bun", "cargo", "pipx", "go", "npx", "standalone"] as const;

const kSourceLabel: Record<string, string> = {
  homebrew: "cli.srcHomebrew",
  npm: "cli.srcNpm",
  pnpm: "cli.srcPnpm",
  bun: "cli.srcBun",
  cargo: "cli.srcCargo",
  pipx: "cli.srcPipx",
  go: "cli.srcGo",
  npx: "cli.srcNpx",
  standalone: "cli.srcStandalone",
};

export const sourceLabelKey = (source: string) => kSourceLabel[source] ?? "cli.srcUnknown";

// The colour group of a source's dot.
export function sourceGroup(source: string): "brew" | "npm" | "cargo" | "plain" {
  if (source === "homebrew") return "brew";
  if (source === "npm" || source === "pnpm" || source === "bun") return "npm";
  if (source === "cargo") return "cargo";
  return "plain";
}

export const filterSource = (source: string) =>
  (kSourceOrder as readonly string[]).includes(source) ? source : "standalone";

const kPmUpdate = new Set(["homebrew", "npm", "pnpm", "bun", "cargo", "npx"]);
const kPmUninstall = new Set(["homebrew", "npm", "pnpm", "bun", "cargo"]);

export const isMissing = (row: ToolRow) => row.tool.cli_missing === true;
export const canPmUpdate = (row: ToolRow) => !isMissing(row) && !!row.tool.package && kPmUpdate.has(row.tool.source);
export const canUninstall = (row: ToolRow) => !isMissing(row) && !!row.tool.package && kPmUninstall.has(row.tool.source);
export const canRemove = (row: ToolRow) =>
  !isMissing(row) && (row.tool.source === "standalone" || !kSourceLabel[row.tool.source]) && !row.tool.package && !!row.tool.path;
export const canCheck = (row: ToolRow) => !isMissing(row) && (row.checkable || !!row.check_cmd);

export function isUpdatable(row: ToolRow): boolean {
  if (isMissing(row)) return false;
  return !!row.update_cmd || (row.status === "update_available" && canPmUpdate(row));
}

export const isAgent = (row: ToolRow) => row.tool.agent_confidence !== undefined;

export type ToolFilter = "all" | "updatable" | "agents" | `src:${string}`;

export function visibleTools(rows: ToolRow[], filter: ToolFilter, search: string): ToolRow[] {
  const q = search.trim().toLowerCase();
  return rows.filter((row) => {
    if (filter === "updatable" && row.status !== "update_available") return false;
    if (filter === "agents" && !isAgent(row)) return false;
    if (filter.startsWith("src:") && filterSource(row.tool.source) !== filter.slice(4)) return false;
    if (!q) return true;
    const t = row.tool;
    return (
      t.name.toLowerCase().includes(q) ||
      (t.package ?? "").toLowerCase().includes(q) ||
      (t.bins ?? []).some((b) => b.toLowerCase().includes(q)) ||
      (row.note ?? "").toLowerCase().includes(q)
    );
  });
}

// The sources present, largest first (ties in the sidebar's order).
export function sourceCounts(rows: ToolRow[]): { source: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const row of rows) {
    const s = filterSource(row.tool.source);
    counts.set(s, (counts.get(s) ?? 0) + 1);
  }
  const order = kSourceOrder as readonly string[];
  return [...counts]
    .map(([source, count]) => ({ source, count }))
    .sort((a, b) => b.count - a.count || order.indexOf(a.source) - order.indexOf(b.source));
}

export const kDayMs = 86_400_000;

// A relative date as a key and its parameters.
export function relativeDate(timeMs: number, nowMs: number): { key: string; params?: Record<string, number> } {
  const days = Math.floor((nowMs - timeMs) / kDayMs);
  if (days <= 0) return { key: "cli.relToday" };
  if (days === 1) return { key: "cli.relYesterday" };
  if (days < 30) return { key: "cli.relDaysAgo", params: { n: days } };
  const d = new Date(timeMs);
  const md = { m: d.getMonth() + 1, d: d.getDate() };
  if (d.getFullYear() === new Date(nowMs).getFullYear()) return { key: "cli.relDate", params: md };
  return { key: "cli.relDateYear", params: { y: d.getFullYear(), ...md } };
}

export function fileSize(bytes: number | undefined): string {
  if (bytes === undefined || bytes === null || !(bytes >= 0)) return "—";
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let v = bytes / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v >= 100 ? Math.round(v) : v.toFixed(1)} ${units[i]}`;
}

const kRepoRule = /^(?:https?:\/\/|git@)?[a-z0-9_.-]*\.[a-z]{2,}[:/][a-z0-9_./-]+$/i;
export const isRepoAddress = (value: string) => kRepoRule.test(value);

// The second git host known to the catalog's git lookups.
const kSecondGitHost = "cnb.cool";

export function repoLink(address: string): string {
  let url = address.replace(/\/+$/, "");
  const ssh = /^git@([^:]+):(.*)$/.exec(url);
  if (ssh) url = `https://${ssh[1]}/${ssh[2]}`;
  url = url.replace(/\.git$/, "");
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(url)) url = "https://" + url;
  let host = "";
  try {
    host = new URL(url).hostname.toLowerCase();
  } catch {
    return url;
  }
  if (host === "github.com" || host === "www.github.com") return url + "/releases";
  if (host === kSecondGitHost) return url + "/-/releases";
  return url;
}

export function registryPage(row: ToolRow): string | null {
  const t = row.tool;
  const p = t.package;
  if (p) {
    const enc = encodeURIComponent(p).replace(/%40/g, "@").replace(/%2F/g, "/");
    switch (t.source) {
      case "homebrew":
        return `https://formulae.brew.sh/${t.cask ? "cask" : "formula"}/${enc}`;
      case "npm":
      case "pnpm":
      case "bun":
      case "npx":
        return `https://www.npmjs.com/package/${enc}`;
      case "cargo":
        return `https://crates.io/crates/${enc}`;
      case "pipx":
        return `https://pypi.org/project/${enc}/`;
      case "go":
        return `https://pkg.go.dev/${enc}`;
    }
  }
  const repo = row.repo_url ?? t.repository;
  return repo ? repoLink(repo) : null;
}

export interface CopyCommand {
  label: string; // a text key
  command: string;
}

// The copyable commands of a tool, in order.
export function copyCommands(row: ToolRow): CopyCommand[] {
  const t = row.tool;
  const out: CopyCommand[] = [];
  const p = t.package;
  if (p && canPmUpdate(row)) {
    const cask = t.cask ? " --cask" : "";
    const lines: Record<string, [string | null, string, string | null]> = {
      homebrew: [`brew install${cask} ${p}`, `brew upgrade${cask} ${p}`, `brew uninstall${cask} ${p}`],
      npm: [`npm install -g ${p}@latest`, `npm install -g ${p}@latest`, `npm uninstall -g ${p}`],
      pnpm: [`pnpm add -g ${p}`, `pnpm add -g ${p}@latest`, `pnpm remove -g ${p}`],
      bun: [`bun add -g ${p}`, `bun add -g ${p}@latest`, `bun remove -g ${p}`],
      cargo: [`cargo install ${p}`, `cargo install ${p}`, `cargo uninstall ${p}`],
      npx: [null, `npx -y ${p}@latest`, null],
    };
    const [install, upgrade, uninstall] = lines[t.source];
    if (install) out.push({ label: "cli.cmdInstall", command: install });
    out.push({ label: "cli.cmdUpgrade", command: upgrade });
    if (uninstall) out.push({ label: "cli.cmdUninstall", command: uninstall });
  }
  if ((row.repo_url ?? t.repository) && t.install_cmd) out.push({ label: "cli.cmdReinstall", command: t.install_cmd });
  if (row.check_cmd) out.push({ label: "cli.cmdCheck", command: row.check_cmd });
  if (row.update_cmd) out.push({ label: "cli.cmdSelfUpdate", command: row.update_cmd });
  return out;
}

// An agent's name against an agent tool's name: word lists, the shorter matching the start of
// the longer, two words matching when equal or (the shorter at least 3 long) one begins with
// the other.
export function splitWords(name: string): string[] {
  return name
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .filter((w) => w !== "");
}

export function agentNameMatches(agentName: string, toolName: string): boolean {
  const a = agentName.trim();
  const b = toolName.trim();
  if ([...a].length < 2 || [...b].length < 2) return false;
  let x = splitWords(a);
  let y = splitWords(b);
  if (x.length === 0 || y.length === 0) return false;
  if (x.length > y.length) [x, y] = [y, x];
  return x.every((w, i) => {
    const v = y[i];
    if (w === v) return true;
    const shorter = w.length <= v.length ? w : v;
    return shorter.length >= 3 && (w.startsWith(v) || v.startsWith(w));
  });
}

// The agent tool that an attribution names, when it is in the inventory.
export function agentTool(rows: ToolRow[], agent: string | undefined): ToolRow | undefined {
  if (!agent) return undefined;
  return rows.find((r) => isAgent(r) && agentNameMatches(agent, r.tool.name));
}

// The tools whose attribution names this agent.
export function installedByAgent(rows: ToolRow[], agentRow: ToolRow): ToolRow[] {
  return rows.filter(
    (r) =>
      r.tool.key !== agentRow.tool.key &&
      (r.tool.attribution.kind === "agent" || r.tool.attribution.kind === "manual_ai") &&
      !!r.tool.attribution.agent &&
      agentNameMatches(r.tool.attribution.agent, agentRow.tool.name),
  );
}

// The version line: installed → latest when an update is available.
export function versionParts(row: ToolRow): { version: string | null; latest: string | null } {
  const t = row.tool;
  return { version: t.version, latest: row.status === "update_available" && t.latest ? t.latest : null };
}

export interface UpdateResult {
  key: string;
  name: string;
  from: string | null;
  to: string | null;
  ok: boolean;
  reason?: string;
}

// "name 1.0 → 1.1" for each updated tool whose version changed.
export function doneItems(results: UpdateResult[]): string[] {
  return results
    .filter((r) => r.ok && r.to !== null && r.to !== r.from)
    .map((r) => (r.from ? `${r.name} ${r.from} → ${r.to}` : `${r.name} → ${r.to}`));
}

export const listJoin = (lang: Locale, kind: "done" | "fail") =>
  lang === "en" ? ", " : kind === "done" ? "，" : "、";

// The context menu of one tool.
export function toolMenuEntries(
  row: ToolRow,
  state: { checking: boolean; updating: boolean },
  tr: (key: string, params?: Record<string, string | number>) => string,
): MenuEntry[] {
  const out: MenuEntry[] = [];
  const t = row.tool;
  if (canCheck(row)) out.push({ id: "check", label: tr("cli.checkUpdates"), disabled: state.checking });
  if (isUpdatable(row))
    out.push({
      id: "update",
      label: t.latest ? tr("cli.updateTo", { version: t.latest }) : tr("cli.update"),
      disabled: state.updating,
    });
  if (out.length > 0) out.push("separator");
  out.push(
    { id: "terminal", label: tr("common.openInTerminal"), disabled: !t.path },
    { id: "reveal", label: tr("cli.revealInFinder"), disabled: !t.path },
    { id: "copyPath", label: tr("cli.copyPath"), disabled: !t.path },
  );
  if (t.install_cmd) out.push({ id: "copyInstall", label: tr("cli.copyInstallCmd") });
  out.push(
    "separator",
    row.pinned ? { id: "unpin", label: tr("cli.unpin") } : { id: "pin", label: tr("cli.pin") },
    row.status === "ignored" ? { id: "unignore", label: tr("cli.unignoreUpdates") } : { id: "ignore", label: tr("cli.ignoreUpdates") },
    "separator",
  );
  if (!row.kind) out.push({ id: "markAgent", label: tr("cli.markAsAgent") }, { id: "markTool", label: tr("cli.markAsTool") });
  else out.push({ id: "clearKind", label: tr("cli.clearAgentMark") });
  if (canUninstall(row)) out.push("separator", { id: "uninstall", label: tr("cli.uninstall") });
  return out;
}

// The title bar's menu in a tool's detail.
export function detailMenuEntries(row: ToolRow, tr: (key: string) => string): MenuEntry[] {
  const t = row.tool;
  const out: MenuEntry[] = [
    { id: "terminal", label: tr("common.openInTerminal"), disabled: !t.path },
    { id: "reveal", label: tr("cli.revealInFinder"), disabled: !t.path },
    { id: "registry", label: tr("cli.registryPage"), disabled: registryPage(row) === null },
    "separator",
    row.status === "ignored" ? { id: "unignore", label: tr("cli.unignoreUpdates") } : { id: "ignore", label: tr("cli.ignoreUpdates") },
    "separator",
    row.kind
      ? { id: "clearKind", label: tr("cli.clearAgentMark") }
      : isAgent(row)
        ? { id: "markTool", label: tr("cli.markAsTool") }
        : { id: "markAgent", label: tr("cli.markAsAgent") },
  ];
  if (canUninstall(row)) out.push({ id: "uninstall", label: tr("cli.uninstallMenu") });
  if (canRemove(row)) out.push({ id: "remove", label: tr("cli.removeMenu") });
  return out;
}

// A tool's folder: the path without its last segment.
export function toolFolder(t: CliTool): string {
  const i = t.path.lastIndexOf("/");
  return i > 0 ? t.path.slice(0, i) : "/";
}

// ---- update all ----

export interface UpdateCandidate {
  key: string;
  name: string;
  version: string | null;
}

// Under Updatable and Agents without search text: the shown rows with an update that can run.
export function updateAllCandidates(shown: ToolRow[], filter: ToolFilter, search: string): UpdateCandidate[] {
  if ((filter !== "updatable" && filter !== "agents") || search.trim() !== "") return [];
  return shown
    .filter((r) => r.status === "update_available" && isUpdatable(r))
    .map((r) => ({ key: r.tool.key, name: r.tool.name, version: r.tool.version }));
}

export type UpdateAllRunView =
  | { phase: "idle" }
  | { phase: "running"; name: string; i: number; n: number }
  | { phase: "done"; keys: string[]; results: UpdateResult[] };

export type UpdateAllBar =
  | { mode: "hidden"; reset: boolean }
  | { mode: "standby"; candidates: UpdateCandidate[]; reset: boolean }
  | { mode: "running"; name: string; i: number; n: number; reset: false }
  | { mode: "done"; updated: UpdateResult[]; reset: false }
  | { mode: "partial"; updated: UpdateResult[]; failed: UpdateResult[]; reset: false };

// What the bar shows. `reset` says that a finished run no longer applies: a failure whose tool
// cannot be updated any more is dropped, and with none left, or with a new candidate that was
// not in the run, the bar is back to standby.
export function updateAllBar(run: UpdateAllRunView, candidates: UpdateCandidate[], rows: ToolRow[]): UpdateAllBar {
  const idle = (reset: boolean): UpdateAllBar =>
    candidates.length >= 2 ? { mode: "standby", candidates, reset } : { mode: "hidden", reset };
  if (run.phase === "idle") return idle(false);
  if (run.phase === "running") return { mode: "running", name: run.name, i: run.i, n: run.n, reset: false };
  if (candidates.length >= 2 && candidates.some((c) => !run.keys.includes(c.key))) return idle(true);
  const updated = run.results.filter((r) => r.ok);
  const hadFailures = run.results.some((r) => !r.ok);
  const failed = run.results.filter((r) => {
    if (r.ok) return false;
    const row = rows.find((x) => x.tool.key === r.key);
    return !!row && isUpdatable(row);
  });
  if (!hadFailures) return { mode: "done", updated, reset: false };
  if (failed.length === 0) return idle(true);
  return { mode: "partial", updated, failed, reset: false };
}
