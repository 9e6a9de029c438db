import { beforeEach, describe, expect, it } from "vitest";
import { createProjectStore } from "./projects";
import { deferred, flush, installMockBridge, type MockBridge } from "../../test/mock_bridge";
import { project } from "../../test/fixtures";
import type { ProjectView } from "../../shared/types";

describe("project store", () => {
  let bridge: MockBridge;
  let answers: ReturnType<typeof deferred<ProjectView[]>>[];

  beforeEach(() => {
    answers = [];
    bridge = installMockBridge({
      list_projects: () => {
        const d = deferred<ProjectView[]>();
        answers.push(d);
        return d.promise;
      },
    });
  });

  it("fetches once at start and shares an in-flight refresh", async () => {
    const store = createProjectStore();
    const started = store.start();
    const again = store.refresh();
    expect(answers).toHaveLength(1);
    answers[0].resolve([project("a")]);
    await flush();
    // the second request came while the first was in flight: one more fetch
    expect(answers).toHaveLength(2);
    answers[1].resolve([project("a"), project("b")]);
    await Promise.all([started, again]);
    expect(store.snapshots.value.map((p) => p.config.id)).toEqual(["a", "b"]);
    expect(store.loaded.value).toBe(true);
  });

  it("an event for an unknown project refreshes, and a second event during it fetches again", async () => {
    const store = createProjectStore();
    const started = store.start();
    answers[0].resolve([project("a")]);
    await started;

    bridge.fire("service-event", { project_id: "new", state: { status: "starting", seq: 5 } });
    expect(answers).toHaveLength(2);
    bridge.fire("service-event", { project_id: "a", state: { status: "running", seq: 9 } });
    answers[1].resolve([project("a"), project("new")]); // stale: an event arrived meanwhile
    await flush();
    expect(answers).toHaveLength(3);
    expect(store.snapshots.value.map((p) => p.config.id)).toEqual(["a"]);
    answers[2].resolve([project("a", "running", {}, { seq: 9 }), project("new", "starting", {}, { seq: 5 })]);
    await flush();
    expect(store.snapshots.value.map((p) => p.config.id)).toEqual(["a", "new"]);
    expect(store.runningCount.value).toBe(2);
  });

  it("keeps a status only when the event's seq is newer", async () => {
    const store = createProjectStore();
    const started = store.start();
    answers[0].resolve([project("a", "stopped", {}, { seq: 4 })]);
    await started;
    for (const [status, seq] of [["running", 4], ["error", 3], ["running", 5], ["stopped", 5]] as const) {
      bridge.fire("service-event", { project_id: "a", state: { status, seq } });
    }
    expect(store.snapshots.value[0].state).toEqual({ status: "running", seq: 5 });
    expect(answers).toHaveLength(1);
  });

  it("a learned URL sets url and url_auto; null clears the url", async () => {
    const store = createProjectStore();
    const started = store.start();
    answers[0].resolve([project("a")]);
    await started;
    bridge.fire("service-config", { project_id: "a", url: "http://localhost:5173" });
    expect(store.snapshots.value[0].config).toMatchObject({ url: "http://localhost:5173", url_auto: true });
    bridge.fire("service-config", { project_id: "a", url: null });
    expect(store.snapshots.value[0].config.url).toBeUndefined();
    bridge.fire("service-config", { project_id: "ghost", url: "http://x" });
    expect(answers).toHaveLength(1);
  });

  it("a failed refresh leaves the list; projects-changed refreshes", async () => {
    const store = createProjectStore();
    const started = store.start();
    answers[0].resolve([project("a")]);
    await started;
    bridge.fire("projects-changed", null);
    answers[1].reject({ code: "internal", detail: "x" });
    await flush();
    expect(store.snapshots.value.map((p) => p.config.id)).toEqual(["a"]);
  });

  it("add hands back the new id after refreshing; remove drops the project at once", async () => {
    bridge.handlers.add_project = () => "f00d";
    bridge.handlers.remove_project = () => null;
    const store = createProjectStore();
    const started = store.start();
    answers[0].resolve([project("a")]);
    await started;
    const adding = store.add({ name: "n", path: "/p", command: "c", env: {}, restart: "never" });
    await flush();
    answers[1].resolve([project("a"), project("f00d")]);
    expect(await adding).toBe("f00d");
    expect(store.snapshots.value).toHaveLength(2);
    await store.remove("a");
    expect(answers).toHaveLength(2);
    expect(store.snapshots.value.map((p) => p.config.id)).toEqual(["f00d"]);
  });
});
