// The log store: service output and the page's own lines, at most 500 per project. Each project's
// entries sit in a signal of their own, so that a line of one project wakes only what shows that
// project. The shell hands the page the output of the project it shows and nothing else; showing
// a project first catches up on the lines it missed meanwhile.
import { batch, signal, type Signal } from "@preact/signals";
import { listen, narrow } from "../../shared/bridge";
import { tailLogs } from "../../shared/commands";
import { beforeNextFrame, clockTime, pageHidden } from "../../shared/format";
import type { LogLine } from "../../shared/types";

export interface LogEntry {
  // Unique in the store and growing in the order the entries went in.
  id: number;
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

// Lines not yet handed to a shown project: its tail (null while on its way), then what came for
// it meanwhile: streamed lines and the page's own lines, in order.
interface CatchUp {
  tail: LogLine[] | null;
  held: (LogLine | LogEntry)[];
}

export function createLogStore() {
  const lists = new Map<string, Signal<LogEntry[]>>();
  const seen = new Map<string, Set<number>>();
  let nextId = 1;

  function listOf(project: string): Signal<LogEntry[]> {
    let list = lists.get(project);
    if (!list) lists.set(project, (list = signal<LogEntry[]>([])));
    return list;
  }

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
      id: 0,
      time: clockTime(line.ts_ms),
      project,
      level: "info",
      stream: line.stream === "err" ? "err" : "out",
      msg: line.text,
    };
  }

  // Streamed lines waiting for the next frame (see onStreamLine).
  let pending: LogEntry[] = [];
  let flushScheduled = false;

  // Appends (after any streamed lines still waiting) with one write per project touched, each
  // project keeping its newest entries only.
  function append(more: LogEntry[]): void {
    let added = more;
    if (pending.length > 0) {
      added = pending.concat(more);
      pending = [];
    }
    if (added.length === 0) return;
    const byProject = new Map<string, LogEntry[]>();
    for (const e of added) {
      e.id = nextId++;
      const list = byProject.get(e.project);
      if (list) list.push(e);
      else byProject.set(e.project, [e]);
    }
    batch(() => {
      for (const [project, more] of byProject) {
        const list = listOf(project);
        const all = list.value.concat(more);
        list.value = all.length > kLogsPerProject ? all.slice(all.length - kLogsPerProject) : all;
      }
    });
  }

  function onLine(project: string, line: LogLine): void {
    if (takeSeq(project, line.seq)) append([toEntry(project, line)]);
  }

  // Catch-ups of a project still open, in the order they began; what comes for that project
  // meanwhile waits in the newest one.
  const catchUps = new Map<string, CatchUp[]>();

  // The project's tail, then the lines held meanwhile, go in as one update once every earlier
  // catch-up of the project went in. A failed tail counts as no lines.
  function catchUp(project: string): void {
    const c: CatchUp = { tail: null, held: [] };
    const open = catchUps.get(project);
    if (open) open.push(c);
    else catchUps.set(project, [c]);
    tailLogs(project, kStartTail)
      .then((lines) => (Array.isArray(lines) ? lines : []), () => [] as LogLine[])
      .then((lines) => {
        c.tail = lines;
        settle(project);
      });
  }

  function settle(project: string): void {
    const open = catchUps.get(project);
    if (!open) return;
    const fresh: LogEntry[] = [];
    while (open.length > 0 && open[0].tail) {
      const c = open.shift()!;
      for (const line of c.tail!) if (takeSeq(project, line.seq)) fresh.push(toEntry(project, line));
      for (const item of c.held) {
        if ("msg" in item) fresh.push(item);
        else if (takeSeq(project, item.seq)) fresh.push(toEntry(project, item));
      }
    }
    if (open.length === 0) catchUps.delete(project);
    if (fresh.length > 0) append(fresh);
  }

  // A burst of streamed lines goes into the list once per frame, in the order received.
  function flushPending(): void {
    flushScheduled = false;
    append([]);
  }
  function onStreamLine(project: string, line: LogLine): void {
    const open = catchUps.get(project);
    if (open) {
      open[open.length - 1].held.push(line);
      return;
    }
    if (!takeSeq(project, line.seq)) return;
    pending.push(toEntry(project, line));
    if (pending.length >= kPendingMax) flushPending();
    else if (!flushScheduled) {
      flushScheduled = true;
      beforeNextFrame(flushPending);
    }
  }

  // The project the page shows (null: none), and whether the page is hidden (it then shows
  // none). Only the project shown gets its output handed over.
  let wanted: string | null = null;
  let hidden = false;
  let narrowedTo: string | null | undefined;

  function follow(): void {
    const next = hidden ? null : wanted;
    if (next === narrowedTo) return;
    narrowedTo = next;
    narrow("service-log", next === null ? [] : [next]);
    if (next !== null) catchUp(next);
  }

  function show(id: string | null): void {
    wanted = id;
    follow();
  }

  // Subscribes and at first asks for no project's output.
  function start(): void {
    listen<{ project_id: string; line: LogLine }>("service-log", (p) => onStreamLine(p.project_id, p.line));
    hidden = pageHidden();
    follow();
    if (typeof document !== "undefined") {
      document.addEventListener("visibilitychange", () => {
        hidden = pageHidden();
        follow();
      });
    }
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
    const entry: LogEntry = { id: 0, time: clockTime(Date.now()), project, level, stream: "system", msg };
    const open = catchUps.get(project);
    if (open) open[open.length - 1].held.push(entry);
    else append([entry]);
  }

  // The project's entries, oldest first; reading it subscribes to that project only.
  const forProject = (id: string): LogEntry[] => listOf(id).value;

  return { start, show, onLine, loadRecent, system, forProject };
}

export type LogStore = ReturnType<typeof createLogStore>;
