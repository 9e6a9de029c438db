// The tool store: the catalog snapshot, kept current by "cli-event", the output of tool actions
// from "cli-action-log", and the work the user starts on tools (checks, updates, removals,
// overrides, update-all).
//
// Snapshots are ordered by their seq: one older than the last seen is dropped, so an answer
// that arrives late never undoes a newer one. A "cli-event" whose seq is not newer fetches
// nothing; after lost events the next one still carries a higher seq and fetches the whole
// catalog.
import { batch, computed, signal } from "@preact/signals";
import { listen } from "../../shared/bridge";
import * as cmd from "../../shared/commands";
import { formatError } from "../../shared/errors";
import { t } from "../../shared/i18n";
import type { ActionKind, ActionLogEvent, CliUserPatch, ProjectTools, ToolRow } from "../../shared/types";
import { isAgent, type UpdateResult } from "../tools_logic";

export const kLogKeep = 65_536;
export const kCheckAllMaxMs = 20_000;
export const kToolCheckMaxMs = 15_000;

export interface ActionLogView {
  kind: string;
  running: boolean;
  ok: boolean | null;
  text: string;
}

export type UpdateAllRun =
  | { phase: "idle" }
  | { phase: "running"; keys: string[]; name: string; i: number; n: number; results: UpdateResult[] }
  | { phase: "done"; keys: string[]; results: UpdateResult[] };

export interface Candidate {
  key: string;
  name: string;
  version: string | null;
}

// The last characters of a text, never starting inside a surrogate pair.
export function keepTail(text: string, max = kLogKeep): string {
  if (text.length <= max) return text;
  let tail = text.slice(text.length - max);
  const c = tail.charCodeAt(0);
  if (c >= 0xdc00 && c <= 0xdfff) tail = tail.slice(1);
  return tail;
}

type Report = (text: string, kind: "info" | "error") => void;

