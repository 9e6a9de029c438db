// The project detail view's rules without the page: header actions, access checks,
// resource figures and sparklines, activity grouping and the log filter.
import type { ProjectView } from "../shared/types";
import type { LogEntry } from "./stores/logs";

// A CPU figure is null when its sample was not a finite number: the figure is absent.
export interface MetricSample {
  ts_ms: number;
  cpu_percent: number | null;
  mem_bytes: number;
}
export interface ProcessInfo {
  pid: number;
  name: string;
  cpu_percent: number | null;
  mem_bytes: number;
  depth: number;
}
// A probe that got no HTTP answer (refused, timed out, unreachable) carries a null status and
// its error; one that got an answer carries the status and a null error.
export interface ProbeResult {
  ts_ms: number;
  ok: boolean;
  status?: number | null;
  latency_ms: number;
  error?: string | null;
}
export interface AuditEvent {
  ts_ms: number;
  project_id: string;
  actor: "gui" | "api" | "mcp" | "system";
  action: string;
  detail?: string;
}
export interface LiveDetail {
  metrics: MetricSample[];
  processes: ProcessInfo[];
  probes: ProbeResult[];
  events: AuditEvent[];
}

// A figure the program could measure (a non-finite sample arrives as null).
const isFigure = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v);

export const kDetailPollMs = 3000;
export const kDetailLogLines = 200;
export const kProbeSegments = 12;
export const kEventsShown = 8;

export const newestProbe = (live: LiveDetail | null): ProbeResult | undefined => live?.probes[live.probes.length - 1];

export type DetailAction = "start" | "stop" | "restart" | "open";

// The primary action and the secondary ones that follow it, in order.
export function headerActions(p: ProjectView, probe: ProbeResult | undefined) {
  const running = p.state.status === "running";
  const hasUrl = !!p.config.url && !p.config.no_ui;
  let primary: DetailAction | null = null;
  if (!running) primary = "start";
  else if (probe && !probe.ok) primary = "restart";
  else if (hasUrl) primary = "open";
  const secondary: DetailAction[] = [];
  if (running) {
    secondary.push("stop");
    if (primary !== "restart") secondary.push("restart");
    if (hasUrl && primary !== "open") secondary.push("open");
  }
  return { primary, secondary, openDisabled: !running && hasUrl };
}

// The header pill while running: reachable unless the newest probe failed.
export function runningPill(probe: ProbeResult | undefined): "detail.pillHealthy" | "detail.pillUnreachable" {
  return probe && !probe.ok ? "detail.pillUnreachable" : "detail.pillHealthy";
}

export interface ProbeSegment {
  tone: "ok" | "fail" | "warn" | "empty";
  tip: string;
}

const hasStatus = (probe: ProbeResult): probe is ProbeResult & { status: number } => typeof probe.status === "number";

export const probeSuccessText = (probe: ProbeResult) => `HTTP ${probe.status ?? 200} · ${probe.latency_ms} ms`;
const probeFailureText = (probe: ProbeResult) => probe.error ?? (hasStatus(probe) ? `HTTP ${probe.status}` : "");

// The newest 12 probes, oldest first, as segments; 12 empty ones when there are none.
export function probeSegments(probes: ProbeResult[]): ProbeSegment[] {
  const shown = probes.slice(-kProbeSegments);
  if (shown.length === 0) return Array.from({ length: kProbeSegments }, () => ({ tone: "empty", tip: "" }));
  return shown.map((p) =>
    p.ok
      ? { tone: "ok", tip: probeSuccessText(p) }
      : { tone: hasStatus(p) ? "warn" : "fail", tip: probeFailureText(p) },
  );
}

// The access card's headline and the line under it (a text key, or literal text).
export function accessHeadline(p: ProjectView, probes: ProbeResult[]): { title: string; sub: { key?: string; text?: string } } {
  if (p.config.no_ui) return { title: "detail.noUi", sub: { key: "detail.noChecks" } };
  if (p.state.status !== "running") return { title: "detail.notRunning", sub: { key: "detail.noChecks" } };
  const probe = probes[probes.length - 1];
  if (!probe) return { title: "detail.pillHealthyShort", sub: { key: "detail.noChecks" } };
  if (probe.ok) return { title: "detail.reachable", sub: { text: probeSuccessText(probe) } };
  return {
    title: "detail.notResponding",
    sub: { text: hasStatus(probe) ? `HTTP ${probe.status}` : (probe.error ?? "") },
  };
}

export function failedShown(probes: ProbeResult[]): number {
  return probes.slice(-kProbeSegments).filter((p) => !p.ok).length;
}

