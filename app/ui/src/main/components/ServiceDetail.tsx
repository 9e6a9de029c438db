// A project's detail: header with state and actions, the Info tab (runtime, configuration
// with inline edits, activity, access checks, resources) and the Logs tab.
import { signal } from "@preact/signals";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import * as cmd from "../../shared/commands";
import { failText, formatError } from "../../shared/errors";
import { dateTime, homePath, now, pageHidden, shortPath, stackChipBackground, stackColor, urlPort } from "../../shared/format";
import { locale, t } from "../../shared/i18n";
import { writeClipboard } from "../../shared/shell";
import { Uptime } from "./Uptime";
import type { ProjectView, RestartPolicy } from "../../shared/types";
import {
  accessHeadline,
  actionKey,
  cpuPeak,
  cpuSeries,
  cpuText,
  dayLabel,
  failedShown,
  firstPeak,
  groupByDay,
  headerActions,
  hourMinute,
  kDetailLogLines,
  kDetailPollMs,
  kEventsShown,
  logsAsText,
  memoryBar,
  memSeries,
  memText,
  newestProbe,
  probeSegments,
  runningPill,
  shownLogs,
  sparkPoints,
  type DetailAction,
  type LiveDetail,
  type LogFilter,
} from "../detail_logic";
import type { MainApp } from "../app_state";
import { sourceLabelKey } from "../tools_logic";
import { detailMenuEntries } from "../view";
import { useApp } from "./context";
import { StatusBadge } from "./StatusBadge";

// Set by Cmd/Ctrl+F while a detail is open: the Logs tab opens and its search takes focus.
export const logSearchRequest = signal(false);

