// The log store: service output and the page's own lines, at most 500 per project.
import { signal } from "@preact/signals";
import { listen } from "../../shared/bridge";
import { tailLogs } from "../../shared/commands";
import { beforeNextFrame, clockTime } from "../../shared/format";
import type { LogLine } from "../../shared/types";

export interface LogEntry {
  time: string;
  project: string;
  level: "info" | "error";
  stream: "out" | "err" | "system";
  msg: string;
}

export const kLogsPerProject = 500;
export const kSeenMax = 1024;
export const kSeenKeep = 512;
export const kStartTail = 500;
// Lines from the stream wait for the next frame, up to this many (then they go in at once).
export const kPendingMax = 2000;

export function createLogStore() {
  const entries = signal<LogEntry[]>([]);
  const seen = new Map<string, Set<number>>();

  // True when the line's seq is new for its project; remembers it.
  function takeSeq(project: string, seq: number): boolean {
    let set = seen.get(project);
    if (!set) seen.set(project, (set = new Set()));
    if (set.has(seq)) return false;
    set.add(seq);
    if (set.size > kSeenMax) {
      for (const s of set) if (s < seq - kSeenKeep) set.delete(s);
    }
    return true;
  }

  function toEntry(project: string, line: LogLine): LogEntry {
    return {
      time: clockTime(line.ts_ms),
      project,
      level: "info",
      stream: line.stream === "err" ? "err" : "out",
      msg: line.text,
    };
  }

  const counts = new Map<string, number>();
  // Streamed lines waiting for the next frame (see onStreamLine).
  let pending: LogEntry[] = [];
  let flushScheduled = false;

  // Appends (after any streamed lines still waiting), then trims every project that passed
  // its limit from its oldest entries.
  function append(more: LogEntry[]): void {
    let added = more;
    if (pending.length > 0) {
      added = pending.concat(more);
      pending = [];
    }
    if (added.length === 0) return;
    const excess = new Map<string, number>();
    for (const e of added) {
      const n = (counts.get(e.project) ?? 0) + 1;
      counts.set(e.project, n);
      if (n > kLogsPerProject) excess.set(e.project, n - kLogsPerProject);
    }
    const all = entries.value.concat(added);
    if (excess.size === 0) {
      entries.value = all;
      return;
    }
    for (const [p, n] of excess) counts.set(p, (counts.get(p) ?? 0) - n);
    entries.value = all.filter((e) => {
      const left = excess.get(e.project);
      if (!left) return true;
      excess.set(e.project, left - 1);
      return false;
    });
  }

  function onLine(project: string, line: LogLine): void {
    if (takeSeq(project, line.seq)) append([toEntry(project, line)]);
  }

  // A burst of streamed lines goes into the list once per frame, in the order received.
  function flushPending(): void {
    flushScheduled = false;
    append([]);
  }
  function onStreamLine(project: string, line: LogLine): void {
    if (!takeSeq(project, line.seq)) return;
    pending.push(toEntry(project, line));
    if (pending.length >= kPendingMax) flushPending();
    else if (!flushScheduled) {
      flushScheduled = true;
      beforeNextFrame(flushPending);
    }
  }

  function start(): void {
    listen<{ project_id: string; line: LogLine }>("service-log", (p) => onStreamLine(p.project_id, p.line));
  }

  // The recent output of every project, fetched at once; a failure counts as no lines.
  async function loadRecent(ids: string[]): Promise<void> {
    const tails = await Promise.all(
      ids.map((id) => tailLogs(id, kStartTail).then((lines) => ({ id, lines }), () => ({ id, lines: [] as LogLine[] }))),
    );
    const fresh: { ts: number; entry: LogEntry }[] = [];
    for (const { id, lines } of tails) {
      for (const line of lines) if (takeSeq(id, line.seq)) fresh.push({ ts: line.ts_ms, entry: toEntry(id, line) });
    }
    fresh.sort((a, b) => a.ts - b.ts);
    append(fresh.map((f) => f.entry));
  }

  function system(project: string, level: "info" | "error", msg: string): void {
    append([{ time: clockTime(Date.now()), project, level, stream: "system", msg }]);
  }

  const forProject = (id: string) => entries.value.filter((e) => e.project === id);

  return { entries, start, onLine, loadRecent, system, forProject };
}

export type LogStore = ReturnType<typeof createLogStore>;
