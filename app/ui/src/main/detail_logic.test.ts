import { describe, expect, it } from "vitest";
import type { ProjectView } from "../shared/types";
import {
  accessHeadline,
  cpuPeak,
  cpuSeries,
  cpuText,
  dayLabel,
  failedShown,
  groupByDay,
  headerActions,
  logsAsText,
  memoryBar,
  memText,
  probeSegments,
  runningPill,
  shownLogs,
  sparkPoints,
  type ProbeResult,
} from "./detail_logic";
import type { LogEntry } from "./stores/logs";

const view = (status: ProjectView["state"]["status"], extra: Partial<ProjectView["config"]> = {}): ProjectView => ({
  config: { id: "p", name: "P", path: "/x", command: "c", env: {}, restart: "never", ...extra },
  state: { status, seq: 1 },
});
const ok: ProbeResult = { ts_ms: 1, ok: true, status: 200, latency_ms: 12 };
const unavailable: ProbeResult = { ts_ms: 2, ok: false, status: 503, latency_ms: 30 };
const refused: ProbeResult = { ts_ms: 3, ok: false, latency_ms: 0, error: "connection refused" };
// As live_detail sends them: the member without a value is null.
const wireUnreachable: ProbeResult = { ts_ms: 4, ok: false, status: null, latency_ms: 0, error: "Couldn't connect to server" };
const wireUnavailable: ProbeResult = { ts_ms: 5, ok: false, status: 503, latency_ms: 30, error: null };
const wireOk: ProbeResult = { ts_ms: 6, ok: true, status: 200, latency_ms: 9, error: null };

describe("header", () => {
  it.each([
    ["stopped without URL", view("stopped"), undefined, "start", [], false],
    ["stopped with URL", view("stopped", { url: "http://localhost:3000" }), undefined, "start", [], true],
    ["running with URL", view("running", { url: "http://localhost:3000" }), ok, "open", ["stop", "restart"], false],
    ["running, newest probe 503", view("running", { url: "http://localhost:3000" }), unavailable, "restart", ["stop", "open"], false],
    ["running without URL", view("running"), undefined, null, ["stop", "restart"], false],
    ["running, no UI", view("running", { url: "http://localhost:3000", no_ui: true }), ok, null, ["stop", "restart"], false],
  ] as const)("%s", (_, p, probe, primary, secondary, openDisabled) => {
    const a = headerActions(p, probe);
    expect(a.primary).toBe(primary);
    expect(a.secondary).toEqual(secondary);
    expect(a.openDisabled).toBe(openDisabled);
  });

  it("a failed newest probe makes the pill not responding", () => {
    expect(runningPill(unavailable)).toBe("detail.pillUnreachable");
    expect(runningPill(ok)).toBe("detail.pillHealthy");
    expect(runningPill(undefined)).toBe("detail.pillHealthy");
  });
});

describe("access card", () => {
  it("colours a 503 amber and an error without status red, newest last", () => {
    const segs = probeSegments([ok, unavailable, refused]);
    expect(segs.map((s) => s.tone)).toEqual(["ok", "warn", "fail"]);
    expect(segs.map((s) => s.tip)).toEqual(["HTTP 200 · 12 ms", "HTTP 503", "connection refused"]);
    expect(probeSegments([]).map((s) => s.tone)).toEqual(Array(12).fill("empty"));
    expect(probeSegments(Array(20).fill(ok))).toHaveLength(12);
  });

  it("draws a probe without HTTP status as sent by live_detail red, with its error", () => {
    const segs = probeSegments([wireOk, wireUnavailable, wireUnreachable]);
    expect(segs.map((s) => s.tone)).toEqual(["ok", "warn", "fail"]);
    expect(segs.map((s) => s.tip)).toEqual(["HTTP 200 · 9 ms", "HTTP 503", "Couldn't connect to server"]);
    expect(accessHeadline(view("running"), [wireOk, wireUnreachable]).sub).toEqual({ text: "Couldn't connect to server" });
    expect(accessHeadline(view("running"), [wireUnavailable]).sub).toEqual({ text: "HTTP 503" });
  });

  it.each([
    ["no UI", view("running", { no_ui: true }), [ok], "detail.noUi", { key: "detail.noChecks" }],
    ["not running", view("stopped"), [], "detail.notRunning", { key: "detail.noChecks" }],
    ["running, no probe yet", view("running"), [], "detail.pillHealthyShort", { key: "detail.noChecks" }],
    ["reachable", view("running"), [{ ...ok, status: undefined }], "detail.reachable", { text: "HTTP 200 · 12 ms" }],
    ["503", view("running"), [ok, unavailable], "detail.notResponding", { text: "HTTP 503" }],
    ["refused", view("running"), [refused], "detail.notResponding", { text: "connection refused" }],
  ] as const)("%s", (_, p, probes, title, sub) => {
    const head = accessHeadline(p, [...probes]);
    expect(head.title).toBe(title);
    expect(head.sub).toEqual(sub);
  });

  it("counts failures among the shown probes only", () => {
    expect(failedShown([...Array(5).fill(refused), ...Array(12).fill(ok)])).toBe(0);
    expect(failedShown([ok, refused, unavailable])).toBe(2);
  });
});

