// The log store: service output and the page's own lines, at most 500 per project. Each project's
// entries sit in a signal of their own, so that a line of one project wakes only what shows that
// project. The shell hands the page the output of the project it shows and nothing else; showing
// a project first catches up on the lines it missed meanwhile, and so does a shown project whose
// lines the shell says it dropped. Lines come in any order and overlap (a tail, the stream, a
// tail again): each project's entries are kept in seq order, every seq once.
import { batch, signal, type Signal } from "@preact/signals";
import { listen, narrow } from "../../shared/bridge";
import { tailLogs } from "../../shared/commands";
import { beforeNextFrame, clockTime, pageHidden } from "../../shared/format";
import type { LogLine } from "../../shared/types";

export interface LogEntry {
  // Unique in the store and growing in the order the entries went in.
  id: number;
  // Where the entry sits among its project's entries, which are kept in this order: an output
  // line's seq; a line of the page's own sits just after the newest output line of its project
  // written before it (that seq + 0.5, see system()).
  order: number;
  time: string;
  project: string;
  level: "info" | "error";
  stream: "out" | "err" | "system";
  msg: string;
}

export const kLogsPerProject = 500;
export const kStartTail = 500;
// Lines from the stream wait for the next frame, up to this many (then they go in at once).
export const kPendingMax = 2000;

// A project's catch-up under way: its tail is on its way; what comes for the project meanwhile
// (streamed lines and the page's own lines) waits to go in with it. `again`: the page asked for
// another tail meanwhile (the project was shown again, or lines of it were dropped), fetched
// once this one went in.
interface CatchUp {
  held: LogEntry[];
  again: boolean;
}

const isOutput = (e: LogEntry) => e.stream !== "system";

// The project of the page's lines that belong to no project: it has no output.
const kPageLines = "system";

// `list` with `fresh` merged in by order, keeping the newest `max`; neither input changes, and
// `list` itself comes back when nothing new went in (a view of it then draws nothing). An output
// line whose seq is already there is left out (two copies of one seq sit side by side once
// sorted: a seq is a whole number, a line of the page's own is not); the page's own lines with
// equal orders keep the order they went in.
export function mergeByOrder(list: LogEntry[], fresh: LogEntry[], max: number): LogEntry[] {
  const more = fresh.slice().sort((a, b) => a.order - b.order); // stable
  const out: LogEntry[] = [];
  let i = 0;
  let added = 0;
  for (const e of more) {
    while (i < list.length && list[i].order <= e.order) out.push(list[i++]);
    const prev = out[out.length - 1];
    if (prev && isOutput(e) && isOutput(prev) && prev.order === e.order) continue;
    out.push(e);
    added++;
  }
  if (added === 0) return list;
  while (i < list.length) out.push(list[i++]);
  return out.length > max ? out.slice(out.length - max) : out;
}

