import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createToolStore, kLogKeep, keepTail } from "./clitools";
import { deferred, flush, installMockBridge, type MockBridge } from "../../test/mock_bridge";
import { outdated, snapshot, toolRow } from "../../test/tools";
import type { CliSnapshot } from "../../shared/types";
import { locale } from "../../shared/i18n";

describe("tool store", () => {
  let bridge: MockBridge;
  let answers: ReturnType<typeof deferred<CliSnapshot>>[];
  let reports: [string, string][];
  const make = () => createToolStore((text, kind) => reports.push([kind, text]));

  beforeEach(() => {
    locale.value = "en";
    answers = [];
    reports = [];
    bridge = installMockBridge({
      cli_snapshot: () => {
        const d = deferred<CliSnapshot>();
        answers.push(d);
        return d.promise;
      },
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    locale.value = "zh";
  });

  async function started(snap: CliSnapshot) {
    const store = make();
    const s = store.start();
    answers[0].resolve(snap);
    await s;
    return store;
  }

  it("subscribes before the first fetch and takes the snapshot", async () => {
    const store = make();
    const s = store.start();
    // an event during the first fetch is heard
    bridge.fire("cli-action-log", { key: "gh", kind: "update", text: "", running: true, ok: null });
    answers[0].resolve(snapshot(3, [toolRow("gh"), outdated("rg")], { scanning: true, running_actions: { gh: "update" } }));
    await s;
    expect(store.loaded.value).toBe(true);
    expect(store.tools.value.map((r) => r.tool.key)).toEqual(["gh", "rg"]);
    expect(store.scanning.value).toBe(true);
    expect(store.updatableCount.value).toBe(1);
    expect(store.busyOf("gh")).toBe("updating");
    expect(store.logs.value.gh).toEqual({ kind: "update", running: true, ok: null, text: "" });
  });

  it("takes an absent running_actions and project_tools as empty", async () => {
    const store = await started({ tools: [toolRow("gh")], seq: 1, scanning: false });
    expect(store.runningActions.value).toEqual({});
    expect(store.toolsOfProject("p")).toEqual([]);
  });

  it("drops a snapshot older than the last seen, fetches nothing for an equal seq, and refetches after lost events", async () => {
    const store = await started(snapshot(5, [toolRow("gh")]));
    bridge.fire("cli-event", { seq: 5 });
    expect(answers).toHaveLength(1); // equal seq: nothing
    // events 6..8 were lost; 9 still carries a higher seq
    bridge.fire("cli-event", { seq: 9 });
    expect(answers).toHaveLength(2);
    answers[1].resolve(snapshot(9, [toolRow("gh"), toolRow("new")]));
    await flush();
    expect(store.tools.value).toHaveLength(2);
    // a late answer with an older seq changes nothing
    const late = store.refresh();
    answers[2].resolve(snapshot(7, []));
    await late;
    expect(store.tools.value).toHaveLength(2);
  });

  it("a failed refresh after an event is silent and keeps the list", async () => {
    const store = await started(snapshot(1, [toolRow("gh")]));
    bridge.fire("cli-event", { seq: 2 });
    answers[1].reject({ code: "internal", detail: "x" });
    await flush();
    expect(store.tools.value).toHaveLength(1);
    expect(reports).toEqual([]);
  });

  it("streams action output: a new run, appended chunks, the end, and only the last 65,536 characters", async () => {
    const store = await started(snapshot(1, [toolRow("gh")]));
    const log = (e: object) => bridge.fire("cli-action-log", { key: "gh", kind: "update", text: "", running: true, ok: null, ...e });
    log({ text: "old run" });
    log({}); // a new run starts empty
    log({ text: "==> Upgrading gh\n" });
    log({ text: "done\n" });
    expect(store.logs.value.gh).toEqual({ kind: "update", running: true, ok: null, text: "==> Upgrading gh\ndone\n" });
    log({ text: "", running: false, ok: true });
    expect(store.logs.value.gh).toMatchObject({ running: false, ok: true });
    // a chunk for a key without a log creates it with the event's kind
    bridge.fire("cli-action-log", { key: "rg", kind: "uninstall", text: "x".repeat(kLogKeep) + "tail", running: true, ok: null });
    expect(store.logs.value.rg.kind).toBe("uninstall");
    expect(store.logs.value.rg.text).toHaveLength(kLogKeep);
    expect(store.logs.value.rg.text.endsWith("xtail")).toBe(true);
    // the log of a tool that left the catalog is forgotten
    bridge.fire("cli-event", { seq: 2 });
    answers[1].resolve(snapshot(2, [toolRow("gh")]));
    await flush();
    expect(Object.keys(store.logs.value)).toEqual(["gh"]);
    store.dismissLog("gh");
    expect(store.logs.value).toEqual({});
  });

  it("never cuts a surrogate pair when it keeps the tail", () => {
    expect(keepTail("a😀b", 3)).toBe("😀b");
    expect(keepTail("a😀b", 2)).toBe("b");
  });

  it("keeps a stored log on opening a detail only while it runs or after it failed", async () => {
    const stored: Record<string, unknown> = {
      ok: { kind: "update", running: false, ok: true, text: "fine", updated_at_ms: 1 },
      bad: { kind: "uninstall", running: false, ok: false, text: "Error: busy", updated_at_ms: 1 },
      run: { kind: "update", running: true, ok: null, text: "…", updated_at_ms: 1 },
    };
    bridge.handlers.cli_action_log = ({ key }) => stored[key as string] ?? null;
    const store = await started(snapshot(1, [toolRow("ok"), toolRow("bad"), toolRow("run"), toolRow("none")]));
    for (const k of ["ok", "bad", "run", "none"]) await store.loadLog(k);
    expect(Object.keys(store.logs.value).sort()).toEqual(["bad", "run"]);
    await store.loadLog("bad"); // the page has one: not fetched again
    expect(bridge.callsOf("cli_action_log")).toHaveLength(4);
  });

  it("rescan marks scanning at once and clears it when the command fails", async () => {
    const store = await started(snapshot(1, []));
    bridge.handlers.cli_rescan = () => Promise.reject("Command cli_rescan not found");
    const r = store.rescan();
    expect(store.scanning.value).toBe(true);
    await r;
    expect(store.scanning.value).toBe(false);
  });

  describe("check of all tools", () => {
    it("ends with the next snapshot, or after 20 s at the latest", async () => {
      vi.useFakeTimers();
      bridge.handlers.cli_check_updates = () => null;
      const store = await started(snapshot(1, [toolRow("gh")]));
      await store.checkAll();
      expect(bridge.callsOf("cli_check_updates")).toEqual([{}]);
      expect(store.checking.value).toBe(true);
      bridge.fire("cli-event", { seq: 2 });
      answers[1].resolve(snapshot(2, [toolRow("gh")]));
      await vi.advanceTimersByTimeAsync(0);
      expect(store.checking.value).toBe(false);

      await store.checkAll();
      await vi.advanceTimersByTimeAsync(19_999);
      expect(store.checking.value).toBe(true);
      await vi.advanceTimersByTimeAsync(1);
      expect(store.checking.value).toBe(false);
    });

    it("a failure ends it with the error toast", async () => {
      bridge.handlers.cli_check_updates = () => Promise.reject({ code: "internal", detail: "no network" });
      const store = await started(snapshot(1, []));
      await store.checkAll();
      expect(store.checking.value).toBe(false);
      expect(reports).toEqual([["error", "Update check failed: no network"]]);
    });
  });

  describe("check of one tool", () => {
    it("ends when a snapshot shows a new check time; a second check meanwhile is refused", async () => {
      bridge.handlers.cli_check_updates = () => null;
      const store = await started(snapshot(1, [toolRow("gh", {}, { checked_at_ms: 10 }), toolRow("rg")]));
      await store.checkTool("gh");
      expect(store.busyOf("gh")).toBe("checking");
      await store.checkTool("rg");
      expect(bridge.callsOf("cli_check_updates")).toEqual([{ key: "gh" }]);
      bridge.fire("cli-event", { seq: 2 });
      answers[1].resolve(snapshot(2, [toolRow("gh", {}, { checked_at_ms: 10 }), toolRow("rg")]));
      await flush();
      expect(store.busyOf("gh")).toBe("checking"); // unrelated change
      bridge.fire("cli-event", { seq: 3 });
      answers[2].resolve(snapshot(3, [toolRow("gh", {}, { checked_at_ms: 99 }), toolRow("rg")]));
      await flush();
      expect(store.busyOf("gh")).toBe(null);
      expect(reports).toEqual([]);
    });

    it("runs out after 15 s with the error toast, but silently when a saved address started it", async () => {
      vi.useFakeTimers();
      bridge.handlers.cli_check_updates = () => null;
      bridge.handlers.cli_set_user = () => null;
      const store = await started(snapshot(1, [toolRow("gh"), toolRow("x", {}, { source: "standalone", package: undefined })]));
      await store.checkTool("gh");
      // saving an address while the check runs queues its check behind it
      const saved = store.saveRepo("x", " github.com/a/x ", () => true);
      await vi.advanceTimersByTimeAsync(0);
      answers[1].resolve(snapshot(1, [toolRow("gh"), toolRow("x", { repo_url: "github.com/a/x" })]));
      await saved;
      expect(bridge.callsOf("cli_set_user")).toEqual([{ key: "x", patch: { repo_url: "github.com/a/x" } }]);
      await vi.advanceTimersByTimeAsync(15_000);
      expect(reports).toEqual([["error", "Update check failed"]]);
      expect(store.busyOf("x")).toBe("checking");
      expect(bridge.callsOf("cli_check_updates")).toEqual([{ key: "gh" }, { key: "x" }]);
      await vi.advanceTimersByTimeAsync(15_000);
      expect(store.busyOf("x")).toBe(null);
      expect(reports).toHaveLength(1);
    });

    it("refuses an address without a host and saves nothing", async () => {
      bridge.handlers.cli_set_user = () => null;
      const store = await started(snapshot(1, [toolRow("x")]));
      const { isRepoAddress } = await import("../tools_logic");
      expect(await store.saveRepo("x", "owner/repo", isRepoAddress)).toBe(false);
      expect(reports).toEqual([["error", "Not a repository address"]]);
      expect(bridge.callsOf("cli_set_user")).toEqual([]);
    });

    it.each([
      ["v1.2.3\n", "info", "Check result: v1.2.3"],
      ["  \n", "info", "The command printed nothing"],
    ])("a user check command printing %j", async (out, kind, text) => {
      bridge.handlers.cli_run_user_command = () => out;
      const store = await started(snapshot(1, [toolRow("x", { checkable: false, check_cmd: "x --version", status: null })]));
      await store.checkTool("x");
      expect(bridge.callsOf("cli_run_user_command")).toEqual([{ key: "x", kind: "check" }]);
      expect(reports).toEqual([[kind, text]]);
      expect(store.busyOf("x")).toBe(null);
    });
  });

  it("updates through the package manager or the user's command; a failure is a toast with the formatted error", async () => {
    const done = deferred<null>();
    bridge.handlers.cli_run_action = () => done.promise;
    bridge.handlers.cli_run_user_command = () => Promise.reject({ code: "command_exit_code", detail: "exit 2" });
    const store = await started(snapshot(1, [outdated("gh"), toolRow("x", { update_cmd: "x up" })]));
    const first = store.act("gh", "update");
    expect(store.busyOf("gh")).toBe("updating");
    expect(store.actionRunning("gh")).toBe(true);
    done.resolve(null);
    expect(await first).toBe(true);
    expect(store.busyOf("gh")).toBe(null);
    expect(await store.act("x", "update")).toBe(false);
    expect(bridge.callsOf("cli_run_action")).toEqual([{ key: "gh", action: "update" }]);
    expect(bridge.callsOf("cli_run_user_command")).toEqual([{ key: "x", kind: "update" }]);
    expect(reports).toEqual([["error", "Command failed (exit 2)"]]);
  });

  it("a removal shows the removing state", async () => {
    const done = deferred<null>();
    bridge.handlers.cli_run_action = () => done.promise;
    const store = await started(snapshot(1, [toolRow("x")]));
    const r = store.act("x", "remove");
    expect(store.busyOf("x")).toBe("removing");
    done.resolve(null);
    await r;
  });

  describe("update all", () => {
    it("updates one after another in order, reads each new version, and keeps successes on retry", async () => {
      const versions: Record<string, string> = { a: "1.0.0", b: "1.0.0", c: "1.0.0" };
      const gates: Record<string, ReturnType<typeof deferred<null>>> = {};
      bridge.handlers.cli_run_action = ({ key }) => {
        gates[key as string] = deferred<null>();
        return gates[key as string].promise;
      };
      let seq = 1;
      const rows = () => ["a", "b", "c"].map((k) => (versions[k] === "1.1.0" ? toolRow(k, {}, { version: "1.1.0" }) : outdated(k, { version: versions[k] })));
      bridge.handlers.cli_snapshot = () => snapshot(++seq, rows());
      const store = make();
      await store.start();

      const run = store.runUpdateAll(["a", "b", "c"].map((k) => ({ key: k, name: k.toUpperCase(), version: "1.0.0" })));
      expect(store.updateAll.value).toMatchObject({ phase: "running", name: "A", i: 1, n: 3 });
      // every tool of the run shows as updating, one command at a time
      expect(["a", "b", "c"].map(store.busyOf)).toEqual(["updating", "updating", "updating"]);
      expect(bridge.callsOf("cli_run_action")).toEqual([{ key: "a", action: "update" }]);
      versions.a = "1.1.0";
      gates.a.resolve(null);
      await flush();
      await flush();
      expect(store.updateAll.value).toMatchObject({ phase: "running", name: "B", i: 2 });
      expect(store.busyOf("a")).toBe(null);
      gates.b.reject({ code: "command_exit_code", detail: "exit 1" });
      await flush();
      versions.c = "1.1.0";
      gates.c.resolve(null);
      await run;
      expect(bridge.callsOf("cli_run_action").map((c) => c.key)).toEqual(["a", "b", "c"]);
      expect(store.updateAll.value).toEqual({
        phase: "done",
        keys: ["a", "b", "c"],
        results: [
          { key: "a", name: "A", from: "1.0.0", to: "1.1.0", ok: true },
          { key: "b", name: "B", from: "1.0.0", to: null, ok: false, reason: "Command failed (exit 1)" },
          { key: "c", name: "C", from: "1.0.0", to: "1.1.0", ok: true },
        ],
      });
      expect(reports).toEqual([]); // the bar reports, not toasts

      const retry = store.retryFailed();
      expect(bridge.callsOf("cli_run_action").map((c) => c.key)).toEqual(["a", "b", "c", "b"]);
      versions.b = "1.1.0";
      gates.b.resolve(null);
      await retry;
      const final = store.updateAll.value;
      expect(final.phase === "done" && final.results.map((r) => [r.key, r.ok, r.to])).toEqual([
        ["a", true, "1.1.0"],
        ["c", true, "1.1.0"],
        ["b", true, "1.1.0"],
      ]);
      store.closeUpdateAll();
      expect(store.updateAll.value).toEqual({ phase: "idle" });
    });

    it("a second start while one runs is ignored", async () => {
      const gate = deferred<null>();
      bridge.handlers.cli_run_action = () => gate.promise;
      const store = await started(snapshot(1, [outdated("a"), outdated("b")]));
      const run = store.runUpdateAll([{ key: "a", name: "a", version: "1.0.0" }]);
      await store.runUpdateAll([{ key: "b", name: "b", version: "1.0.0" }]);
      expect(bridge.callsOf("cli_run_action")).toEqual([{ key: "a", action: "update" }]);
      gate.resolve(null);
      answers.forEach((a) => a.resolve(snapshot(2, [])));
      await flush();
      answers.at(-1)?.resolve(snapshot(2, []));
      await run;
    });
  });
});
