import { beforeEach, describe, expect, it } from "vitest";
import { createLogStore } from "./logs";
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
});
