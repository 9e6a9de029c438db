// View logic of the Projects domain that does not touch the program: filters, the sidebar's
// groups, selection rules, and which projects a start/stop action takes.
import type { Locale } from "../shared/i18n";
import type { MenuEntry } from "../shared/PopupMenu";
import type { ProjectView } from "../shared/types";
import { isActive } from "./stores/projects";

export type { MenuEntry };

export type Filter = { group: "all" } | { group: "tag"; value: string } | { group: "stack"; value: string };

export function visibleProjects(
  list: ProjectView[],
  filter: Filter,
  errorsOnly: boolean,
  search: string,
): ProjectView[] {
  const q = search.trim().toLowerCase();
  return list.filter((p) => {
    const c = p.config;
    if (filter.group === "tag" && !(c.tags ?? []).includes(filter.value)) return false;
    if (filter.group === "stack" && !(c.stacks ?? []).some((s) => s.name === filter.value)) return false;
    if (errorsOnly && p.state.status !== "error") return false;
    if (!q) return true;
    return (
      c.name.toLowerCase().includes(q) ||
      c.command.toLowerCase().includes(q) ||
      c.path.toLowerCase().includes(q) ||
      (c.tags ?? []).some((tag) => tag.toLowerCase().includes(q))
    );
  });
}

export interface GroupItem {
  name: string;
  count: number;
}

export function sidebarGroups(list: ProjectView[], lang: Locale): { tags: GroupItem[]; stacks: GroupItem[] } {
  const tags = new Map<string, number>();
  const stacks = new Map<string, number>();
  for (const p of list) {
    for (const tag of new Set(p.config.tags ?? [])) tags.set(tag, (tags.get(tag) ?? 0) + 1);
    for (const name of new Set((p.config.stacks ?? []).map((s) => s.name))) stacks.set(name, (stacks.get(name) ?? 0) + 1);
  }
  const collator = new Intl.Collator(lang === "en" ? "en" : "zh-CN");
  const sorted = (m: Map<string, number>) =>
    [...m].map(([name, count]) => ({ name, count })).sort((a, b) => collator.compare(a.name, b.name));
  return { tags: sorted(tags), stacks: sorted(stacks) };
}

export interface Selection {
  ids: string[];
  anchor: string | null;
  focused: string | null;
}

export const emptySelection: Selection = { ids: [], anchor: null, focused: null };

// A click on a project: Cmd/Ctrl toggles, Shift selects a range from the anchor; a plain
// click answers "open".
export function clickSelect(
  sel: Selection,
  visibleIds: string[],
  id: string,
  mods: { toggle: boolean; range: boolean },
): Selection | "open" {
  if (mods.toggle) {
    const ids = sel.ids.includes(id) ? sel.ids.filter((x) => x !== id) : sel.ids.concat(id);
    return { ids, anchor: id, focused: id };
  }
  if (mods.range) {
    const anchor = sel.anchor !== null && visibleIds.includes(sel.anchor) ? sel.anchor : id;
    const a = visibleIds.indexOf(anchor);
    const b = visibleIds.indexOf(id);
    const [lo, hi] = a <= b ? [a, b] : [b, a];
    return { ids: visibleIds.slice(lo, hi + 1), anchor: id, focused: id };
  }
  return "open";
}

export function selectAll(visibleIds: string[]): Selection {
  return { ids: visibleIds.slice(), anchor: visibleIds[0] ?? null, focused: visibleIds[0] ?? null };
}

// Arrow keys select a single project; columns is the grid's column count (list form: 1,
// Left and Right do nothing there).
export function arrowSelect(
  sel: Selection,
  visibleIds: string[],
  key: "ArrowLeft" | "ArrowRight" | "ArrowUp" | "ArrowDown",
  columns: number,
  listForm: boolean,
): Selection {
  if (visibleIds.length === 0) return sel;
  if (listForm && (key === "ArrowLeft" || key === "ArrowRight")) return sel;
  const cols = listForm ? 1 : columns > 0 ? columns : 3;
  const from = sel.focused ?? sel.ids[sel.ids.length - 1] ?? null;
  let i = from === null ? -1 : visibleIds.indexOf(from);
  const step = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: cols, ArrowUp: -cols }[key];
  i = i < 0 ? (step > 0 ? 0 : visibleIds.length - 1) : i + step;
  i = Math.max(0, Math.min(visibleIds.length - 1, i));
  const id = visibleIds[i];
  return { ids: [id], anchor: id, focused: id };
}

