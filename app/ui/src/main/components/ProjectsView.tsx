// The gallery and the list, with selection by pointer and keyboard and the context menu.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { t } from "../../shared/i18n";
import type { ProjectView } from "../../shared/types";
import { arrowSelect, clickSelect, contextMenuEntries, emptySelection, selectAll } from "../view";
import { useApp } from "./context";
import { ProjectCard } from "./ProjectCard";
import { ProjectListRow } from "./ProjectListRow";

const cmdKey = (e: KeyboardEvent | MouseEvent) => e.metaKey || e.ctrlKey;

export function ProjectsView() {
  const app = useApp();
  const grid = useRef<HTMLDivElement>(null);
  const [columns, setColumns] = useState(3);
  const list = app.visible.value;
  const ids = list.map((p) => p.config.id);
  const sel = app.selection.value;
  const listForm = app.viewForm.value === "list";

  useLayoutEffect(() => {
    const el = grid.current;
    if (!el || listForm) return;
    const measure = () => {
      const w = el.clientWidth;
      setColumns(w >= 720 ? 3 : w >= 460 ? 2 : 1);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [listForm]);

  const targetsOf = (p: ProjectView): ProjectView[] =>
    sel.ids.includes(p.config.id) ? list.filter((x) => sel.ids.includes(x.config.id)) : [p];

  const onItemClick = (p: ProjectView) => (e: MouseEvent) => {
    const r = clickSelect(sel, ids, p.config.id, { toggle: cmdKey(e), range: e.shiftKey });
    if (r === "open") app.showDetail({ id: p.config.id, tab: "info" });
    else app.selection.value = r;
  };

  const onContextMenu = (p: ProjectView) => (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    if (!sel.ids.includes(p.config.id)) app.selection.value = { ids: [p.config.id], anchor: p.config.id, focused: p.config.id };
    const targets = targetsOf(p);
    app.menu.value = {
      x: e.clientX,
      y: e.clientY,
      entries: contextMenuEntries(targets, (k) => t(k)),
      choose: (id) => void app.contextAction(id, p, targets),
    };
  };

  const focusItem = (id: string | null) => {
    if (!id) return;
    requestAnimationFrame(() => grid.current?.querySelector<HTMLElement>(`[data-id="${CSS.escape(id)}"]`)?.focus());
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if ((e.target as HTMLElement).closest("input, textarea, button")) return;
    const selected = list.filter((p) => sel.ids.includes(p.config.id));
    const focusedProject = list.find((p) => p.config.id === sel.focused);
    if (cmdKey(e) && e.key.toLowerCase() === "a") {
      e.preventDefault();
      app.selection.value = selectAll(ids);
    } else if (e.key.startsWith("Arrow")) {
      e.preventDefault();
      const next = arrowSelect(sel, ids, e.key as "ArrowUp", columns, listForm);
      app.selection.value = next;
      focusItem(next.focused);
    } else if (e.key === "Enter" && focusedProject) {
      e.preventDefault();
      app.showDetail({ id: focusedProject.config.id, tab: "info" });
    } else if (e.key === " ") {
      e.preventDefault();
      const targets = selected.length > 0 ? selected : focusedProject ? [focusedProject] : [];
      if (targets.length > 0) void app.toggleRun(targets);
    } else if (e.key === "Delete" || e.key === "Backspace") {
      e.preventDefault();
      const targets = selected.length > 0 ? selected : focusedProject ? [focusedProject] : [];
      void app.deleteTargets(targets);
    }
  };

  // Entering by keyboard with nothing selected selects the focused project or the first.
  const onFocus = (e: FocusEvent) => {
    if (e.target !== grid.current || sel.ids.length > 0 || ids.length === 0) return;
    const id = sel.focused && ids.includes(sel.focused) ? sel.focused : ids[0];
    app.selection.value = { ids: [id], anchor: id, focused: id };
  };

  const onBackgroundClick = (e: MouseEvent) => {
    if (e.target === e.currentTarget) app.selection.value = emptySelection;
  };

  const focusedId = sel.focused && ids.includes(sel.focused) ? sel.focused : ids[0];
  return (
    <div
      class={listForm ? "zv-list" : "zv-gallery"}
      ref={grid}
      role="listbox"
      aria-multiselectable="true"
      aria-label={t("list.ariaList")}
      tabIndex={0}
      data-region="content"
      data-testid={listForm ? "project-list" : "project-gallery"}
      style={listForm ? undefined : { gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
      onKeyDown={onKeyDown}
      onFocus={onFocus}
      onClick={onBackgroundClick}
    >
      {listForm && (
        <div class="zv-row zv-row-head" aria-hidden="true">
          <span />
          <span>{t("list.colName")}</span>
          <span>{t("list.colPath")}</span>
          <span>{t("list.colPort")}</span>
          <span>{t("list.colUptime")}</span>
          <span />
        </div>
      )}
      {list.map((p) => {
        const item = {
          p,
          selected: sel.ids.includes(p.config.id),
          focused: p.config.id === focusedId,
          onClick: onItemClick(p),
          onContextMenu: onContextMenu(p),
        };
        return listForm ? <ProjectListRow key={p.config.id} {...item} /> : <ProjectCard key={p.config.id} {...item} />;
      })}
    </div>
  );
}