// Sparkline points in a 150 × 44 box; fewer than two values draw nothing.
export function sparkPoints(values: number[]): { x: number; y: number }[] {
  const n = values.length;
  if (n < 2) return [];
  const m = Math.max(1e-9, ...values);
  const round = (v: number) => Math.round(v * 10) / 10;
  return values.map((v, i) => ({ x: round((i * 150) / (n - 1)), y: round(44 - (v / m) * 40 - 2) }));
}

export const kSparkSamples = 20;
// Samples without a CPU figure are left out of the CPU line.
export const cpuSeries = (metrics: MetricSample[]) =>
  metrics
    .slice(-kSparkSamples)
    .flatMap((m) => (isFigure(m.cpu_percent) ? [m.cpu_percent + 0.05] : []));
export const memSeries = (metrics: MetricSample[]) => metrics.slice(-kSparkSamples).map((m) => m.mem_bytes);

// The index of the first highest value, or -1.
export function firstPeak(values: number[]): number {
  let best = -1;
  for (let i = 0; i < values.length; i++) if (best < 0 || values[i] > values[best]) best = i;
  return best;
}

const kGiB = 1024 * 1024 * 1024;
const kMiB = 1024 * 1024;

// At least 1 GiB: GB with one decimal; else whole MB, at least 1.
export function memText(bytes: number): string {
  if (bytes >= kGiB) return `${(bytes / kGiB).toFixed(1)} GB`;
  return `${Math.max(1, Math.round(bytes / kMiB))} MB`;
}

// One decimal and "%"; "—" for an absent figure.
export const cpuText = (percent: number | null | undefined) => (isFigure(percent) ? `${percent.toFixed(1)}%` : "—");

// The highest CPU figure of the samples, or null when none has one.
export function cpuPeak(metrics: MetricSample[]): number | null {
  const figures = metrics.map((m) => m.cpu_percent).filter(isFigure);
  return figures.length ? Math.max(...figures) : null;
}

const kOpacities = [1, 0.6, 0.35, 0.2, 0.1];

// The five processes with the most memory as bar segments with relative widths.
export function memoryBar(processes: ProcessInfo[]) {
  const top = [...processes].sort((a, b) => b.mem_bytes - a.mem_bytes).slice(0, 5);
  const units = top.map((p) => Math.max(1, Math.round(p.mem_bytes / kMiB)));
  const total = units.reduce((a, b) => a + b, 0);
  return top.map((p, i) => ({ process: p, share: units[i] / total, opacity: kOpacities[i] }));
}

const two = (n: number) => String(n).padStart(2, "0");

function dayStart(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

// The day heading of an event: today, yesterday, or the month and day in the locale's
// numeric form.
export function dayLabel(ms: number, nowMs: number, lang: "zh" | "en"): { key?: string; text?: string } {
  const day = dayStart(ms);
  const today = dayStart(nowMs);
  if (day === today) return { key: "detail.today" };
  const yesterday = new Date(today);
  yesterday.setDate(yesterday.getDate() - 1);
  if (day === yesterday.getTime()) return { key: "detail.yesterday" };
  return { text: new Date(ms).toLocaleDateString(lang === "en" ? "en-US" : "zh-CN", { month: "numeric", day: "numeric" }) };
}

export const hourMinute = (ms: number) => {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
};

// Events newest first, grouped by day, in their order.
export function groupByDay(events: AuditEvent[]): AuditEvent[][] {
  const sorted = [...events].sort((a, b) => b.ts_ms - a.ts_ms);
  const groups: AuditEvent[][] = [];
  for (const e of sorted) {
    const last = groups[groups.length - 1];
    if (last && dayStart(last[0].ts_ms) === dayStart(e.ts_ms)) last.push(e);
    else groups.push([e]);
  }
  return groups;
}

const kActionKeys: Record<string, string> = {
  start: "detail.actStart",
  stop: "detail.actStop",
  restart: "detail.actRestart",
  crash: "detail.actCrash",
  exit: "detail.actExit",
  learn_url: "detail.actLearnUrl",
  adopt: "detail.actAdopt",
};
export const actionKey = (action: string): string | null => kActionKeys[action] ?? null;

export type LogFilter = "all" | "out" | "err";

// The project's last 200 entries, filtered by stream and by a case-insensitive search.
export function shownLogs(entries: LogEntry[], filter: LogFilter, query: string): LogEntry[] {
  const recent = entries.slice(-kDetailLogLines);
  const q = query.trim().toLowerCase();
  return recent.filter((e) => {
    if (filter === "out" && e.stream !== "out") return false;
    if (filter === "err" && e.stream !== "err" && e.level !== "error") return false;
    return q === "" || e.msg.toLowerCase().includes(q);
  });
}

export const logsAsText = (entries: LogEntry[]) =>
  entries
    .slice(-kDetailLogLines)
    .map((e) => `${e.time} ${e.msg}`)
    .join("\n");