// After a deletion: the selection is cleared, and the focus goes from the item that had it
// (`from`, in the order shown before) to the nearest one still shown: the next, else the
// previous; none when nothing is left.
export function afterDeletion(shownBefore: string[], shownAfter: string[], from: string): Selection {
  const i = shownBefore.indexOf(from);
  const left = (id: string) => shownAfter.includes(id);
  const next = left(from) ? from : (shownBefore.slice(i + 1).find(left) ?? shownBefore.slice(0, Math.max(i, 0)).reverse().find(left));
  return { ids: [], anchor: null, focused: next ?? null };
}

// Space over several projects: when any runs or starts, stop those; else start them all.
export function toggleRunPlan(targets: ProjectView[]): { verb: "start" | "stop"; ids: string[] } {
  const active = targets.filter((p) => isActive(p.state.status));
  if (active.length > 0) return { verb: "stop", ids: active.map((p) => p.config.id) };
  return { verb: "start", ids: targets.map((p) => p.config.id) };
}

export function batchTargets(list: ProjectView[], verb: "start" | "stop"): ProjectView[] {
  return list.filter((p) =>
    verb === "start" ? p.state.status === "stopped" || p.state.status === "error" : isActive(p.state.status),
  );
}

// Booting: a running service started less than 3 s ago still looks like it is starting.
export const kBootingMs = 3000;
export function isBooting(p: ProjectView, nowMs: number): boolean {
  return p.state.status === "running" && p.state.started_at_ms !== undefined && nowMs - p.state.started_at_ms < kBootingMs;
}


// The context menu of a project; `targets` is the selection when the clicked project is part
// of it, else the clicked project alone.
export function contextMenuEntries(targets: ProjectView[], tr: (key: string) => string): MenuEntry[] {
  if (targets.length > 1) {
    const out: MenuEntry[] = [];
    if (targets.some((p) => !isActive(p.state.status))) out.push({ id: "start", label: tr("common.start") });
    if (targets.some((p) => isActive(p.state.status))) out.push({ id: "stop", label: tr("common.stop") });
    out.push("separator", { id: "delete", label: tr("ctx.delete") }, "separator", { id: "copy", label: tr("ctx.copyPath") });
    return out;
  }
  const p = targets[0];
  const active = isActive(p.state.status);
  return [
    active ? { id: "stop", label: tr("common.stop") } : { id: "start", label: tr("common.start") },
    { id: "restart", label: tr("common.restart") },
    { id: "open", label: tr("ctx.openUrl"), disabled: !p.config.url },
    { id: "logs", label: tr("ctx.logs") },
    { id: "terminal", label: tr("common.openInTerminal") },
    { id: "reveal", label: tr("detail.tipReveal") },
    "separator",
    { id: "edit", label: tr("detail.tipEdit") },
    { id: "copy", label: tr("ctx.copyPath") },
    "separator",
    { id: "delete", label: tr("ctx.delete") },
  ];
}

// The menu of a right click on a project's detail.
export function detailMenuEntries(p: ProjectView, tr: (key: string) => string): MenuEntry[] {
  const running = p.state.status === "running";
  const out: MenuEntry[] = [];
  if (p.config.url && !p.config.no_ui) out.push({ id: "open", label: tr("ctx.openUrl"), disabled: !running });
  if (running) out.push({ id: "stop", label: tr("common.stop") }, { id: "restart", label: tr("common.restart") });
  else out.push({ id: "start", label: tr("common.start"), disabled: p.state.status === "starting" });
  out.push(
    { id: "logs", label: tr("ctx.logs") },
    "separator",
    { id: "terminal", label: tr("common.openInTerminal") },
    { id: "reveal", label: tr("detail.tipReveal") },
    "separator",
    { id: "edit", label: tr("detail.tipEdit") },
    "separator",
    { id: "delete", label: tr("ctx.delete") },
  );
  return out;
}
