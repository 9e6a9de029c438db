import { failText } from "../../shared/errors";
import { urlPort } from "../../shared/format";
import { FittedPath } from "./FittedPath";
import { t } from "../../shared/i18n";
import type { ProjectView } from "../../shared/types";
import { useApp } from "./context";
import { StatusBadge } from "./StatusBadge";
import { Uptime, useBooting } from "./Uptime";
import { itemAttrs, type GridItem } from "./useGrid";

export function ProjectCard(props: { p: ProjectView } & GridItem) {
  const app = useApp();
  const { config: c, state: s } = props.p;
  const busy = app.busy.value.has(c.id);
  const port = urlPort(c.url);
  const booting = useBooting(props.p);
  const stop = (e: Event) => (e.stopPropagation(), void app.serviceAction(c.id, "stop"));
  const spin = busy ? <span class="zv-spinner" /> : null;

  let actions;
  if (s.status === "starting" || (s.status === "running" && booting)) {
    actions = (
      <>
        <button type="button" data-action="stop" onClick={stop} disabled={busy}>{spin ?? t("common.stop")}</button>
        <span class="zv-booting"><span class="zv-spinner" /> {t("status.bootingVerb")}</span>
      </>
    );
  } else if (s.status === "running") {
    actions = (
      <>
        <button type="button" data-action="stop" onClick={stop} disabled={busy}>{spin ?? t("common.stop")}</button>
        {c.url && !c.no_ui && (
          <button type="button" class="zv-primary" data-action="visit" onClick={(e) => (e.stopPropagation(), void app.openProjectUrl(props.p))}>
            {t("card.visit")}
          </button>
        )}
      </>
    );
  } else if (s.status === "error") {
    actions = (
      <>
        <button type="button" data-action="retry" disabled={busy} onClick={(e) => (e.stopPropagation(), void app.serviceAction(c.id, "retry"))}>
          {spin ?? t("card.retry")}
        </button>
        <span
          class="zv-fail"
          title={failText(s)}
          onClick={(e) => (e.stopPropagation(), app.showDetail({ id: c.id, tab: "info" }))}
        >
          {t("common.startFailedPrefix", { message: failText(s, true) })}
        </span>
      </>
    );
  } else {
    actions = (
      <button type="button" class="zv-primary" data-action="start" disabled={busy} onClick={(e) => (e.stopPropagation(), void app.serviceAction(c.id, "start"))}>
        {spin ?? t("common.start")}
      </button>
    );
  }

  return (
    <div
      class={`zv-card${props.selected ? " is-selected" : ""}`}
      {...itemAttrs(props, c.id, "project-card")}
    >
      <div class="zv-card-head">
        <span class="zv-card-name" title={c.path}>{c.name}</span>
        <StatusBadge p={props.p} compact />
      </div>
      {c.note && <div class="zv-card-note">{c.note}</div>}
      <div class="zv-card-meta">
        {port && <span class="zv-card-port">{t("card.port")} {port}</span>}
        <FittedPath path={c.path} class="zv-card-path" />
      </div>
      <div class="zv-card-foot">
        <div class="zv-card-actions">{actions}</div>
        {s.status === "running" && s.started_at_ms !== undefined && (
          <span class="zv-uptime"><Uptime startedAtMs={s.started_at_ms} /></span>
        )}
      </div>
    </div>
  );
}
