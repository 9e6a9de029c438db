// The Tools domain: its sidebar, the gallery or list of tools with the update-all bar, and the
// footer text.
import { locale, t } from "../../shared/i18n";
import type { ToolRow } from "../../shared/types";
import { canCheck, isAgent, isUpdatable, sourceCounts, sourceGroup, sourceLabelKey, toolMenuEntries, type ToolFilter } from "../tools_logic";
import { useApp } from "./context";
import { SideNav, type NavItem } from "./SideNav";
import { Installer, PinMark, AgentMark, relText, SourceLabel, ToolState, VersionLine } from "./ToolBits";
import { UpdateAllBar } from "./UpdateAllBar";
import { itemAttrs, useGrid, type GridItem } from "./useGrid";

export function ToolSidebar() {
  const app = useApp();
  const rows = app.tools.tools.value;
  const active = app.toolFilter.value;
  const item = (filter: ToolFilter, label: string, count: number, dotClass?: string): NavItem => ({
    id: filter,
    label,
    count,
    dotClass,
    active: active === filter,
    choose: () => app.chooseToolFilter(filter),
  });
  return (
    <SideNav
      testId="tool-sidebar"
      sections={[
        {
          heading: t("cli.sectionTools"),
          items: [
            item("all", t("cli.navAll"), rows.length),
            item("updatable", t("cli.navUpdatable"), app.tools.updatableCount.value),
            item("agents", t("cli.navAgents"), rows.filter(isAgent).length),
          ],
        },
        {
          heading: t("cli.sources"),
          items: sourceCounts(rows).map((s) => item(`src:${s.source}`, t(sourceLabelKey(s.source)), s.count, `zv-src-dot is-${sourceGroup(s.source)}`)),
        },
      ]}
    />
  );
}

export function toolFilterName(app: ReturnType<typeof useApp>): string {
  const f = app.toolFilter.value;
  if (f === "updatable") return t("cli.navUpdatable");
  if (f === "agents") return t("cli.navAgents");
  if (f.startsWith("src:")) return t(sourceLabelKey(f.slice(4)));
  return t("cli.navAll");
}

export function toolFooterText(app: ReturnType<typeof useApp>): string {
  const selected = app.toolSelection.value.ids.length;
  if (selected > 1) return t("status.selected", { n: selected });
  return t("cli.statusCount", { n: app.tools.tools.value.length, m: app.tools.updatableCount.value });
}

type ItemProps = { row: ToolRow } & GridItem;

function useToolButtons(row: ToolRow) {
  const app = useApp();
  const key = row.tool.key;
  const run = app.tools.updateAll.value;
  const inRun = run.phase === "running" && run.keys.includes(key);
  const acting = app.tools.actionRunning(key);
  const showUpdate = isUpdatable(row);
  const update = showUpdate ? (
    <button
      type="button"
      class="zv-primary"
      data-action="update"
      disabled={acting || inRun}
      onClick={(e) => (e.stopPropagation(), void app.tools.act(key, "update"))}
    >
      {t("cli.update")}
    </button>
  ) : null;
  const check = canCheck(row) ? (
    <button
      type="button"
      data-action="check"
      disabled={app.tools.toolCheck.value !== null || acting}
      onClick={(e) => (e.stopPropagation(), void app.tools.checkTool(key))}
    >
      {t("cli.checkUpdates")}
    </button>
  ) : null;
  return { update, check };
}

function secondLine(row: ToolRow): string {
  const tool = row.tool;
  if (tool.cli_missing) return t("cli.missingNote");
  if (row.note) return row.note;
  if (tool.installed_at_ms === undefined) return "";
  const extra = tool.bins?.length ?? 0;
  const when = t("cli.installedOn", { when: relText(tool.installed_at_ms) });
  return extra > 0 ? `${when} · ${t("cli.binsHint", { n: extra + 1 })}` : when;
}

function ToolCard(props: ItemProps) {
  const { row } = props;
  const { update, check } = useToolButtons(row);
  return (
    <div
      class={`zv-card zv-tool-card${props.selected ? " is-selected" : ""}${row.status === "ignored" ? " is-dimmed" : ""}`}
      {...itemAttrs(props, row.tool.key, "tool-card")}
    >
      <div class="zv-card-head">
        <span class="zv-card-name" title={row.tool.path}>
          {row.pinned && <PinMark />}
          {row.tool.name}
        </span>
        <ToolState row={row} />
      </div>
      <div class="zv-tool-meta">
        <SourceLabel source={row.tool.source} />
        <VersionLine row={row} />
      </div>
      <div class="zv-card-note zv-muted">{secondLine(row) || "\u00a0"}</div>
      <Installer row={row} />
      <div class="zv-card-foot">
        <div class="zv-card-actions">
          {update}
          {check}
        </div>
      </div>
    </div>
  );
}