export function createLogStore() {
  const lists = new Map<string, Signal<LogEntry[]>>();
  let nextId = 1;
  // The highest seq taken from the stream or a tail, of any project: the page's own lines go
  // after it.
  let newestSeq = 0;

  function listOf(project: string): Signal<LogEntry[]> {
    let list = lists.get(project);
    if (!list) lists.set(project, (list = signal<LogEntry[]>([])));
    return list;
  }

  function toEntry(project: string, line: LogLine): LogEntry {
    if (line.seq > newestSeq) newestSeq = line.seq;
    return {
      id: 0,
      order: line.seq,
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

  // Merges entries (after any streamed lines still waiting) into their projects' lists by
  // order, one write per project touched, each project keeping its newest entries only. So a
  // line that overlaps what a list holds never shows twice, and one that comes late (a tail
  // after a drop, the two streams of one service) goes where its seq puts it.
  function put(more: LogEntry[]): void {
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
      for (const [project, fresh] of byProject) {
        const list = listOf(project);
        list.value = mergeByOrder(list.value, fresh, kLogsPerProject);
      }
    });
  }

  function onLine(project: string, line: LogLine): void {
    put([toEntry(project, line)]);
  }

  const catchUps = new Map<string, CatchUp>();

  // Fetches the project's tail; it goes in with the lines held meanwhile as one update. A
  // failed tail counts as no lines. One tail per project is on its way at a time.
  function catchUp(project: string): void {
    const open = catchUps.get(project);
    if (open) {
      open.again = true;
      return;
    }
    const c: CatchUp = { held: [], again: false };
    catchUps.set(project, c);
    tailLogs(project, kStartTail)
      .then((lines) => (Array.isArray(lines) ? lines : []), () => [] as LogLine[])
      .then((lines) => {
        catchUps.delete(project);
        const tail = lines.map((line) => toEntry(project, line));
        // The page's own lines written while the tail was on its way come after it.
        const after = tail.reduce((m, e) => Math.max(m, e.order), -Infinity) + 0.5;
        for (const e of c.held) if (!isOutput(e) && e.order < after) e.order = after;
        put(tail.concat(c.held));
        if (c.again) catchUp(project);
      });
  }

  // A burst of streamed lines goes into the lists once per frame.
  function flushPending(): void {
    flushScheduled = false;
    put([]);
  }
  function onStreamLine(project: string, line: LogLine): void {
    const entry = toEntry(project, line);
    const open = catchUps.get(project);
    if (open) {
      open.held.push(entry);
      return;
    }
    pending.push(entry);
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

  // Lines of the shown project were dropped on their way here (the shell says which projects,
  // or null when it cannot tell): the newest ones come from its tail.
  function onDropped(projects: unknown): void {
    if (typeof narrowedTo !== "string") return;
    if (projects === null || (Array.isArray(projects) && projects.includes(narrowedTo))) catchUp(narrowedTo);
  }

  // Subscribes and at first asks for no project's output.
  function start(): void {
    listen<{ project_id: string; line: LogLine }>("service-log", (p) => onStreamLine(p.project_id, p.line));
    listen<{ project_ids?: unknown } | null>("service-log-dropped", (p) => onDropped(p?.project_ids));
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
    for (const { id, lines } of tails) for (const line of lines) fresh.push({ ts: line.ts_ms, entry: toEntry(id, line) });
    fresh.sort((a, b) => a.ts - b.ts);
    put(fresh.map((f) => f.entry));
  }

  // A line of the page's own goes after every output line of its project written before it.
  // It goes in at once after the newest seq the page took. While the page is handed the
  // project's output that is the place (with a catch-up on its way, the tail and the held
  // stream bring the rest first). Otherwise the seqs the page took may be far behind the
  // project's output: the newest line of the project's tail, asked for after the line was
  // written, gives its place, where it moves; lines written later have higher seqs.
  function system(project: string, level: "info" | "error", msg: string): void {
    const entry: LogEntry = { id: 0, order: newestSeq + 0.5, time: clockTime(Date.now()), project, level, stream: "system", msg };
    const handed = project === narrowedTo;
    const open = catchUps.get(project);
    if (handed && open) open.held.push(entry);
    else put([entry]);
    if (!handed && project !== kPageLines) void placeAfterTail(entry);
  }

  // Moves a line of the page's own already in its project's list after the newest line of the
  // project's tail, when that is later; a failed or empty tail leaves it where it is. Also a
  // line the 500 cap dropped for its old place goes in again.
  async function placeAfterTail(entry: LogEntry): Promise<void> {
    const lines = await tailLogs(entry.project, 1).catch(() => [] as LogLine[]);
    const order = (Array.isArray(lines) ? lines : []).reduce((m, l) => Math.max(m, l.seq), -Infinity) + 0.5;
    if (!(order > entry.order)) return;
    const list = listOf(entry.project);
    batch(() => {
      list.value = list.value.filter((e) => e !== entry);
      entry.order = order;
      put([entry]);
    });
  }

  // The project's entries, oldest first; reading it subscribes to that project only.
  const forProject = (id: string): LogEntry[] => listOf(id).value;

  return { start, show, onLine, loadRecent, system, forProject };
}

export type LogStore = ReturnType<typeof createLogStore>;