describe("resources", () => {
  it("draws no sparkline from one sample and scales to the largest value", () => {
    expect(sparkPoints([5])).toEqual([]);
    expect(sparkPoints([0, 2, 1])).toEqual([
      { x: 0, y: 42 },
      { x: 75, y: 2 },
      { x: 150, y: 22 },
    ]);
    // All zero: the floor of the maximum keeps the line on the bottom edge.
    expect(sparkPoints([0, 0]).map((p) => p.y)).toEqual([42, 42]);
  });

  it("shows a CPU figure of null (a non-finite sample) as absent", () => {
    const metrics = [
      { ts_ms: 1, cpu_percent: 4, mem_bytes: 1 },
      { ts_ms: 2, cpu_percent: null, mem_bytes: 1 },
    ];
    expect(cpuText(metrics[1].cpu_percent)).toBe("—");
    expect(cpuText(12.34)).toBe("12.3%");
    expect(cpuPeak(metrics)).toBe(4);
    expect(cpuPeak([metrics[1]])).toBeNull();
    expect(cpuSeries(metrics)).toEqual([4.05]);
  });

  it("formats memory in whole MB, at least 1, and GB from 1 GiB", () => {
    expect(memText(0)).toBe("1 MB");
    expect(memText(5.6 * 1024 * 1024)).toBe("6 MB");
    expect(memText(1024 ** 3)).toBe("1.0 GB");
    expect(memText(1.55 * 1024 ** 3)).toBe("1.6 GB");
  });

  it("shows the five largest processes with widths by their MB", () => {
    const procs = [10, 300, 50, 1, 20, 200].map((mb, i) => ({
      pid: i,
      name: `p${i}`,
      cpu_percent: 0,
      mem_bytes: mb * 1024 * 1024,
      depth: 0,
    }));
    const bar = memoryBar(procs);
    expect(bar.map((s) => s.process.name)).toEqual(["p1", "p5", "p2", "p4", "p0"]);
    expect(bar.map((s) => s.opacity)).toEqual([1, 0.6, 0.35, 0.2, 0.1]);
    expect(bar[0].share).toBeCloseTo(300 / 580);
  });
});

describe("activity", () => {
  it("groups events newest first by day with today and yesterday", () => {
    const noon = new Date(2026, 11, 13, 12, 0).getTime();
    const events = [
      { ts_ms: noon - 26 * 3600_000, project_id: "p", actor: "gui" as const, action: "start" },
      { ts_ms: noon - 3600_000, project_id: "p", actor: "api" as const, action: "stop" },
      { ts_ms: noon, project_id: "p", actor: "system" as const, action: "crash" },
    ];
    const groups = groupByDay(events);
    expect(groups.map((g) => g.map((e) => e.action))).toEqual([["crash", "stop"], ["start"]]);
    expect(dayLabel(noon - 3600_000, noon, "en")).toEqual({ key: "detail.today" });
    expect(dayLabel(noon - 26 * 3600_000, noon, "en")).toEqual({ key: "detail.yesterday" });
    expect(dayLabel(new Date(2026, 10, 3).getTime(), noon, "en")).toEqual({ text: "11/3" });
  });
});

describe("logs", () => {
  const entry = (i: number, stream: LogEntry["stream"], level: LogEntry["level"] = "info"): LogEntry => ({
    id: i + 1,
    order: i + 1,
    time: "10:00:00",
    project: "p",
    level,
    stream,
    msg: `line ${i} ${stream === "err" ? "Boom" : "ok"}`,
  });
  const lines = Array.from({ length: 300 }, (_, i) => entry(i, i % 3 === 0 ? "err" : "out"));

  it("keeps the last 200, filters by stream and searches without case", () => {
    expect(shownLogs(lines, "all", "")).toHaveLength(200);
    expect(shownLogs(lines, "all", "")[0].msg).toBe("line 100 ok");
    expect(shownLogs(lines, "err", "").every((e) => e.stream === "err")).toBe(true);
    expect(shownLogs([entry(1, "system", "error")], "err", "")).toHaveLength(1);
    expect(shownLogs(lines, "all", "BOOM")).toHaveLength(shownLogs(lines, "err", "").length);
  });

  it("copies all of the last 200 lines, not only the shown ones", () => {
    const text = logsAsText(lines);
    expect(text.split("\n")).toHaveLength(200);
    expect(text.split("\n")[0]).toBe("10:00:00 line 100 ok");
  });
});
