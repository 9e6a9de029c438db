import { effect } from "@preact/signals";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createLogStore, kLogsPerProject, kPendingMax, kStartTail, type LogStore } from "./logs";
import { deferred, flush, installMockBridge, type MockBridge } from "../../test/mock_bridge";
import { storeEntries } from "../../test/logs";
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
    bridge.deliver("service-log", { project_id: "a", line: line(1) });
    bridge.deliver("service-log", { project_id: "a", line: line(1) });
    bridge.deliver("service-log", { project_id: "b", line: line(1, "b1", "err") });
    expect(storeEntries(logs, ["a", "b"]).map((e) => [e.project, e.msg, e.stream, e.level])).toEqual([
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

  it("refuses a seq the project holds, and one older than all of a full list", () => {
    const logs = createLogStore();
    for (let s = 1; s <= 1100; s++) logs.onLine("a", line(s));
    logs.onLine("a", line(1100));
    logs.onLine("a", line(1000));
    logs.onLine("a", line(50));
    expect(logs.forProject("a").filter((e) => e.msg === "line 1000")).toHaveLength(1);
    expect(logs.forProject("a").map((e) => e.order)).toEqual(Array.from({ length: 500 }, (_, i) => 601 + i));
  });

  it("loads the recent output of all projects sorted by time, skipping failures and overlaps", async () => {
    bridge.handlers.tail_logs = ({ id }) => {
      if (id === "bad") throw { code: "project_not_found", detail: "bad" };
      if (id === "a") return [line(1, "a1", "out", 10), line(2, "a2", "out", 30)];
      return [line(7, "b7", "err", 20)];
    };
    const logs = createLogStore();
    logs.start();
    bridge.deliver("service-log", { project_id: "a", line: line(2, "a2", "out", 30) });
    await logs.loadRecent(["a", "bad", "b"]);
    expect(bridge.callsOf("tail_logs")).toEqual([
      { id: "a", n: 500 },
      { id: "bad", n: 500 },
      { id: "b", n: 500 },
    ]);
    expect(storeEntries(logs, ["a", "bad", "b"]).map((e) => e.msg)).toEqual(["a2", "a1", "b7"]);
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
      const before = logs.forProject("a");
      for (let s = 1; s <= 3; s++) bridge.deliver("service-log", { project_id: "a", line: line(s) });
      expect(logs.forProject("a")).toBe(before);
      expect(frames).toHaveLength(1);
      logs.system("a", "info", "own line");  // the page's own line comes after those received
      bridge.deliver("service-log", { project_id: "a", line: line(4) });
      runFrame();
      expect(logs.forProject("a").map((e) => e.msg)).toEqual(["line 1", "line 2", "line 3", "own line", "line 4"]);
    });

    it("a page that draws no frames still keeps its waiting lines bounded", () => {
      const logs = createLogStore();
      logs.start();
      for (let s = 1; s <= kPendingMax; s++) bridge.deliver("service-log", { project_id: "a", line: line(s) });
      expect(logs.forProject("a")).toHaveLength(kLogsPerProject);
      expect(logs.forProject("a").at(-1)!.msg).toBe(`line ${kPendingMax}`);
    });
  });

  // How often each project's entries changed, as a view of them would see it.
  function countWrites(logs: LogStore, projects: string[]): Record<string, number> {
    const writes: Record<string, number> = {};
    for (const p of projects) {
      writes[p] = -1;
      effect(() => {
        logs.forProject(p);
        writes[p]++;
      });
    }
    return writes;
  }

  it("a line of one project changes no other project's entries; a batch writes each project once", () => {
    const logs = createLogStore();
    const writes = countWrites(logs, ["a", "b", "c"]);
    logs.onLine("a", line(1));
    expect(writes).toEqual({ a: 1, b: 0, c: 0 });
    bridge.handlers.tail_logs = ({ id }) => (id === "a" ? [line(2), line(3)] : [line(4)]);
    return logs.loadRecent(["a", "b"]).then(() => {
      expect(writes).toEqual({ a: 2, b: 1, c: 0 });
      expect(storeEntries(logs, ["a", "b", "c"]).map((e) => e.msg)).toEqual(["line 1", "line 2", "line 3", "line 4"]);
      const ids = storeEntries(logs, ["a", "b"]).map((e) => e.id);
      expect(new Set(ids).size).toBe(ids.length);
    });
  });

  describe("showing a project", () => {
    const keys = () => bridge.narrowCalls.map((c) => [c.event, c.keys]);

    it("asks the shell for no output at start, then for the shown project's only", async () => {
      bridge.handlers.tail_logs = () => [];
      const logs = createLogStore();
      logs.start();
      const cases: [string | null, string[] | null][] = [
        ["a", ["a"]],
        ["a", null], // the same again: no new call
        ["b", ["b"]],
        [null, []],
        [null, null],
        ["a", ["a"]],
      ];
      const want: [string, string[] | null][] = [["service-log", []]];
      expect(keys()).toEqual(want);
      for (const [shown, asked] of cases) {
        logs.show(shown);
        await flush();
        if (asked) want.push(["service-log", asked]);
        expect(keys(), `show(${shown})`).toEqual(want);
      }
      expect(bridge.callsOf("tail_logs")).toEqual([
        { id: "a", n: kStartTail },
        { id: "b", n: kStartTail },
        { id: "a", n: kStartTail },
      ]);
    });

    it("catches up with the tail, then the lines streamed while it was on its way, in one update", async () => {
      const tail = deferred<LogLine[]>();
      bridge.handlers.tail_logs = () => tail.promise;
      const logs = createLogStore();
      logs.start();
      logs.onLine("a", line(1));
      logs.onLine("a", line(2));
      const writes = countWrites(logs, ["a"]);
      logs.show("a");
      bridge.fire("service-log", { project_id: "a", line: line(5) });
      logs.system("a", "error", "own line");
      bridge.fire("service-log", { project_id: "a", line: line(6) });
      bridge.fire("service-log", { project_id: "b", line: line(7) }); // not handed over
      await flush();
      expect(logs.forProject("a").map((e) => e.msg)).toEqual(["line 1", "line 2"]);
      // The tail overlaps the old lines and the first held one.
      tail.resolve([line(1), line(2), line(3), line(4), line(5)]);
      await flush();
      expect(logs.forProject("a").map((e) => e.msg)).toEqual(["line 1", "line 2", "line 3", "line 4", "line 5", "own line", "line 6"]);
      expect(writes.a).toBe(1);
      expect(logs.forProject("b")).toEqual([]);
      // After the catch-up, lines stream in as usual.
      bridge.fire("service-log", { project_id: "a", line: line(8) });
      expect(logs.forProject("a").at(-1)!.msg).toBe("line 8");
    });

    it("a failed tail counts as no lines; the held lines still go in", async () => {
      const tail = deferred<LogLine[]>();
      bridge.handlers.tail_logs = () => tail.promise;
      const logs = createLogStore();
      logs.start();
      logs.onLine("a", line(1));
      logs.show("a");
      bridge.fire("service-log", { project_id: "a", line: line(3) });
      tail.reject({ code: "project_not_found", detail: "a" });
      await flush();
      expect(logs.forProject("a").map((e) => e.msg)).toEqual(["line 1", "line 3"]);
    });

    it("switching projects during a catch-up keeps each project's lines apart and in order", async () => {
      const tails: Record<string, ReturnType<typeof deferred<LogLine[]>>[]> = { a: [], b: [] };
      bridge.handlers.tail_logs = ({ id }) => {
        const d = deferred<LogLine[]>();
        tails[id as string].push(d);
        return d.promise;
      };
      const logs = createLogStore();
      logs.start();
      logs.show("a");
      bridge.fire("service-log", { project_id: "a", line: line(10) });
      logs.show("b");
      // A line of a that was on its way when the page switched, then one of b.
      bridge.deliver("service-log", { project_id: "a", line: line(11) });
      bridge.fire("service-log", { project_id: "b", line: line(21) });
      tails.b[0].resolve([line(20)]);
      await flush();
      expect(logs.forProject("b").map((e) => e.msg)).toEqual(["line 20", "line 21"]);
      expect(logs.forProject("a")).toEqual([]);
      // Back to a before its first tail answered: one tail at a time, so the second one (with
      // the lines written while b was shown) is asked for once the first went in.
      logs.show("a");
      bridge.fire("service-log", { project_id: "a", line: line(14) });
      expect(tails.a).toHaveLength(1);
      tails.a[0].resolve([line(9)]);
      await flush();
      expect(logs.forProject("a").map((e) => e.msg)).toEqual(["line 9", "line 10", "line 11", "line 14"]);
      expect(tails.a).toHaveLength(2);
      bridge.fire("service-log", { project_id: "a", line: line(15) });
      tails.a[1].resolve([line(9), line(10), line(11), line(12), line(13), line(14)]);
      await flush();
      expect(logs.forProject("a").map((e) => e.msg)).toEqual(["line 9", "line 10", "line 11", "line 12", "line 13", "line 14", "line 15"]);
      // Nothing is held any longer.
      bridge.fire("service-log", { project_id: "a", line: line(16) });
      expect(logs.forProject("a").at(-1)!.msg).toBe("line 16");
      expect(logs.forProject("b").map((e) => e.msg)).toEqual(["line 20", "line 21"]);
    });

    it("the page's own line of a project not shown goes after that project's output written before it", async () => {
      const away: [string, (logs: LogStore) => void][] = [
        ["the gallery", (logs) => logs.show(null)],
        ["another project shown", () => {}],
        ["left while its tail is on its way", (logs) => (logs.show("a"), logs.show(null))],
      ];
      for (const [where, leave] of away) {
        // One counter numbers the lines of every project: while the page was handed b's line 10
        // only, a's lines took the seqs 111–610.
        let ring = Array.from({ length: 500 }, (_, i) => line(111 + i));
        bridge.handlers.tail_logs = ({ id, n }) => (id === "b" ? [line(10)] : ring.slice(-(n as number)));
        const logs = createLogStore();
        logs.start();
        logs.show("b");
        await flush();
        leave(logs);
        logs.system("a", "error", "start failed");
        await flush();
        // Lines written after the failure, then a is shown: a full tail.
        ring = ring.concat(Array.from({ length: 5 }, (_, i) => line(611 + i)));
        logs.show("a");
        await flush();
        const msgs = logs.forProject("a").map((e) => e.msg);
        expect(msgs, where).toHaveLength(kLogsPerProject);
        expect(msgs[0], where).toBe("line 117");
        expect(msgs.slice(-7), where).toEqual(["line 610", "start failed", "line 611", "line 612", "line 613", "line 614", "line 615"]);
      }
    });

    describe("a page that hides, a project shown again", () => {
      let doc: EventTarget & { visibilityState: string };
      beforeEach(() => {
        doc = Object.assign(new EventTarget(), { visibilityState: "visible" });
        vi.stubGlobal("document", doc);
      });
      afterEach(() => vi.unstubAllGlobals());
      const turn = (state: "hidden" | "visible") => {
        doc.visibilityState = state;
        doc.dispatchEvent(new Event("visibilitychange"));
      };

      it("shows nothing while hidden and catches up when it shows again", async () => {
        bridge.handlers.tail_logs = () => (bridge.callsOf("tail_logs").length === 1 ? [line(1)] : [line(1), line(2)]);
        const logs = createLogStore();
        logs.start();
        const steps: [() => void, string[], number][] = [
          [() => logs.show("a"), ["a"], 1],
          [() => turn("hidden"), [], 1],
          [() => turn("hidden"), [], 1],
          [() => turn("visible"), ["a"], 2],
          [() => logs.show(null), [], 2],
          [() => turn("hidden"), [], 2],
          [() => turn("visible"), [], 2],
        ];
        for (const [step, asked, tailCalls] of steps) {
          step();
          await flush();
          expect(bridge.narrowCalls.at(-1)!.keys).toEqual(asked);
          expect(bridge.callsOf("tail_logs")).toHaveLength(tailCalls);
        }
        expect(bridge.narrowCalls.map((c) => c.keys)).toEqual([[], ["a"], [], ["a"], []]);
        expect(logs.forProject("a").map((e) => e.msg)).toEqual(["line 1", "line 2"]);
      });

      it("a page that starts hidden asks for nothing until it shows", () => {
        bridge.handlers.tail_logs = () => [];
        doc.visibilityState = "hidden";
        const logs = createLogStore();
        logs.start();
        logs.show("a");
        expect(bridge.narrowCalls.map((c) => c.keys)).toEqual([[]]);
        turn("visible");
        expect(bridge.narrowCalls.map((c) => c.keys)).toEqual([[], ["a"]]);
      });

      // The engine's side: one counter numbers the lines of every project, each project keeps
      // its own ring, and lines stream to the page as the shell narrows them.
      function engine() {
        let seq = 0;
        const rings = new Map<string, LogLine[]>();
        bridge.handlers.tail_logs = ({ id, n }) => (rings.get(id as string) ?? []).slice(-(n as number));
        return {
          // One line of each project, in turn.
          rounds(count: number) {
            for (let r = 0; r < count; r++) {
              for (const p of ["a", "b", "c"]) {
                const l = line(++seq, `${p} ${String(seq).padStart(6, "0")}`);
                if (!rings.has(p)) rings.set(p, []);
                rings.get(p)!.push(l);
                bridge.fire("service-log", { project_id: p, line: l });
              }
            }
          },
        };
      }
      const seqOf = (e: { msg: string }) => Number(e.msg.split(" ")[1]);

      it("showing a project again keeps its lines in seq order without a repeat", async () => {
        const svc = engine();
        const logs = createLogStore();
        logs.start();
        svc.rounds(600);
        const inOrder = (when: string) => {
          const seqs = logs.forProject("a").map(seqOf);
          const wrong = seqs.findIndex((s, i) => i > 0 && s <= seqs[i - 1]);
          expect(wrong, `${when}: ${seqs[wrong - 1]} then ${seqs[wrong]}`).toBe(-1);
        };
        // Shown for a while, then left or hidden for a while, again and again, while the other
        // projects' lines take the seq values in between: each tail overlaps what the tab holds.
        const away: [string, () => void, () => void][] = [
          ["gallery", () => logs.show(null), () => logs.show("a")],
          ["tray", () => turn("hidden"), () => turn("visible")],
        ];
        logs.show("a");
        for (let cycle = 0; cycle < 12; cycle++) {
          const [where, leave, back] = away[cycle % 2];
          svc.rounds(90);
          await flush();
          inOrder(`cycle ${cycle}, shown`);
          leave();
          svc.rounds(30);
          back();
          svc.rounds(1); // a line on its way while the tail is
          await flush();
          inOrder(`cycle ${cycle}, back from the ${where}`);
        }
        expect(logs.forProject("a")).toHaveLength(kLogsPerProject);
        expect(logs.forProject("b")).toEqual([]);
      });
    });

    it("lines of the shown project dropped on their way: its tail again, one at a time", async () => {
      let ring = [line(1), line(2)];
      bridge.handlers.tail_logs = () => ring;
      const cases: [string, string | null, unknown, number][] = [
        ["the shown project", "a", { project_ids: ["a"] }, 1],
        ["projects the shell cannot name", "a", { project_ids: null }, 1],
        ["another project", "a", { project_ids: ["b"] }, 0],
        ["no project shown", null, { project_ids: ["a"] }, 0],
        ["a payload of another shape", "a", { project_ids: "a" }, 0],
      ];
      for (const [name, shown, payload, tails] of cases) {
        const logs = createLogStore();
        logs.start();
        logs.show(shown);
        await flush();
        const before = bridge.callsOf("tail_logs").length;
        ring = [line(1), line(2), line(3), line(4)];
        bridge.fire("service-log-dropped", payload);
        await flush();
        expect(bridge.callsOf("tail_logs").length - before, name).toBe(tails);
        if (tails) expect(logs.forProject("a").map((e) => e.msg), name).toEqual(["line 1", "line 2", "line 3", "line 4"]);
        logs.show(null);
      }

      // Notices while a tail is on its way ask for one more tail, not one each.
      const pending: ReturnType<typeof deferred<LogLine[]>>[] = [];
      bridge.handlers.tail_logs = () => {
        pending.push(deferred<LogLine[]>());
        return pending.at(-1)!.promise;
      };
      const logs = createLogStore();
      logs.start();
      logs.show("a");
      for (let n = 0; n < 3; n++) bridge.fire("service-log-dropped", { project_ids: ["a"] });
      expect(pending).toHaveLength(1);
      pending[0].resolve([line(5)]);
      await flush();
      expect(pending).toHaveLength(2);
      pending[1].resolve([line(5), line(6), line(7)]);
      await flush();
      expect(pending).toHaveLength(2);
      expect(logs.forProject("a").map((e) => e.msg)).toEqual(["line 5", "line 6", "line 7"]);
      // A tail with nothing new leaves the list as it was: a view of it draws nothing.
      const before = logs.forProject("a");
      bridge.fire("service-log-dropped", { project_ids: null });
      pending[2].resolve([line(6), line(7)]);
      await flush();
      expect(logs.forProject("a")).toBe(before);
    });
  });
});
