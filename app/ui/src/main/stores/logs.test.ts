import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createLogStore, kLogsPerProject, kPendingMax } from "./logs";
import { installMockBridge, type MockBridge } from "../../test/mock_bridge";
import type { LogLine } from "../../shared/types";

const line = (seq: number, text = `line ${seq}`, stream: "out" | "err" = "out", ts_ms = 1_700_000_000_000 + seq): LogLine => ({
  ts_ms,
  seq,
  stream,
  text,
});

describe("log store", () => {
  let bridge: MockBridge;
  beforeEach(() => {
    bridge = installMockBridge();
  });

  it("takes a seq once per project", () => {
    const logs = createLogStore();
    logs.start();
    bridge.fire("service-log", { project_id: "a", line: line(1) });
    bridge.fire("service-log", { project_id: "a", line: line(1) });
    bridge.fire("service-log", { project_id: "b", line: line(1, "b1", "err") });
    expect(logs.entries.value.map((e) => [e.project, e.msg, e.stream, e.level])).toEqual([
      ["a", "line 1", "out", "info"],
      ["b", "b1", "err", "info"],
    ]);
  });

  it("the 501st line of a project drops that project's oldest only", () => {
    const logs = createLogStore();
    logs.onLine("b", line(1, "b-first"));
    for (let s = 1; s <= 501; s++) logs.onLine("a", line(s));
    const a = logs.forProject("a");
    expect(a).toHaveLength(500);
    expect(a[0].msg).toBe("line 2");
    expect(logs.forProject("b").map((e) => e.msg)).toEqual(["b-first"]);
  });

  it("prunes old seqs past 1024 yet still refuses recent repeats", () => {
    const logs = createLogStore();
    for (let s = 1; s <= 1100; s++) logs.onLine("a", line(s));
    logs.onLine("a", line(1100));
    logs.onLine("a", line(1000));
    expect(logs.forProject("a").filter((e) => e.msg === "line 1000")).toHaveLength(1);
    expect(logs.forProject("a").at(-1)!.msg).toBe("line 1100");
  });

  it("loads the recent output of all projects sorted by time, skipping failures and overlaps", async () => {
    bridge.handlers.tail_logs = ({ id }) => {
      if (id === "bad") throw { code: "project_not_found", detail: "bad" };
      if (id === "a") return [line(1, "a1", "out", 10), line(2, "a2", "out", 30)];
      return [line(7, "b7", "err", 20)];
    };
    const logs = createLogStore();
    logs.start();
    bridge.fire("service-log", { project_id: "a", line: line(2, "a2", "out", 30) });
    await logs.loadRecent(["a", "bad", "b"]);
    expect(bridge.callsOf("tail_logs")).toEqual([
      { id: "a", n: 500 },
      { id: "bad", n: 500 },
      { id: "b", n: 500 },
    ]);
    expect(logs.entries.value.map((e) => e.msg)).toEqual(["a2", "a1", "b7"]);
  });

  describe("with frames", () => {
    let frames: (() => void)[] = [];
    beforeEach(() => {
      frames = [];
      vi.stubGlobal("requestAnimationFrame", (fn: () => void) => frames.push(fn));
    });
    afterEach(() => vi.unstubAllGlobals());
    const runFrame = () => frames.splice(0).forEach((f) => f());

    it("streamed lines go into the list together at the next frame, in order", () => {
      const logs = createLogStore();
      logs.start();
      const before = logs.entries.value;
      for (let s = 1; s <= 3; s++) bridge.fire("service-log", { project_id: "a", line: line(s) });
      expect(logs.entries.value).toBe(before);
      expect(frames).toHaveLength(1);
      logs.system("a", "info", "own line");  // the page's own line comes after those received
      bridge.fire("service-log", { project_id: "a", line: line(4) });
      runFrame();
      expect(logs.entries.value.map((e) => e.msg)).toEqual(["line 1", "line 2", "line 3", "own line", "line 4"]);
    });

    it("a page that draws no frames still keeps its waiting lines bounded", () => {
      const logs = createLogStore();
      logs.start();
      for (let s = 1; s <= kPendingMax; s++) bridge.fire("service-log", { project_id: "a", line: line(s) });
      expect(logs.forProject("a")).toHaveLength(kLogsPerProject);
      expect(logs.forProject("a").at(-1)!.msg).toBe(`line ${kPendingMax}`);
    });
  });
});
