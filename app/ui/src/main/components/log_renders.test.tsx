// @vitest-environment happy-dom
// What streamed output lines make the page draw again: the real components on the real app
// state, with the shell's bridge mocked and component renders counted.
import { options, render, type VNode } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createMainApp, type MainApp } from "../app_state";
import { locale } from "../../shared/i18n";
import type { LogLine } from "../../shared/types";
import { project } from "../../test/fixtures";
import { flush, installMockBridge, type MockBridge } from "../../test/mock_bridge";
import { App } from "./App";
import { AppContext } from "./context";
import { ProjectCard } from "./ProjectCard";
import { LogsTab, ServiceDetail } from "./ServiceDetail";

const line = (seq: number): LogLine => ({ ts_ms: 1_700_000_000_000 + seq, seq, stream: "out", text: `line ${seq}` });
const lines = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => line(from + i));
const logLine = (project_id: string, seq: number) => ({ project_id, line: line(seq) });

let bridge: MockBridge;
let app: MainApp;
let root: HTMLElement;
let frames: (() => void)[];
// Renders per component type since the last reset.
let renders: Map<unknown, number>;
let prevDiffed: typeof options.diffed;

const runFrame = () => frames.splice(0).forEach((f) => f());
const rendersOf = (type: unknown) => renders.get(type) ?? 0;
const allRenders = () => [...renders.entries()].filter(([t]) => typeof t === "function").reduce((n, [, c]) => n + c, 0);

async function startApp(tails: Record<string, LogLine[]>) {
  bridge = installMockBridge({
    list_projects: () => [project("a", "running"), project("b", "running"), project("c", "stopped")],
    tail_logs: ({ id }) => tails[id as string] ?? [],
    live_detail: () => ({ metrics: [], processes: [], probes: [], events: [] }),
  });
  app = createMainApp();
  await app.start();
}

async function draw(node: VNode) {
  render(<AppContext.Provider value={app}>{node}</AppContext.Provider>, root);
  await flush();
  await flush();
  runFrame();
  await flush();
  renders.clear();
}

beforeEach(() => {
  locale.value = "en";
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (fn: () => void) => frames.push(fn));
  vi.stubGlobal("cancelAnimationFrame", () => {});
  root = document.createElement("div");
  document.body.appendChild(root);
  renders = new Map();
  prevDiffed = options.diffed;
  options.diffed = (vnode) => {
    renders.set(vnode.type, (renders.get(vnode.type) ?? 0) + 1);
    prevDiffed?.(vnode);
  };
});

afterEach(async () => {
  // The cleanups of unmounted effects run after the next frame, still on this test's bridge.
  render(null, root);
  runFrame();
  await flush();
  root.remove();
  options.diffed = prevDiffed;
  vi.unstubAllGlobals();
  locale.value = "zh";
});

describe("output lines and renders", () => {
  it("lines of projects not shown draw nothing in the gallery, even those handed over before the narrowing", async () => {
    await startApp({ a: lines(1, 5) });
    await draw(<App />);
    expect(root.querySelectorAll('[data-testid="project-card"]')).toHaveLength(3);
    expect(bridge.narrowCalls.at(-1)).toEqual({ event: "service-log", keys: [] });
    // Lines that were on their way when the page narrowed go into the store...
    for (let s = 6; s <= 105; s++) bridge.deliver("service-log", logLine(s % 2 ? "a" : "b", s));
    runFrame();
    await flush();
    expect(app.logs.forProject("a").at(-1)!.msg).toBe("line 105");
    // ...and draw nothing again.
    expect(rendersOf(ProjectCard)).toBe(0);
    expect(allRenders()).toBe(0);
  });

  it("with the narrowing in place, lines of projects not shown do not reach the page", async () => {
    await startApp({});
    await draw(<App />);
    for (let s = 1; s <= 100; s++) bridge.fire("service-log", logLine("a", s));
    expect(frames).toEqual([]);
    runFrame();
    await flush();
    expect(app.logs.forProject("a")).toEqual([]);
    expect(allRenders()).toBe(0);
  });

  it("the Logs tab draws a burst of its project's lines in one render, and other projects' lines in none", async () => {
    await startApp({ a: lines(1, 50) });
    await draw(<ServiceDetail id="a" tab="logs" />);
    expect(bridge.narrowCalls.at(-1)).toEqual({ event: "service-log", keys: ["a"] });
    const rows = () => [...root.querySelectorAll('[data-testid="detail-logs"] .zv-log')];
    expect(rows()).toHaveLength(50);

    // Lines of another project on their way when the tab opened.
    for (let s = 1; s <= 100; s++) bridge.deliver("service-log", logLine("b", 1000 + s));
    runFrame();
    await flush();
    expect(rendersOf(LogsTab)).toBe(0);

    // 100 lines of the shown project in one frame.
    for (let s = 51; s <= 150; s++) bridge.fire("service-log", logLine("a", s));
    await flush();
    expect(rendersOf(LogsTab)).toBe(0);
    runFrame();
    await flush();
    expect(rendersOf(LogsTab)).toBe(1);
    expect(rows()).toHaveLength(150);
    expect(rows().at(-1)!.textContent).toContain("line 150");

    // The last 200 move on: a row that stays keeps its element and its line.
    const kept = rows().find((r) => r.textContent!.endsWith("line 120"))!;
    for (let s = 151; s <= 250; s++) bridge.fire("service-log", logLine("a", s));
    runFrame();
    await flush();
    expect(rendersOf(LogsTab)).toBe(2);
    expect(rows()).toHaveLength(200);
    expect(rows()[0].textContent).toContain("line 51");
    expect(kept.isConnected).toBe(true);
    expect(kept.textContent).toContain("line 120");
    expect(root.querySelector('[data-testid="log-count"]')!.textContent).toBe("Last 200");
  });

  it("an open Logs tab told that its project's lines were dropped shows the ring's newest lines", async () => {
    const ring: Record<string, LogLine[]> = { a: lines(1, 50) };
    await startApp(ring);
    await draw(<ServiceDetail id="a" tab="logs" />);
    const rows = () => [...root.querySelectorAll('[data-testid="detail-logs"] .zv-log')].map((r) => r.textContent!.split(" ").slice(1).join(" "));
    // A burst: the service wrote 950 more lines, of which the page got a few from its middle.
    ring.a = lines(1, 1000);
    for (let s = 400; s <= 410; s++) bridge.fire("service-log", logLine("a", s));
    runFrame();
    await flush();
    expect(rows().at(-1)).toBe("line 410");
    bridge.fire("service-log-dropped", { project_ids: ["a"] });
    await flush();
    runFrame();
    await flush();
    expect(rows()).toEqual(lines(801, 1000).map((l) => l.text));
  });

  it("the Logs tab of another project asks for that one's output; closing the tab asks for none", async () => {
    await startApp({ b: lines(1, 3) });
    await draw(<ServiceDetail id="a" tab="logs" />);
    await draw(<ServiceDetail id="b" tab="logs" />);
    expect(bridge.narrowCalls.map((c) => c.keys)).toEqual([[], ["a"], [], ["b"]]);
    expect(root.querySelectorAll('[data-testid="detail-logs"] .zv-log')).toHaveLength(3);
    await draw(<ServiceDetail id="b" tab="info" />);
    expect(bridge.narrowCalls.map((c) => c.keys)).toEqual([[], ["a"], [], ["b"], []]);
  });
});