function ToolListRow(props: ItemProps) {
  const { row } = props;
  const tool = row.tool;
  const a = tool.attribution;
  const second = tool.cli_missing
    ? t("cli.missingNote")
    : [row.note, tool.package && tool.package !== tool.name ? tool.package : ""].filter((x) => x).join(" · ");
  return (
    <div
      class={`zv-row zv-tool-row${props.selected ? " is-selected" : ""}${row.status === "ignored" ? " is-dimmed" : ""}`}
      {...itemAttrs(props, tool.key, "tool-row")}
    >
      <div class="zv-row-name">
        <div class="zv-row-line">
          {row.pinned && <PinMark />}
          <span class="zv-row-title">{tool.name}</span>
          <ToolState row={row} />
        </div>
        {second && <div class="zv-row-second zv-muted">{second}</div>}
      </div>
      <SourceLabel source={tool.source} />
      <VersionLine row={row} />
      <span class="zv-installer">
        {a.kind === "manual" ? (
          t("cli.installerManual")
        ) : a.kind === "agent" || a.kind === "manual_ai" ? (
          <span title={a.agent}>
            <AgentMark /> {t("cli.installerAi")}
          </span>
        ) : (
          <span class="zv-muted">{t("cli.installerUnknown")}</span>
        )}
      </span>
    </div>
  );
}

function EmptyTools() {
  const app = useApp();
  const rows = app.tools.tools.value;
  const query = app.search.value.trim();
  let body;
  if (rows.length === 0 && (app.tools.scanning.value || !app.tools.loaded.value)) {
    body = (
      <>
        <span class="zv-spinner zv-spinner-lg" />
        <h2>{t("cli.scanning")}</h2>
        <div class="zv-muted">{t("cli.scanningHint")}</div>
      </>
    );
  } else if (rows.length === 0) {
    body = (
      <>
        <h2>{t("cli.emptyTitle")}</h2>
        <div class="zv-muted">{t("cli.emptyHint")}</div>
      </>
    );
  } else if (query) {
    body = <div>{t("cli.noMatch", { query })}</div>;
  } else {
    body = <div>{t(app.toolFilter.value === "updatable" ? "cli.updatableEmpty" : "cli.viewEmpty")}</div>;
  }
  return (
    <div class="zv-empty" data-region="content" tabIndex={-1} data-testid="tools-empty">
      {body}
    </div>
  );
}

export function CliToolsPane() {
  const app = useApp();
  const rows = app.visibleToolRows.value;
  const listForm = app.viewForm.value === "list";
  const { gridProps, onItemClick, selectForMenu, focusedId, sel } = useGrid({
    ids: rows.map((r) => r.tool.key),
    selection: app.toolSelection,
    listForm,
    open: (key) => app.showToolDetail(key),
  });
  void locale.value; // texts follow the language

  // The bar stays when a run leaves nothing to show: it tells how the run went.
  if (rows.length === 0) {
    return (
      <div class="zv-tools">
        <UpdateAllBar />
        <EmptyTools />
      </div>
    );
  }

  const onContextMenu = (row: ToolRow) => (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    selectForMenu(row.tool.key);
    const busy = app.tools.busyOf(row.tool.key);
    app.menu.value = {
      x: e.clientX,
      y: e.clientY,
      entries: toolMenuEntries(row, { checking: busy === "checking", updating: busy === "updating" }, t),
      choose: (id) => void app.toolAction(id, row),
      opener: e.currentTarget as HTMLElement,
    };
  };

  return (
    <div class="zv-tools">
      <UpdateAllBar />
      <div
        class={listForm ? "zv-list zv-tool-grid" : "zv-gallery"}
        {...gridProps}
        aria-label={t("cli.ariaList")}
        data-testid={listForm ? "tool-list" : "tool-gallery"}
      >
        {listForm && (
          <div class="zv-row zv-row-head" aria-hidden="true">
            <span>{t("cli.colName")}</span>
            <span>{t("cli.colSource")}</span>
            <span>{t("cli.colVersion")}</span>
            <span>{t("cli.colInstaller")}</span>
          </div>
        )}
        {rows.map((row) => {
          const item = {
            row,
            selected: sel.ids.includes(row.tool.key),
            focused: row.tool.key === focusedId,
            onClick: onItemClick(row.tool.key),
            onContextMenu: onContextMenu(row),
          };
          return listForm ? <ToolListRow key={row.tool.key} {...item} /> : <ToolCard key={row.tool.key} {...item} />;
        })}
      </div>
    </div>
  );
}
