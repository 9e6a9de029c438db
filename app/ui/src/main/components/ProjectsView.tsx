// The gallery and the list, with selection by pointer and keyboard and the context menu.
import { t } from "../../shared/i18n";
import type { ProjectView } from "../../shared/types";
import { contextMenuEntries } from "../view";
import { useApp } from "./context";
import { ProjectCard } from "./ProjectCard";
import { ProjectListRow } from "./ProjectListRow";
import { useGrid } from "./useGrid";

export function ProjectsView() {
  const app = useApp();
  const list = app.visible.value;
  const listForm = app.viewForm.value === "list";
  const pick = (ids: string[]) => list.filter((p) => ids.includes(p.config.id));
  const { gridProps, onItemClick, selectForMenu, focusedId, sel } = useGrid({
    ids: list.map((p) => p.config.id),
    selection: app.selection,
    listForm,
    open: (id) => app.showDetail({ id, tab: "info" }),
    extraKey: (e, ids) => {
      if (e.key === " ") {
        if (ids.length > 0) void app.toggleRun(pick(ids));
        return true;
      }
      if (e.key === "Delete" || e.key === "Backspace") {
        void app.deleteTargets(pick(ids));
        return true;
      }
      return false;
    },
  });

  const onContextMenu = (p: ProjectView) => (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    selectForMenu(p.config.id);
    const targets = sel.ids.includes(p.config.id) ? pick(sel.ids) : [p];
    app.menu.value = {
      x: e.clientX,
      y: e.clientY,
      entries: contextMenuEntries(targets, (k) => t(k)),
      choose: (id) => void app.contextAction(id, p, targets),
      opener: e.currentTarget as HTMLElement,
    };
  };

  return (
    <div
      class={listForm ? "zv-list zv-project-grid" : "zv-gallery"}
      {...gridProps}
      aria-label={t("list.ariaList")}
      data-testid={listForm ? "project-list" : "project-gallery"}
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
          onClick: onItemClick(p.config.id),
          onContextMenu: onContextMenu(p),
        };
        return listForm ? <ProjectListRow key={p.config.id} {...item} /> : <ProjectCard key={p.config.id} {...item} />;
      })}
    </div>
  );
}