export function createToolStore(report: Report) {
  const tools = signal<ToolRow[]>([]);
  const loaded = signal(false);
  const scanning = signal(false);
  const runningActions = signal<Record<string, ActionKind>>({});
  const projectTools = signal<ProjectTools[]>([]);
  const checking = signal(false);
  const logs = signal<Record<string, ActionLogView>>({});
  // The one tool check under way, and what the tool looked like when it started.
  const toolCheck = signal<{ key: string; checkedAt?: number; latest?: string; silent: boolean } | null>(null);
  // Actions started from this page and not yet answered.
  const pending = signal<Record<string, ActionKind>>({});
  const updateAll = signal<UpdateAllRun>({ phase: "idle" });

  let lastSeq = 0;
  let checkAllTimer: ReturnType<typeof setTimeout> | null = null;
  let toolCheckTimer: ReturnType<typeof setTimeout> | null = null;
  let queuedChecks: { key: string; silent: boolean }[] = [];

  const updatableCount = computed(() => tools.value.filter((r) => r.status === "update_available").length);
  const agents = computed(() => tools.value.filter(isAgent));
  const byKey = (key: string) => tools.value.find((r) => r.tool.key === key);
  const toolsOfProject = (projectId: string) =>
    projectTools.value.find((p) => p.project_id === projectId)?.tools ?? [];

  function endCheckAll(): void {
    if (checkAllTimer) clearTimeout(checkAllTimer);
    checkAllTimer = null;
    checking.value = false;
  }

  async function refresh(): Promise<void> {
    const snap = await cmd.cliSnapshot();
    if (!snap || typeof snap.seq !== "number" || snap.seq < lastSeq) return;
    lastSeq = snap.seq;
    const rows = Array.isArray(snap.tools) ? snap.tools : [];
    const keys = new Set(rows.map((r) => r.tool.key));
    batch(() => {
      tools.value = rows;
      projectTools.value = snap.project_tools ?? [];
      scanning.value = snap.scanning === true;
      runningActions.value = snap.running_actions ?? {};
      const kept = Object.fromEntries(Object.entries(logs.value).filter(([k]) => keys.has(k)));
      if (Object.keys(kept).length !== Object.keys(logs.value).length) logs.value = kept;
      loaded.value = true;
      if (snap.seq > 0 && checking.value) endCheckAll();
      settleToolCheck();
    });
  }

  function onCliEvent(p: { seq?: unknown }): void {
    const seq = typeof p?.seq === "number" ? p.seq : NaN;
    if (!(seq > lastSeq)) return;
    lastSeq = seq;
    refresh().catch(() => {});
  }

  function onActionLog(e: ActionLogEvent): void {
    if (!e || typeof e.key !== "string") return;
    const text = typeof e.text === "string" ? e.text : "";
    const next = { ...logs.value };
    if (e.running && text === "") {
      next[e.key] = { kind: e.kind, running: true, ok: null, text: "" };
    } else {
      const cur = next[e.key] ?? { kind: e.kind, running: e.running, ok: null, text: "" };
      next[e.key] = { kind: cur.kind, running: e.running === true, ok: e.ok ?? null, text: keepTail(cur.text + text) };
    }
    logs.value = next;
  }

  function start(): Promise<void> {
    listen<{ seq?: unknown }>("cli-event", onCliEvent);
    listen<ActionLogEvent>("cli-action-log", onActionLog);
    return refresh().catch(() => {});
  }

  // Opening a tool's detail: fetch its stored log when the page has none, and keep it only
  // while it runs or after it failed.
  async function loadLog(key: string): Promise<void> {
    if (logs.value[key]) return;
    const log = await cmd.cliActionLog(key).catch(() => null);
    if (!log || logs.value[key]) return;
    if (log.running || log.ok === false) {
      logs.value = { ...logs.value, [key]: { kind: log.kind, running: log.running, ok: log.ok, text: keepTail(log.text ?? "") } };
    }
  }

  function dismissLog(key: string): void {
    const next = { ...logs.value };
    delete next[key];
    logs.value = next;
  }

  async function rescan(): Promise<void> {
    scanning.value = true;
    try {
      await cmd.cliRescan();
    } catch {
      scanning.value = false;
    }
  }

  async function checkAll(): Promise<void> {
    checking.value = true;
    try {
      await cmd.cliCheckUpdates();
    } catch (e) {
      endCheckAll();
      report(`${t("cli.checkFailed")}: ${formatError(e)}`, "error");
      return;
    }
    if (checking.value) {
      if (checkAllTimer) clearTimeout(checkAllTimer);
      checkAllTimer = setTimeout(endCheckAll, kCheckAllMaxMs);
    }
  }

  // ---- one tool's check ----

  function endToolCheck(failed: string | null): void {
    const cur = toolCheck.value;
    if (toolCheckTimer) clearTimeout(toolCheckTimer);
    toolCheckTimer = null;
    toolCheck.value = null;
    if (failed !== null && cur && !cur.silent) report(failed, "error");
    const next = queuedChecks.shift();
    if (next) void checkTool(next.key, next.silent);
  }

  // A checkable tool's check ends when a snapshot shows a new check time or latest version.
  function settleToolCheck(): void {
    const cur = toolCheck.value;
    if (!cur) return;
    const row = byKey(cur.key);
    if (!row || !row.checkable) return;
    if (row.tool.checked_at_ms !== cur.checkedAt || row.tool.latest !== cur.latest) endToolCheck(null);
  }

  // `silent`: started by saving a repository address; it waits behind a running check and
  // ends without a toast when it runs out of time.
  async function checkTool(key: string, silent = false): Promise<void> {
    const row = byKey(key);
    if (!row || row.tool.cli_missing || !(row.checkable || row.check_cmd)) return;
    if (toolCheck.value) {
      if (silent) queuedChecks.push({ key, silent });
      return;
    }
    toolCheck.value = { key, checkedAt: row.tool.checked_at_ms, latest: row.tool.latest, silent };
    if (!row.checkable) {
      try {
        const out = await cmd.cliRunUserCommand(key, "check");
        const text = typeof out === "string" ? out.trim() : "";
        report(text ? t("cli.checkResult", { result: text }) : t("cli.checkNoOutput"), "info");
        endToolCheck(null);
      } catch (e) {
        endToolCheck(`${t("cli.checkFailed")}: ${formatError(e)}`);
      }
      return;
    }
    toolCheckTimer = setTimeout(() => {
      if (toolCheck.value?.key === key) endToolCheck(t("cli.checkFailed"));
    }, kToolCheckMaxMs);
    try {
      await cmd.cliCheckUpdates(key);
    } catch (e) {
      if (toolCheck.value?.key === key) endToolCheck(`${t("cli.checkFailed")}: ${formatError(e)}`);
    }
  }

  // ---- actions ----

  function setPending(key: string, kind: ActionKind | null): void {
    const next = { ...pending.value };
    if (kind) next[key] = kind;
    else delete next[key];
    pending.value = next;
  }

  async function runAction(key: string, kind: ActionKind): Promise<void> {
    setPending(key, kind);
    try {
      if (kind === "update" && byKey(key)?.update_cmd) await cmd.cliRunUserCommand(key, "update");
      else await cmd.cliRunAction(key, kind);
    } finally {
      setPending(key, null);
    }
  }

  // An update, uninstall or removal started by the user: a failure becomes an error toast.
  async function act(key: string, kind: ActionKind): Promise<boolean> {
    try {
      await runAction(key, kind);
      return true;
    } catch (e) {
      report(formatError(e), "error");
      return false;
    }
  }

  async function setUser(key: string, patch: CliUserPatch): Promise<boolean> {
    try {
      await cmd.cliSetUser(key, patch);
      return true;
    } catch (e) {
      report(formatError(e), "error");
      return false;
    }
  }

  // Saving a repository address: an empty one clears it; a saved address starts a check.
  async function saveRepo(key: string, value: string, isValid: (v: string) => boolean): Promise<boolean> {
    const v = value.trim();
    if (v !== "" && !isValid(v)) {
      report(t("cli.repoInvalid"), "error");
      return false;
    }
    if (!(await setUser(key, { repo_url: v }))) return false;
    if (v !== "") {
      // The save itself clears the tool's latest version; wait for that snapshot so the
      // check ends on its own result.
      await refresh().catch(() => {});
      void checkTool(key, true);
    }
    return true;
  }

  // ---- update all ----

  function failReason(e: unknown): string {
    if (e instanceof Error && e.message) return e.message;
    if (typeof e === "string" && e) return e;
    return formatError(e) || t("cli.updateAllFailGeneric");
  }

  async function runUpdateAll(cands: Candidate[], keep: UpdateResult[] = []): Promise<void> {
    if (updateAll.value.phase === "running" || cands.length === 0) return;
    const keys = cands.map((c) => c.key);
    const results = keep.slice();
    for (let i = 0; i < cands.length; i++) {
      const c = cands[i];
      updateAll.value = { phase: "running", keys: keys.slice(i), name: c.name, i: i + 1, n: cands.length, results: results.slice() };
      try {
        await runAction(c.key, "update");
        await refresh().catch(() => {});
        results.push({ key: c.key, name: c.name, from: c.version, to: byKey(c.key)?.tool.version ?? null, ok: true });
      } catch (e) {
        results.push({ key: c.key, name: c.name, from: c.version, to: null, ok: false, reason: failReason(e) });
      }
    }
    updateAll.value = { phase: "done", keys, results };
  }

  // Runs the failed ones again (those still shown, when given) and keeps the successes.
  function retryFailed(keys?: string[]): Promise<void> {
    const run = updateAll.value;
    if (run.phase !== "done") return Promise.resolve();
    const failed = run.results.filter((r) => !r.ok && (!keys || keys.includes(r.key)));
    const cands = failed.map((r) => ({ key: r.key, name: r.name, version: byKey(r.key)?.tool.version ?? r.from }));
    updateAll.value = { phase: "idle" };
    return runUpdateAll(cands, run.results.filter((r) => r.ok));
  }

  const closeUpdateAll = () => (updateAll.value = { phase: "idle" });

  // What a tool is busy with, for its label: an update (also as part of a running update-all),
  // a removal, or its check.
  function busyOf(key: string): "updating" | "removing" | "checking" | null {
    const kind = pending.value[key] ?? runningActions.value[key];
    const run = updateAll.value;
    if (kind === "update" || (run.phase === "running" && run.keys.includes(key))) return "updating";
    if (kind === "uninstall" || kind === "remove") return "removing";
    if (toolCheck.value?.key === key) return "checking";
    return null;
  }

  const actionRunning = (key: string) => !!(pending.value[key] ?? runningActions.value[key]);

  return {
    tools,
    loaded,
    scanning,
    runningActions,
    projectTools,
    checking,
    logs,
    toolCheck,
    pending,
    updateAll,
    updatableCount,
    agents,
    byKey,
    toolsOfProject,
    start,
    refresh,
    loadLog,
    dismissLog,
    rescan,
    checkAll,
    checkTool,
    act,
    setUser,
    saveRepo,
    runUpdateAll,
    retryFailed,
    closeUpdateAll,
    busyOf,
    actionRunning,
  };
}

export type ToolStore = ReturnType<typeof createToolStore>;
