// The frame's place for a project's detail: name, state, and its output lines.
import { failText } from "../../shared/errors";
import { t } from "../../shared/i18n";
import { useApp } from "./context";
import { StatusBadge } from "./StatusBadge";

export function ProjectDetail(props: { id: string; tab: "info" | "logs" }) {
  const app = useApp();
  const p = app.projects.byId(props.id);
  if (!p) return null;
  const lines = app.logs.forProject(props.id);
  return (
    <section class="zv-detail" data-region="content" tabIndex={-1} data-testid="project-detail">
      <h1>
        {p.config.name} <StatusBadge p={p} />
      </h1>
      {props.tab === "info" ? (
        <dl class="zv-detail-info">
          <dt>{t("detail.path")}</dt>
          <dd class="zv-mono">{p.config.path}</dd>
          <dt>{t("detail.command")}</dt>
          <dd class="zv-mono">{p.config.command}</dd>
          {p.config.url && (
            <>
              <dt>{t("detail.url")}</dt>
              <dd>{p.config.url}</dd>
            </>
          )}
          {p.state.status === "error" && (
            <>
              <dt>{t("detail.errorLabel")}</dt>
              <dd>{failText(p.state)}</dd>
            </>
          )}
        </dl>
      ) : (
        <pre class="zv-logs" data-testid="detail-logs">
          {lines.length === 0
            ? t("logs.empty")
            : lines.map((l) => (
                <div class={`zv-log is-${l.stream} is-${l.level}`}>
                  <span class="zv-muted">{l.time}</span> {l.msg}
                </div>
              ))}
        </pre>
      )}
    </section>
  );
}
