// The main window's frame: title bar, sidebar, content, footer, and the window's keyboard.
import { useEffect, useRef } from "preact/hooks";
import { t } from "../../shared/i18n";
import { PopupMenu } from "../../shared/PopupMenu";
import { kTemplates } from "../dialog_logic";
import { AddProjectDialog } from "./AddProjectDialog";
import { CliAttrFixSheet } from "./CliAttrFixSheet";
import { CliToolsPane, toolFilterName, toolFooterText, ToolSidebar } from "./CliToolsPane";
import { useApp } from "./context";
import { isTabKey, modalOpen } from "./Modal";
import { logSearchRequest, ServiceDetail } from "./ServiceDetail";
import { ProjectSidebar } from "./ProjectSidebar";
import { ProjectsView } from "./ProjectsView";
import { SubprojectPicker } from "./SubprojectPicker";
import { openFolder, TitleBar } from "./TitleBar";
import { ToastHost } from "./ToastHost";
import { ToolDetail } from "./ToolDetail";

const isTextField = (target: EventTarget | null) =>
  target instanceof HTMLElement && !!target.closest("input, textarea, select, [contenteditable]");

export function App() {
  const app = useApp();
  const searchRef = useRef<HTMLInputElement>(null);
  const lastFocus = useRef<HTMLElement | null>(null);
  const projects = app.projects.snapshots.value;
  const visible = app.visible.value;
  const detail = app.detail.value;
  const inProjects = app.domain.value === "projects";
  const toolDetail = app.toolDetail.value;
  const sidebarVisible = app.sidebarShown.value && !detail && !toolDetail;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = e.metaKey || e.ctrlKey;
      const dialogOpen = modalOpen();
      if (e.key === "Escape" && !dialogOpen && (app.detail.value || app.toolDetail.value)) {
        app.showDetail(null);
        app.showToolDetail(null);
        return;
      }
      if (isTabKey(e) && !mod && !e.altKey && !dialogOpen) {
        const regions = [...document.querySelectorAll<HTMLElement>("[data-region]")];
        if (regions.length === 0) return;
        const current = regions.findIndex((r) => r.contains(document.activeElement));
        const next = (current + (e.shiftKey ? regions.length - 1 : 1) + (current < 0 && e.shiftKey ? 1 : 0)) % regions.length;
        e.preventDefault();
        regions[next].focus();
        return;
      }
      if (!mod || e.altKey) return;
      const k = e.key.toLowerCase();
      if (k === "f") {
        e.preventDefault();
        // In a detail the search is the log search, on the Logs tab.
        const open = app.detail.value;
        if (open && !dialogOpen) {
          app.showDetail({ id: open.id, tab: "logs" });
          logSearchRequest.value = true;
        } else {
          searchRef.current?.focus();
        }
      } else if (dialogOpen) {
        return;
      } else if (k === "a" && !e.shiftKey) {
        // In a text field the key selects the field's text; elsewhere it selects every shown
        // project or tool. With nothing focused, the gallery or list takes the focus first (its
        // focus selects one item, which select-all then widens), so Space, Delete and the arrows
        // act on the selection.
        if (isTextField(e.target)) return;
        if (document.activeElement === document.body) document.querySelector<HTMLElement>('[role="listbox"][data-region="content"]')?.focus();
        if (app.selectAllShown()) e.preventDefault();
      } else if (k === "n" && !e.shiftKey) {
        e.preventDefault();
        app.openBlank();
      } else if (k === "o" && !e.shiftKey) {
        e.preventDefault();
        void openFolder(app);
      } else if ((k === "p" || k === "t") && !e.shiftKey) {
        e.preventDefault();
        app.setDomain(k === "p" ? "projects" : "tools");
      } else if (k === "1" || k === "2") {
        e.preventDefault();
        app.setViewForm(k === "1" ? "card" : "list");
      } else if (k === ",") {
        e.preventDefault();
        app.openSettingsWindow();
      }
    };
    const onFocusIn = (e: FocusEvent) => (lastFocus.current = e.target as HTMLElement);
    const onWindowFocus = () => {
      if (document.activeElement && document.activeElement !== document.body) return;
      if (lastFocus.current?.isConnected) lastFocus.current.focus();
      else if (!app.detail.value && !app.toolDetail.value && !modalOpen()) document.querySelector<HTMLElement>('[data-region="content"]')?.focus();
    };
    // A pointer press outside the search field takes the focus away from it.
    const onPointerDown = (e: PointerEvent) => {
      if (document.activeElement === searchRef.current && e.target !== searchRef.current) searchRef.current?.blur();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("focusin", onFocusIn);
    window.addEventListener("focus", onWindowFocus);
    window.addEventListener("pointerdown", onPointerDown, true);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("focusin", onFocusIn);
      window.removeEventListener("focus", onWindowFocus);
      window.removeEventListener("pointerdown", onPointerDown, true);
    };
  }, []);

  let content;
  if (!inProjects) {
    content = toolDetail ? <ToolDetail toolKey={toolDetail} /> : <CliToolsPane />;
  } else if (detail) {
    content = <ServiceDetail id={detail.id} tab={detail.tab} />;
  } else if (app.projects.loaded.value && projects.length === 0) {
    content = (
      <div class="zv-empty" data-region="content" tabIndex={-1} data-testid="empty-state">
        <h2>{t("app.emptyTitle")}</h2>
        <button type="button" class="zv-primary" onClick={() => app.openBlank()}>{t("app.addProject")}</button>
        <div class="zv-muted">{t("app.templates")}</div>
        <div class="zv-presets">
          {kTemplates.map((c) => (
            <button type="button" class="zv-chip zv-mono" onClick={() => app.openBlank(c)}>{c}</button>
          ))}
        </div>
      </div>
    );
  } else if (visible.length === 0 && projects.length > 0) {
    content = (
      <div class="zv-empty" data-region="content" tabIndex={-1} data-testid="no-match">
        <div>{t("app.noMatch", { query: app.search.value.trim() })}</div>
        <button type="button" onClick={() => ((app.search.value = ""), (app.errorsOnly.value = false), app.chooseFilter({ group: "all" }))}>
          {t("app.clearSearch")}
        </button>
      </div>
    );
  } else {
    content = <ProjectsView />;
  }

  const filter = app.filter.value;
  const filterName = app.errorsOnly.value
    ? t("list.errorsOnlyHint")
    : filter.group === "tag"
      ? `#${filter.value}`
      : filter.group === "stack"
        ? filter.value
        : t("title.allProjects");
  const selected = app.selection.value.ids.length;

  return (
    <div class="zv-app" onContextMenu={(e) => {
      const el = e.target as HTMLElement;
      if (!el.closest("input, textarea, [contenteditable]")) e.preventDefault();
    }}>
      <TitleBar searchRef={searchRef} />
      <div class="zv-body">
        {sidebarVisible && inProjects && <ProjectSidebar />}
        {sidebarVisible && !inProjects && <ToolSidebar />}
        <main class="zv-content">{content}</main>
      </div>
      <footer class="zv-footer" data-testid="footer">
        {inProjects && (
          <>
            <span>{selected > 1 ? t("status.selected", { n: selected }) : t("title.count", { n: projects.length, m: app.projects.runningCount.value })}</span>
            {app.errorCount.value > 0 && (
              <>
                <span> · </span>
                <button type="button" class={`zv-link${app.errorsOnly.value ? " is-on" : ""}`} onClick={() => (app.errorsOnly.value = !app.errorsOnly.value)}>
                  {t("title.errorCount", { n: app.errorCount.value })}
                </button>
                {app.errorsOnly.value && (
                  <>
                    <span> · </span>
                    <button type="button" class="zv-link" onClick={() => (app.errorsOnly.value = false)}>{t("list.showAll")}</button>
                  </>
                )}
              </>
            )}
          </>
        )}
        {!inProjects && <span>{toolFooterText(app)}</span>}
        <span class="zv-sr-only" aria-live="polite">
          {inProjects ? `${filterName} · ${visible.length}` : `${toolFilterName(app)} · ${app.visibleToolRows.value.length}`}
        </span>
      </footer>
      <ToastHost />
      {app.dialog.value && <AddProjectDialog key={app.dialog.value.mode + (app.dialog.value.editId ?? "")} state={app.dialog.value} />}
      {app.picker.value && <SubprojectPicker candidates={app.picker.value} />}
      {app.attrSheet.value && <CliAttrFixSheet key={app.attrSheet.value} toolKey={app.attrSheet.value} />}
      {app.menu.value && (
        <PopupMenu
          x={app.menu.value.x}
          y={app.menu.value.y}
          entries={app.menu.value.entries}
          opener={app.menu.value.opener}
          onChoose={app.menu.value.choose}
          onClose={() => (app.menu.value = null)}
        />
      )}
      {app.dragging.value && (
        <div class="zv-drop-veil" data-testid="drop-veil">
          <div>{t("app.dropHint")}</div>
        </div>
      )}
    </div>
  );
}
