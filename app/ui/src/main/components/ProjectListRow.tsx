import { useLayoutEffect, useRef } from "preact/hooks";
import { failText } from "../../shared/errors";
import { kShortPathMax, urlPort } from "../../shared/format";
import { FittedPath } from "./FittedPath";
import { Uptime } from "./Uptime";
import { t } from "../../shared/i18n";
import type { ProjectView } from "../../shared/types";
import { useApp } from "./context";
import { itemAttrs, type GridItem } from "./useGrid";

// Where the ring advances in steps (the window asks for steps where it draws without a GPU),
// every ring steps in the same frames, whenever its row started running: one repaint of the
// rings per step instead of one per ring. The steps are taken over the whole turn rather than
// within each keyframe, so the page knows when the next one is due instead of looking at
// every frame.
function stepWithTheOthers(dot: HTMLElement) {
  const steps = getComputedStyle(dot, "::after").animationTimingFunction;
  if (!steps.startsWith("steps")) return;
  for (const a of document.getAnimations?.() ?? []) {
    const effect = a.effect as KeyframeEffect | null;
    if (effect?.target !== dot) continue;
    a.startTime = 0;
    effect.setKeyframes(effect.getKeyframes().map((k) => ({ ...k, easing: "linear" })));
    effect.updateTiming({ easing: steps });
  }
}

export function ProjectListRow(props: { p: ProjectView } & GridItem) {
  const app = useApp();
  const { config: c, state: s } = props.p;
  const busy = app.busy.value.has(c.id);
  const port = urlPort(c.url);
  const active = s.status === "running" || s.status === "starting";
  const pulse = s.status === "running";
  const dot = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    if (pulse && dot.current) stepWithTheOthers(dot.current);
  }, [pulse]);
  const act = (verb: "start" | "stop" | "retry") => (e: Event) => (e.stopPropagation(), void app.serviceAction(c.id, verb));
  const second =
    s.status === "error" ? (
      <span class="zv-fail" onClick={(e) => (e.stopPropagation(), app.showDetail({ id: c.id, tab: "logs" }))}>
        {failText(s)}
      </span>
    ) : c.note && c.note !== c.name ? (
      <span class="zv-muted">{c.note}</span>
    ) : null;

  return (
    <div
      class={`zv-row${props.selected ? " is-selected" : ""}`}
      {...itemAttrs(props, c.id, "project-row")}
    >
      <span ref={dot} class={`zv-dot is-${s.status}${pulse ? " is-pulse" : ""}`} data-status={s.status} />
      <div class="zv-row-name">
        <div class="zv-row-line">
          <span class="zv-row-title" title={c.name}>{c.name}</span>
          {s.status === "running" && <span class="zv-row-state">{t("list.running")}</span>}
          {s.status === "starting" && <span class="zv-row-state">{t("status.starting")}</span>}
        </div>
        {second && <div class="zv-row-second">{second}</div>}
      </div>
      <FittedPath path={c.path} class="zv-row-path" max={kShortPathMax} />
      <span class="zv-row-port">{port ?? "—"}</span>
      <span class="zv-row-uptime">{s.status === "running" && s.started_at_ms !== undefined ? <Uptime startedAtMs={s.started_at_ms} /> : "—"}</span>
      <span class="zv-row-actions">
        {busy && <span class="zv-spinner" />}
        {s.status === "error" && <button type="button" data-action="retry" disabled={busy} onClick={act("retry")}>{t("card.retry")}</button>}
        {active && c.url && !c.no_ui && (
          <button type="button" data-action="visit" disabled={s.status !== "running"} onClick={(e) => (e.stopPropagation(), void app.openProjectUrl(props.p))}>
            {t("card.visit")}
          </button>
        )}
        {active && <button type="button" data-action="stop" disabled={busy} onClick={act("stop")}>{t("common.stop")}</button>}
        {!active && s.status !== "error" && (
          <button type="button" data-action="start" disabled={busy} onClick={act("start")}>{t("common.start")}</button>
        )}
      </span>
    </div>
  );
}