export function ServiceDetail(props: { id: string; tab: "info" | "logs" }) {
  const app = useApp();
  const p = app.projects.byId(props.id);
  const [live, setLive] = useState<LiveDetail | null>(null);

  // live_detail now and every 3 s while the view is open; a failure keeps the last figures.
  useEffect(() => {
    setLive(null);
    let alive = true;
    // A hidden window asks nothing; the next tick after it shows again does.
    const fetch = () =>
      pageHidden()
        ? undefined
        : cmd.liveDetail(props.id).then(
            (d) => alive && setLive(d as LiveDetail),
            () => {},
          );
    void fetch();
    const timer = setInterval(fetch, kDetailPollMs);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [props.id]);

  // A right click anywhere but in an editable field opens the detail menu.
  const onContextMenu = (e: MouseEvent) => {
    if (!p || (e.target as HTMLElement).closest("input, textarea, select, [contenteditable]")) return;
    e.preventDefault();
    // The focus goes back where it was in the detail (the press gave it there), else to the detail.
    const section = e.currentTarget as HTMLElement;
    const active = document.activeElement as HTMLElement | null;
    openDetailMenu(app, p, e.clientX, e.clientY, active && section.contains(active) ? active : section);
  };

  if (!p) return null;
  return (
    <section class="zv-detail" data-region="content" tabIndex={-1} data-testid="project-detail" onContextMenu={onContextMenu}>
      <DetailHeader p={p} live={live} />
      {props.tab === "info" ? <InfoTab p={p} live={live} /> : <LogsTab key={props.id} p={p} />}
    </section>
  );
}

function openDetailMenu(app: MainApp, p: ProjectView, x: number, y: number, opener: HTMLElement) {
  app.menu.value = {
    x,
    y,
    opener,
    entries: detailMenuEntries(p, t),
    choose: (id) => {
      app.menu.value = null;
      if (id === "terminal" || id === "reveal" || id === "delete") void app.detailMenuAction(id, p);
      else void app.contextAction(id, p, [p]);
    },
  };
}

const kActionText: Record<DetailAction, string> = {
  start: "common.start",
  stop: "common.stop",
  restart: "common.restart",
  open: "detail.tipOpenUrl",
};

function DetailHeader(props: { p: ProjectView; live: LiveDetail | null }) {
  const app = useApp();
  const { config: c, state: s } = props.p;
  const probe = newestProbe(props.live);
  const actions = headerActions(props.p, probe);
  const busy = app.busy.value.has(c.id);
  const run = (a: DetailAction) => {
    if (a === "open") void app.openProjectUrl(props.p);
    else void app.serviceAction(c.id, a);
  };
  const button = (a: DetailAction, primary: boolean) => (
    <button
      type="button"
      class={primary ? "zv-primary" : ""}
      data-action={a}
      disabled={a !== "open" && (busy || (a === "start" && s.status === "starting"))}
      onClick={() => run(a)}
    >
      {a === "start" && s.status === "starting" ? <span class="zv-spinner" /> : t(kActionText[a])}
    </button>
  );
  return (
    <header class="zv-detail-head">
      <div class="zv-detail-title">
        <h1>{c.name}</h1>
        {s.status === "running" ? (
          <span class={`zv-pill ${probe && !probe.ok ? "is-warn" : "is-ok"}`} data-testid="detail-pill">
            {t(runningPill(probe))}
          </span>
        ) : (
          <StatusBadge p={props.p} />
        )}
        {s.status === "error" && s.started_at_ms !== undefined && (
          <span class="zv-muted">
            {t("detail.lastAttempt")} {dateTime(s.started_at_ms)}
          </span>
        )}
        {c.url && !c.no_ui && (
          <button
            type="button"
            class="zv-link"
            disabled={s.status !== "running"}
            title={s.status !== "running" ? t("detail.tipUrlStopped") : undefined}
            onClick={() => void app.openProjectUrl(props.p)}
          >
            {c.url}
          </button>
        )}
      </div>
      <div class="zv-detail-actions" data-testid="detail-actions">
        {actions.primary && button(actions.primary, true)}
        {actions.secondary.map((a) => button(a, false))}
        {actions.openDisabled && (
          <button type="button" data-action="open" disabled>
            {t(kActionText.open)}
          </button>
        )}
        <button type="button" title={t("detail.tipEdit")} data-action="edit" onClick={() => app.openEdit(props.p)}>
          {t("detail.tipEdit")}
        </button>
      </div>
    </header>
  );
}

function Card(props: { title?: string; tip?: string; dim?: boolean; testId?: string; children: preact.ComponentChildren }) {
  return (
    <div class={`zv-dcard${props.dim ? " is-dim" : ""}`} data-testid={props.testId}>
      {props.title && (
        <h3 title={props.tip}>
          {props.title}
        </h3>
      )}
      {props.children}
    </div>
  );
}

function InfoTab(props: { p: ProjectView; live: LiveDetail | null }) {
  return (
    <div class="zv-detail-grid">
      <div class="zv-detail-col">
        <RuntimeCard p={props.p} />
        <ConfigCard p={props.p} />
        <DetailActivityCard events={props.live?.events ?? []} />
        <LocalToolsCard projectId={props.p.config.id} />
      </div>
      <div class="zv-detail-rail">
        <DetailAccessCard p={props.p} live={props.live} />
        <DetailResourcesCard p={props.p} live={props.live} />
      </div>
    </div>
  );
}

// The known tools the project uses; one opens its detail in the Tools domain.
function LocalToolsCard(props: { projectId: string }) {
  const app = useApp();
  const used = app.tools.toolsOfProject(props.projectId);
  if (used.length === 0) return null;
  const source = (key: string) => app.tools.tools.value.find((row) => row.tool.key === key)?.tool.source ?? "";
  return (
    <Card title={t("detail.localTools")} testId="local-tools">
      <div class="zv-chips">
        {used.map(([key, name]) => (
          <button
            type="button"
            class="zv-chip"
            data-key={key}
            onClick={() => {
              app.setDomain("tools");
              app.showToolDetail(key);
            }}
          >
            {name} <span class="zv-muted">{t(sourceLabelKey(source(key)))}</span>
          </button>
        ))}
      </div>
    </Card>
  );
}

function RuntimeCard(props: { p: ProjectView }) {
  const s = props.p.state;
  const hasFailure = s.fail_reason !== undefined || (s.status === "error" && !!s.message);
  const dash = "—";
  return (
    <Card title={t("detail.runtime")} testId="runtime">
      {hasFailure && (
        <div class="zv-detail-fail">
          <div>{failText(s, true)}</div>
          <div class="zv-muted">
            {s.exit_code !== undefined && s.exit_code !== 0 ? `exit ${s.exit_code}` : s.fail_reason !== undefined ? (s.message ?? "") : ""}
          </div>
        </div>
      )}
      <dl class="zv-detail-info">
        <dt>{t("detail.port")}</dt>
        <dd>{urlPort(props.p.config.url) ?? dash}</dd>
        <dt>{t("detail.pid")}</dt>
        <dd>{s.pid ?? dash}</dd>
        <dt>{t("detail.startedAt")}</dt>
        <dd>{s.started_at_ms !== undefined ? dateTime(s.started_at_ms) : dash}</dd>
        <dt>{t("detail.uptime")}</dt>
        <dd>{s.status === "running" && s.started_at_ms !== undefined ? <Uptime startedAtMs={s.started_at_ms} /> : dash}</dd>
      </dl>
    </Card>
  );
}

function ConfigCard(props: { p: ProjectView }) {
  const app = useApp();
  const c = props.p.config;
  const [editing, setEditing] = useState(false);
  const [note, setNote] = useState("");
  const [envShown, setEnvShown] = useState(false);
  const done = useRef(false);

  useEffect(() => {
    setEditing(false);
    setEnvShown(false);
  }, [c.id]);

  const save = async (patch: Partial<typeof c>) => {
    const next = { ...c, ...patch };
    if (patch.note === undefined && "note" in patch) delete next.note;
    try {
      await app.projects.update(next);
    } catch (e) {
      app.toasts.push(t("app.actionFailed", { action: t("dialog.save"), error: formatError(e) }), "error");
    }
  };
  const beginNote = () => {
    done.current = false;
    setNote(c.note ?? "");
    setEditing(true);
  };
  const finishNote = (keep: boolean) => {
    if (done.current) return;
    done.current = true;
    setEditing(false);
    if (!keep) return;
    const text = note.trim();
    if (text === (c.note ?? "")) return;
    void save({ note: text === "" ? undefined : text });
  };
  const env = Object.entries(c.env ?? {});
  const stacks = c.stacks ?? [];
  const tags = c.tags ?? [];
  const path = homePath(c.path);
  return (
    <Card title={t("detail.configuration")} testId="configuration">
      <dl class="zv-detail-info">
        <dt>{t("detail.command")}</dt>
        <dd class="zv-mono">{c.command}</dd>
        <dt>{t("detail.path")}</dt>
        <dd class="zv-mono" title={c.path}>
          {[...path].length > 46 ? shortPath(c.path) : path}
        </dd>
        <dt>{t("dialog.restartLabel")}</dt>
        <dd>
          <select
            class="zv-select"
            data-testid="restart-policy"
            value={c.restart ?? "never"}
            onChange={(e) => void save({ restart: (e.currentTarget as HTMLSelectElement).value as RestartPolicy })}
          >
            <option value="never">{t("dialog.restartNever")}</option>
            <option value="on_failure">{t("dialog.restartOnFailure")}</option>
            <option value="always">{t("dialog.restartAlways")}</option>
          </select>
        </dd>
        <dt>{t("dialog.noteLabel")}</dt>
        <dd>
          {editing ? (
            <input
              class="zv-field"
              data-testid="note-input"
              value={note}
              ref={(el) => el?.focus()}
              onInput={(e) => setNote((e.currentTarget as HTMLInputElement).value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") finishNote(true);
                else if (e.key === "Escape") {
                  e.stopPropagation();
                  finishNote(false);
                }
              }}
              onBlur={() => finishNote(true)}
            />
          ) : (
            <span class={c.note ? "zv-note" : "zv-note zv-muted"} data-testid="note" title={t("detail.clickToEdit")} onClick={beginNote}>
              {c.note || t("detail.noNote")}
            </span>
          )}
        </dd>
        <dt>{t("detail.stacksLabel")}</dt>
        <dd class="zv-chips">
          {stacks.length === 0 && tags.length === 0 && " — "}
          {stacks.map((s) => (
            <span class="zv-chip" style={{ color: stackColor(s.name), background: stackChipBackground(s.name) }}>
              {s.version ? `${s.name} · ${s.version}` : s.name}
            </span>
          ))}
          {tags.map((tag) => (
            <span class="zv-chip">{tag}</span>
          ))}
        </dd>
        <dt>{t("detail.env")}</dt>
        <dd>
          {env.length === 0 ? (
            t("detail.emptyEnv")
          ) : (
            <>
              {t("detail.envCount", { n: env.length })}{" "}
              <button type="button" class="zv-link" onClick={() => setEnvShown(!envShown)}>
                {envShown ? t("detail.envHide") : t("detail.envShow")}
              </button>
              {envShown && (
                <div class="zv-env">
                  {env.map(([k, v]) => (
                    <div class="zv-mono">
                      {k}={v}
                    </div>
                  ))}
                </div>
              )}
            </>
          )}
        </dd>
      </dl>
    </Card>
  );
}

function DetailActivityCard(props: { events: LiveDetail["events"] }) {
  const [all, setAll] = useState(false);
  const sorted = [...props.events].sort((a, b) => b.ts_ms - a.ts_ms);
  const shown = all ? sorted : sorted.slice(0, kEventsShown);
  const hidden = sorted.length - shown.length;
  const actor = (a: string) =>
    a === "gui" ? t("detail.srcGui") : a === "system" ? t("detail.srcSystem") : a.toUpperCase();
  return (
    <Card title={t("detail.activity")} tip={t("detail.activityTip")} testId="activity">
      {sorted.length === 0 && <div class="zv-muted">{t("detail.noActivity")}</div>}
      {groupByDay(shown).map((group) => {
        const label = dayLabel(group[0].ts_ms, now.value, locale.value);
        return (
          <div class="zv-activity-day">
            <div class="zv-muted">{label.key ? t(label.key) : label.text}</div>
            {group.map((e) => {
              const key = actionKey(e.action);
              return (
                <div class="zv-activity-line" data-action={e.action}>
                  <span class="zv-mono zv-muted">{hourMinute(e.ts_ms)}</span>
                  <span class={`zv-actor is-${e.actor}`}>{actor(e.actor)}</span>
                  <span>{key ? t(key) : e.action}</span>
                  {e.detail && <span class="zv-muted zv-activity-detail">{e.detail}</span>}
                </div>
              );
            })}
          </div>
        );
      })}
      {hidden > 0 && (
        <button type="button" class="zv-link" onClick={() => setAll(true)}>
          {t("detail.showEarlier", { n: hidden })}
        </button>
      )}
    </Card>
  );
}

function DetailAccessCard(props: { p: ProjectView; live: LiveDetail | null }) {
  const probes = props.live?.probes ?? [];
  const head = accessHeadline(props.p, probes);
  const failed = failedShown(probes);
  return (
    <Card title={t("detail.accessCheck")} tip={t("detail.accessTip")} testId="access">
      <div class="zv-access-head">
        <strong>{t(head.title)}</strong>
        <span class="zv-muted">{head.sub.key ? t(head.sub.key) : head.sub.text}</span>
      </div>
      <div class="zv-probe-bar">
        {probeSegments(probes).map((s) => (
          <span class={`zv-probe is-${s.tone}`} title={s.tip} />
        ))}
      </div>
      {props.p.state.status === "running" && (
        <div class="zv-muted zv-small">
          {failed > 0 && `${t("detail.accessFails", { n: failed })} · `}
          {t("detail.accessCadence")}
        </div>
      )}
    </Card>
  );
}

function Sparkline(props: { values: number[]; area?: boolean; peak?: boolean; testId?: string }) {
  const points = sparkPoints(props.values);
  if (points.length === 0) return <svg class="zv-spark" viewBox="0 0 150 44" data-testid={props.testId} />;
  const line = points.map((p) => `${p.x},${p.y}`).join(" ");
  const peak = props.peak ? points[firstPeak(props.values)] : null;
  return (
    <svg class="zv-spark" viewBox="0 0 150 44" data-testid={props.testId}>
      {props.area && <polygon class="zv-spark-area" points={`0,44 ${line} 150,44`} />}
      <polyline class="zv-spark-line" points={line} />
      {peak && <circle class="zv-spark-dot" cx={peak.x} cy={peak.y} r="2.5" />}
    </svg>
  );
}

function DetailResourcesCard(props: { p: ProjectView; live: LiveDetail | null }) {
  const [tree, setTree] = useState(false);
  const metrics = props.live?.metrics ?? [];
  const processes = props.live?.processes ?? [];
  const newest = metrics[metrics.length - 1];
  return (
    <Card title={t("detail.resources")} tip={t("detail.resourcesTip")} dim={props.p.state.status !== "running"} testId="resources">
      <div class="zv-res-row">
        <div>
          <div class="zv-muted">{t("detail.cpu")}</div>
          <strong data-testid="cpu-value">{cpuText(newest?.cpu_percent)}</strong>{" "}
          <span class="zv-muted">
            {t("detail.peak")} {cpuText(cpuPeak(metrics))}
          </span>
        </div>
        <Sparkline values={cpuSeries(metrics)} peak testId="cpu-spark" />
      </div>
      <div class="zv-res-row">
        <div>
          <div class="zv-muted">{t("detail.memory")}</div>
          <strong data-testid="mem-value">{newest ? memText(newest.mem_bytes) : "—"}</strong>
        </div>
        <Sparkline values={memSeries(metrics)} area testId="mem-spark" />
      </div>
      <div class="zv-muted zv-small">{t("detail.last60s")}</div>
      {processes.length > 0 && (
        <>
          <div class="zv-muted">{t("detail.memByProcess")}</div>
          <div class="zv-mem-bar">
            {memoryBar(processes).map((seg) => (
              <span style={{ flexGrow: seg.share, opacity: seg.opacity }} title={seg.process.name} />
            ))}
          </div>
          <div class="zv-mem-legend">
            {memoryBar(processes).map((seg) => (
              <span>
                {seg.process.name} {memText(seg.process.mem_bytes)}
              </span>
            ))}
          </div>
          <label class="zv-switch-row">
            <span>{t("detail.showTree")}</span>
            <button type="button" role="switch" class="zv-switch" aria-checked={tree} onClick={() => setTree(!tree)}>
              <span class="zv-switch-knob" />
            </button>
          </label>
          {tree && (
            <table class="zv-tree" data-testid="process-tree">
              <thead>
                <tr>
                  <th>{t("detail.treeProcess")}</th>
                  <th>{t("detail.cpu")}</th>
                  <th>{t("detail.memory")}</th>
                </tr>
              </thead>
              <tbody>
                {processes.map((proc) => (
                  <tr>
                    <td style={{ paddingLeft: `${proc.depth * 14}px` }}>
                      {proc.name} <span class="zv-muted">{proc.pid}</span>
                    </td>
                    <td>{cpuText(proc.cpu_percent)}</td>
                    <td>{memText(proc.mem_bytes)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </>
      )}
    </Card>
  );
}

export function LogsTab(props: { p: ProjectView }) {
  const app = useApp();
  const id = props.p.config.id;
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<LogFilter>("all");
  const [follow, setFollow] = useState(true);
  const [copied, setCopied] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const entries = app.logs.forProject(id);
  const recent = entries.slice(-kDetailLogLines);
  const shown = shownLogs(entries, filter, query);

  // While the tab is open the page gets this project's output, and only this project's.
  useEffect(() => {
    app.logs.show(id);
    return () => app.logs.show(null);
  }, [app, id]);

  useEffect(() => {
    if (!logSearchRequest.value) return;
    logSearchRequest.value = false;
    search.current?.focus();
  }, [logSearchRequest.value]);

  // New lines scroll a following view to the end before the frame that shows them is drawn:
  // one drawing per batch, not a second one for the scroll.
  useLayoutEffect(() => {
    if (follow && box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [shown.length, entries[entries.length - 1], follow]);

  const onScroll = () => {
    const el = box.current;
    if (!el) return;
    setFollow(el.scrollHeight - el.scrollTop - el.clientHeight <= 16);
  };
  const copy = () =>
    writeClipboard(logsAsText(entries)).then(
      () => {
        setCopied(true);
        setTimeout(() => setCopied(false), 1500);
      },
      (e) => app.logs.system(id, "error", t("common.copyFailed", { error: formatError(e) })),
    );

  return (
    <div class="zv-detail-logs">
      <div class="zv-logs-bar">
        <input
          ref={search}
          class="zv-field"
          data-testid="log-search"
          placeholder={t("detail.searchLogs")}
          value={query}
          onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === "Escape" && query !== "") {
              e.stopPropagation();
              setQuery("");
            }
          }}
        />
        <select class="zv-select" data-testid="log-filter" value={filter} onChange={(e) => setFilter((e.currentTarget as HTMLSelectElement).value as LogFilter)}>
          <option value="all">{t("logs.all")}</option>
          <option value="out">{t("logs.out")}</option>
          <option value="err">{t("logs.err")}</option>
        </select>
        <span class="zv-muted" title={t("detail.truncatedHint")} data-testid="log-count">
          {t("detail.recentCount", { n: recent.length })}
          {query.trim() !== "" && ` · ${t("detail.matchCount", { n: shown.length })}`}
        </span>
        <button type="button" data-testid="copy-logs" onClick={copy}>
          {copied ? "✓" : t("detail.copyLogs")}
        </button>
      </div>
      <div class="zv-logs zv-detail-logbox" ref={box} onScroll={onScroll} data-testid="detail-logs">
        {shown.length === 0 ? (
          <div class="zv-muted">{query.trim() !== "" ? t("detail.noLogMatch", { query: query.trim() }) : t("detail.noLogs")}</div>
        ) : (
          shown.map((l) => (
            <div key={l.id} class={l.level === "error" ? "zv-log is-error" : "zv-log"} data-stream={l.stream}>
              <span class="zv-muted">{l.time}</span> {l.msg}
            </div>
          ))
        )}
      </div>
      {!follow && (
        <button
          type="button"
          class="zv-to-bottom"
          title={t("logs.toBottom")}
          aria-label={t("logs.toBottom")}
          onClick={() => {
            setFollow(true);
            if (box.current) box.current.scrollTop = box.current.scrollHeight;
          }}
        >
          ↓
        </button>
      )}
    </div>
  );
}

