import { describe, expect, it } from "vitest";
import {
  afterDeletion,
  arrowSelect,
  batchTargets,
  clickSelect,
  contextMenuEntries,
  emptySelection,
  isBooting,
  selectAll,
  sidebarGroups,
  toggleRunPlan,
  visibleProjects,
  type MenuEntry,
} from "./view";
import { project } from "../test/fixtures";

const list = [
  project("web", "running", { name: "Web App", tags: ["front", "team"], stacks: [{ name: "Node.js" }] }),
  project("api", "error", { name: "API", command: "cargo run", tags: ["back"], stacks: [{ name: "Rust" }, { name: "Rust", version: "1" }] }),
  project("docs", "stopped", { name: "Docs", path: "/srv/site", tags: ["front"] }),
];
const ids = (ps: { config: { id: string } }[]) => ps.map((p) => p.config.id);

describe("visible projects", () => {
  it.each([
    ["all", { group: "all" } as const, false, "", ["web", "api", "docs"]],
    ["tag", { group: "tag", value: "front" } as const, false, "", ["web", "docs"]],
    ["stack", { group: "stack", value: "Rust" } as const, false, "", ["api"]],
    ["errors only", { group: "all" } as const, true, "", ["api"]],
    ["search by name, trimmed and any case", { group: "all" } as const, false, "  WEB ", ["web"]],
    ["search by command", { group: "all" } as const, false, "cargo", ["api"]],
    ["search by path", { group: "all" } as const, false, "/srv", ["docs"]],
    ["search by tag", { group: "all" } as const, false, "tea", ["web"]],
    ["tag and search", { group: "tag", value: "front" } as const, false, "docs", ["docs"]],
  ])("%s", (_, filter, errorsOnly, search, want) => {
    expect(ids(visibleProjects(list, filter, errorsOnly, search))).toEqual(want);
  });

  it("groups tags and stacks with counts, a stack counted once per project", () => {
    const g = sidebarGroups(list, "en");
    expect(g.tags).toEqual([
      { name: "back", count: 1 },
      { name: "front", count: 2 },
      { name: "team", count: 1 },
    ]);
    expect(g.stacks).toEqual([
      { name: "Node.js", count: 1 },
      { name: "Rust", count: 1 },
    ]);
  });
});

describe("selection", () => {
  const order = ["a", "b", "c", "d", "e"];

  it("toggles with Cmd/Ctrl, selects ranges with Shift, opens on a plain click", () => {
    let sel = clickSelect(emptySelection, order, "b", { toggle: true, range: false });
    expect(sel).toEqual({ ids: ["b"], anchor: "b", focused: "b" });
    sel = clickSelect(sel as never, order, "d", { toggle: false, range: true });
    expect(sel).toEqual({ ids: ["b", "c", "d"], anchor: "d", focused: "d" });
    sel = clickSelect(sel as never, order, "a", { toggle: false, range: true });
    expect((sel as { ids: string[] }).ids).toEqual(["a", "b", "c", "d"]);
    sel = clickSelect(sel as never, order, "c", { toggle: true, range: false });
    expect((sel as { ids: string[] }).ids).toEqual(["a", "b", "d"]);
    expect(clickSelect(emptySelection, order, "e", { toggle: false, range: true })).toMatchObject({ ids: ["e"] });
    expect(clickSelect(emptySelection, order, "c", { toggle: false, range: false })).toBe("open");
  });

  it("moves with arrows by one or by the column count, clamped; the list ignores Left/Right", () => {
    const at = (id: string) => ({ ids: [id], anchor: id, focused: id });
    expect(arrowSelect(at("a"), order, "ArrowRight", 3, false).ids).toEqual(["b"]);
    expect(arrowSelect(at("a"), order, "ArrowDown", 3, false).ids).toEqual(["d"]);
    expect(arrowSelect(at("d"), order, "ArrowDown", 3, false).ids).toEqual(["e"]);
    expect(arrowSelect(at("b"), order, "ArrowUp", 3, false).ids).toEqual(["a"]);
    expect(arrowSelect(at("a"), order, "ArrowDown", 0, false).ids).toEqual(["d"]);
    expect(arrowSelect(at("b"), order, "ArrowDown", 3, true).ids).toEqual(["c"]);
    expect(arrowSelect(at("b"), order, "ArrowRight", 3, true)).toEqual(at("b"));
    expect(arrowSelect(emptySelection, order, "ArrowRight", 3, false).ids).toEqual(["a"]);
    expect(selectAll(order)).toEqual({ ids: order, anchor: "a", focused: "a" });
  });

  it.each([
    ["the next one still shown", ["b", "c"], "c", "d"],
    ["the next one, also when the focus was on the first deleted", ["b", "c"], "b", "d"],
    ["the previous one at the end", ["d", "e"], "e", "c"],
    ["the focused one when it stays (a failed removal)", ["b"], "d", "d"],
    ["none when nothing is left", order, "c", null],
  ])("after a deletion the focus goes to %s, the selection is cleared", (_, deleted, from, focused) => {
    const after = order.filter((id) => !deleted.includes(id));
    expect(afterDeletion(order, after, from)).toEqual({ ids: [], anchor: null, focused });
  });
});

describe("start and stop targets", () => {
  it("Space over a running and a stopped project stops the running one only", () => {
    expect(toggleRunPlan([project("r", "running"), project("s", "stopped")])).toEqual({ verb: "stop", ids: ["r"] });
    expect(toggleRunPlan([project("x", "error"), project("s", "stopped")])).toEqual({ verb: "start", ids: ["x", "s"] });
  });

  it("batches take stopped/error to start and running/starting to stop", () => {
    const all = [project("a", "running"), project("b", "starting"), project("c", "stopped"), project("d", "error")];
    expect(ids(batchTargets(all, "start"))).toEqual(["c", "d"]);
    expect(ids(batchTargets(all, "stop"))).toEqual(["a", "b"]);
  });

  it("a service running for less than 3 s looks like it is starting", () => {
    const p = project("a", "running", {}, { started_at_ms: 10_000 });
    expect(isBooting(p, 12_999)).toBe(true);
    expect(isBooting(p, 13_000)).toBe(false);
    expect(isBooting(project("b", "running"), 0)).toBe(false);
  });
});

describe("context menu", () => {
  const labels = (es: MenuEntry[]) => es.map((e) => (e === "separator" ? "-" : e.disabled ? `(${e.id})` : e.id));
  const tr = (k: string) => k;

  it("for several projects offers start/stop as they apply, delete and copy", () => {
    expect(labels(contextMenuEntries([project("a", "running"), project("b", "starting")], tr))).toEqual(["stop", "-", "delete", "-", "copy"]);
    expect(labels(contextMenuEntries([project("a", "running"), project("b", "stopped")], tr))).toEqual(["start", "stop", "-", "delete", "-", "copy"]);
  });

  it("for one project disables open without a URL", () => {
    expect(labels(contextMenuEntries([project("a", "stopped")], tr))).toEqual([
      "start", "restart", "(open)", "logs", "terminal", "reveal", "-", "edit", "copy", "-", "delete",
    ]);
    expect(labels(contextMenuEntries([project("a", "running", { url: "http://x" })], tr))[0]).toBe("stop");
  });
});
