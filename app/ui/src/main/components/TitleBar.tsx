import { t } from "../../shared/i18n";
import type { MenuEntry } from "../../shared/PopupMenu";
import { pickFolder } from "../../shared/shell";
import { detailMenuEntries } from "../tools_logic";
import { useApp } from "./context";

const isMac = typeof navigator !== "undefined" && /Mac/.test(navigator.platform);
export const accel = (key: string) => (isMac ? `⌘${key}` : `Ctrl+${key}`);

export function TitleBar(props: { searchRef: { current: HTMLInputElement | null } }) {
  const app = useApp();
  const projects = app.projects.snapshots.value;
  const inProjects = app.domain.value === "projects";
  const detail = app.detail.value;
  const batch = app.batchProgress.value;
  const toolKey = app.toolDetail.value;
  const toolRow = toolKey ? app.tools.byKey(toolKey) : undefined;
  const anyDetail = !!detail || !!toolKey;

  // Menus open 8 px left of and 8 px below the button's lower left corner.
  const openMenu = (e: MouseEvent, entries: MenuEntry[], choose: (id: string) => void) => {
    const button = e.currentTarget as HTMLElement;
    const r = button.getBoundingClientRect();
    app.menu.value = { x: r.left - 8, y: r.bottom + 8, entries, choose, opener: button };
  };

  const addMenu = (e: MouseEvent) =>
    openMenu(
      e,
      [
        { id: "blank", label: t("menu.createBlank"), accel: accel("N") },
        { id: "open", label: t("menu.createOpen"), accel: accel("O") },
      ],
      (id) => (id === "blank" ? app.openBlank() : void openFolder(app)),
    );

  const detailMenu = (e: MouseEvent) => {
    const p = detail && app.projects.byId(detail.id);
    if (!p) return;
    openMenu(
      e,
      [
        { id: "terminal", label: t("common.openInTerminal") },
        { id: "reveal", label: t("detail.tipReveal") },
        "separator",
        { id: "delete", label: t("detail.menuDelete") },
      ],
      (id) => void app.detailMenuAction(id, p),
    );
  };

  const toolMenu = (e: MouseEvent) => {
    if (toolRow) openMenu(e, detailMenuEntries(toolRow, (k) => t(k)), (id) => void app.toolAction(id, toolRow));
  };

  const allRunning = projects.length > 0 && projects.every((p) => p.state.status === "running" || p.state.status === "starting");
  const moreMenu = (e: MouseEvent) =>
    openMenu(
      e,
      [
        app.viewForm.value === "card"
          ? { id: "list", label: t("menu.switchToList"), accel: accel("2") }
          : { id: "card", label: t("menu.switchToGallery"), accel: accel("1") },
        { id: "settings", label: t("menu.settings"), accel: accel(",") },
        "separator",
        inProjects
          ? allRunning
            ? { id: "stopAll", label: t("menu.stopAll") }
            : { id: "startAll", label: t("menu.startAll") }
          : { id: "rescan", label: t("cli.rescan") },
      ],
      (id) => {
        if (id === "list" || id === "card") app.setViewForm(id);
        else if (id === "settings") app.openSettingsWindow();
        else if (id === "stopAll") void app.runBatch("stop");
        else if (id === "rescan") void app.tools.rescan();
        else if (id === "startAll") void app.runBatch("start");
      },
    );

  return (
    <header class="zv-titlebar" data-testid="titlebar">
      <button type="button" class="zv-icon" title={t("sidebar.toggle")} aria-label={t("sidebar.toggle")} onClick={app.toggleSidebar}>
        ☰
      </button>
      {anyDetail && (
        <button type="button" class="zv-icon" title={t("title.backToGallery")}
          onClick={() => (detail ? app.showDetail(null) : app.showToolDetail(null))} data-testid="back">
          ‹
        </button>
      )}
      <div class="zv-domain" role="tablist" aria-label={t("sidebar.domainSwitch")} onKeyDown={(e) => {
        if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
          e.preventDefault();
          app.setDomain(app.domain.value === "projects" ? "tools" : "projects");
        }
      }}>
        <button type="button" role="tab" aria-selected={inProjects} class={inProjects ? "is-on" : ""}
          title={`${t("sidebar.projects")} (${accel("P")})`} onClick={() => app.setDomain("projects")}>
          ▦
        </button>
        <button type="button" role="tab" aria-selected={!inProjects} class={!inProjects ? "is-on" : ""}
          title={`${t("cli.sectionTools")} (${accel("T")})`} onClick={() => app.setDomain("tools")}>
          ⚒
        </button>
      </div>
      {inProjects && !detail && (
        <button type="button" class="zv-icon" title={t("title.addProject")} aria-label={t("title.addProject")} onClick={addMenu} data-testid="add-menu">
          +
        </button>
      )}
      {!inProjects && !toolKey && (
        <button type="button" class="zv-icon zv-titled" title={t("cli.checkAllUpdates")} onClick={() => void app.tools.checkAll()}
          disabled={app.tools.checking.value} data-testid="check-all">
          {app.tools.checking.value ? <span class="zv-spinner" /> : "↻"} {t("cli.checkAllUpdates")}
        </button>
      )}
      {toolRow && (
        <button type="button" class={`zv-icon zv-titled${toolRow.pinned ? " is-on" : ""}`} aria-pressed={toolRow.pinned}
          title={t(toolRow.pinned ? "cli.unpin" : "cli.pin")} data-testid="tool-pin"
          onClick={() => void app.tools.setUser(toolRow.tool.key, { pinned: !toolRow.pinned })}>
          {toolRow.pinned ? "★" : "☆"} {t(toolRow.pinned ? "cli.unpin" : "cli.pin")}
        </button>
      )}
      {detail && (
        <div class="zv-detail-tabs" role="tablist">
          {(["info", "logs"] as const).map((tab) => (
            <button type="button" role="tab" aria-selected={detail.tab === tab} class={detail.tab === tab ? "is-on" : ""}
              onClick={() => app.showDetail({ id: detail.id, tab })}>
              {t(tab === "info" ? "detail.tabInfo" : "detail.tabLogs")}
            </button>
          ))}
        </div>
      )}
      <div class="zv-title-fill" />
      {batch && (
        <span class="zv-batch" data-testid="batch-progress">
          <span class="zv-spinner" /> {t(batch.verb === "start" ? "title.batchStart" : "title.batchStop", { done: batch.done, total: batch.total })}
        </span>
      )}
      <div class="zv-search">
        <input
          ref={props.searchRef}
          type="search"
          class="zv-field"
          data-region="search"
          placeholder={t("title.search")}
          value={app.search.value}
          onInput={(e) => (app.search.value = (e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              app.search.value = "";
            }
          }}
        />
        {app.search.value && (
          <button type="button" class="zv-icon zv-search-clear" aria-label={t("app.clearSearch")} onClick={() => (app.search.value = "")}>
            ×
          </button>
        )}
      </div>
      <button type="button" class="zv-icon" title={t("title.more")} aria-label={t("title.more")}
        disabled={inProjects && projects.length === 0 && !detail}
        onClick={detail ? detailMenu : toolRow ? toolMenu : moreMenu} data-testid="more-menu">
        ⋯
      </button>
    </header>
  );
}

export async function openFolder(app: ReturnType<typeof useApp>): Promise<void> {
  const folder = await pickFolder(t("dialog.pickDir")).catch(() => null);
  if (folder) await app.addFromFolder(folder);
}
