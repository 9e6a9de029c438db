// The detail of one tool: header with its actions, the fields (some editable), the sections,
// and a side column with the action output, the copyable commands and the help text.
import { useEffect, useRef, useState } from "preact/hooks";
import { cliFetchHelp } from "../../shared/commands";
import { t } from "../../shared/i18n";
import { writeClipboard } from "../../shared/shell";
import type { UsedByProject } from "../../shared/types";
import {
  agentTool,
  canCheck,
  canPmUpdate,
  copyCommands,
  fileSize,
  installedByAgent,
  isAgent,
  isRepoAddress,
  isUpdatable,
  registryPage,
  sourceLabelKey,
} from "../tools_logic";
import { useApp } from "./context";
import { relText, ToolState, VersionLine } from "./ToolBits";

// A text that turns into a field on click: Enter or leaving saves it trimmed, Escape cancels.
function EditableText(props: { value?: string; placeholder: string; mono?: boolean; name: string; onSave: (v: string) => void }) {
  const [editing, setEditing] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    if (editing) input.current?.focus();
  }, [editing]);
  if (!editing) {
    return (
      <button type="button" class={`zv-editable${props.mono ? " zv-mono" : ""}`} data-field={props.name} title={t("detail.clickToEdit")}
        onClick={() => ((done.current = false), setEditing(true))}>
        {props.value || <span class="zv-muted">{props.placeholder}</span>}
      </button>
    );
  }
  const finish = (save: boolean) => {
    if (done.current) return;
    done.current = true;
    setEditing(false);
    const v = (input.current?.value ?? "").trim();
    if (save && v !== (props.value ?? "")) props.onSave(v);
  };
  return (
    <input
      ref={input}
      class={`zv-field${props.mono ? " zv-mono" : ""}`}
      name={props.name}
      defaultValue={props.value ?? ""}
      placeholder={props.placeholder}
      onKeyDown={(e) => {
        if (e.key === "Enter") finish(true);
        else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          finish(false);
        }
      }}
      onBlur={() => finish(true)}
    />
  );
}

const kLogKindLabel: Record<string, string> = {
  update: "cli.update",
  uninstall: "cli.uninstall",
  remove: "cli.removeAction",
  check: "cli.cmdCheck",
};

function ActionOutput(props: { toolKey: string }) {
  const app = useApp();
  const log = app.tools.logs.value[props.toolKey];
  const pre = useRef<HTMLPreElement>(null);
  useEffect(() => {
    if (log?.running && pre.current) pre.current.scrollTop = pre.current.scrollHeight;
  }, [log?.text, log?.running]);
  if (!log || !(log.running || log.ok === false)) return null;
  return (
    <section class={`zv-side-card${log.ok === false ? " is-failed" : ""}`} data-testid="action-output">
      <h3>
        {t("cli.actionLogTitle")} · {t(kLogKindLabel[log.kind] ?? log.kind)}
        {log.running && <span class="zv-spinner" />}
        {log.ok === false && (
          <>
            <span class="zv-error-text">{t("cli.actionFailed")}</span>
            <button type="button" class="zv-icon" aria-label={t("common.close")} onClick={() => app.tools.dismissLog(props.toolKey)} data-action="dismiss-log">
              ×
            </button>
          </>
        )}
      </h3>
      <pre class="zv-logs zv-action-log" ref={pre}>{log.text}</pre>
    </section>
  );
}

function CopyLine(props: { label: string; command: string }) {
  const app = useApp();
  const copy = (e: Event) => {
    const el = (e.currentTarget as HTMLElement).querySelector("code");
    if (el) {
      const range = document.createRange();
      range.selectNodeContents(el);
      const s = window.getSelection();
      s?.removeAllRanges();
      s?.addRange(range);
    }
    void app.shellCall(() => writeClipboard(props.command));
  };
  return (
    <div class="zv-copy-line" role="button" tabIndex={0} onClick={copy} data-testid="copy-command"
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          copy(e);
        }
      }}>
      <span class="zv-muted">{t(props.label)}</span>
      <code class="zv-mono">{props.command}</code>
    </div>
  );
}

function HelpCard(props: { toolKey: string }) {
  const [state, setState] = useState<{ shown: boolean; text: string | null; failed: boolean; loading: boolean }>({
    shown: false,
    text: null,
    failed: false,
    loading: false,
  });
  const toggle = async () => {
    if (state.shown) return setState({ ...state, shown: false });
    if (state.text !== null || state.failed) return setState({ ...state, shown: true });
    setState({ ...state, shown: true, loading: true });
    try {
      const text = await cliFetchHelp(props.toolKey);
      setState({ shown: true, text: String(text ?? ""), failed: false, loading: false });
    } catch {
      setState({ shown: true, text: null, failed: true, loading: false });
    }
  };
  return (
    <section class="zv-side-card">
      <button type="button" class="zv-link" onClick={() => void toggle()} title={t("cli.helpOnDemand")} data-action="help">
        {t("cli.helpManual")}
      </button>
      {state.shown && (
        <pre class="zv-logs zv-help" data-testid="help-text">
          {state.loading ? t("cli.helpFetching") : state.failed ? t("cli.helpUnavailable") : state.text}
        </pre>
      )}
    </section>
  );
}

const usedByRef = (u: UsedByProject) => (typeof u === "string" ? { name: u } : u);

export function ToolDetail(props: { toolKey: string }) {
  const app = useApp();
  const row = app.tools.byKey(props.toolKey);
  if (!row) {
    return (
      <section class="zv-empty" data-region="content" tabIndex={-1}>
        {t("errors.toolNotFound")}
      </section>
    );
  }
  const tool = row.tool;
  const key = tool.key;
  const busy = app.tools.busyOf(key);
  const acting = app.tools.actionRunning(key);
  const registry = registryPage(row);
  const save = (patch: Parameters<typeof app.tools.setUser>[1]) => void app.tools.setUser(key, patch);
  const a = tool.attribution;
  const agentRow = a.kind === "agent" || a.kind === "manual_ai" ? agentTool(app.tools.tools.value, a.agent) : undefined;
  const attribText =
    a.kind === "agent"
      ? t("cli.attribDetailAgent", { agent: a.agent || "Agent" }) + (a.at_ms !== undefined ? ` · ${relText(a.at_ms)}` : "")
      : a.kind === "manual_ai"
        ? t("cli.attribDetailManualAi")
        : a.kind === "manual"
          ? t("cli.attribDetailMine")
          : a.kind === "inferred"
            ? t("cli.attribDetailInferred", { evidence: a.evidence ?? "" })
            : t("cli.attribUnknown");
  const repo = row.repo_url ?? tool.repository;
  const commands = copyCommands(row);
  const history = tool.version_history ?? [];

  const field = (label: string, body: preact.ComponentChildren, testId?: string) => (
    <>
      <dt>{t(label)}</dt>
      <dd data-testid={testId}>{body}</dd>
    </>
  );

  return (
    <section class="zv-detail zv-tool-detail" data-region="content" tabIndex={-1} data-testid="tool-detail" data-key={key}>
      <div class="zv-tool-main">
        <header class="zv-tool-head">
          <h1>
            {tool.name} <ToolState row={row} />
          </h1>
          <div class="zv-tool-version-line">
            <VersionLine row={row} hint={false} />
          </div>
          {tool.description && <p class="zv-muted">{tool.description}</p>}
          {tool.cli_missing && <p class="zv-error-text">{t("cli.missingNote")}</p>}
          <div class="zv-card-actions">
            {isUpdatable(row) && (
              <button type="button" class="zv-primary" data-action="update" disabled={acting || busy === "updating"}
                onClick={() => void app.tools.act(key, "update")}>
                {busy === "updating" && <span class="zv-spinner" />} {t("cli.update")}
              </button>
            )}
            {canCheck(row) && (
              <button type="button" data-action="check" disabled={busy === "checking" || busy === "updating" || app.tools.toolCheck.value !== null}
                onClick={() => void app.tools.checkTool(key)}>
                {t("cli.checkUpdates")}
              </button>
            )}
          </div>
        </header>

        <dl class="zv-detail-info">
          {field(
            "cli.infoPackage",
            tool.package ? (
              registry ? (
                <button type="button" class="zv-link" onClick={() => void app.toolAction("registry", row)}>{tool.package}</button>
              ) : (
                tool.package
              )
            ) : (
              t("cli.noBinaryPackage")
            ),
          )}
          {field("cli.infoSource", t(sourceLabelKey(tool.source)))}
          {field("cli.infoInstalled", relText(tool.installed_at_ms))}
          {tool.license && field("cli.infoLicense", tool.license)}
          {field(
            "cli.infoAttrib",
            <>
              <button type="button" class="zv-editable" title={t("cli.attribEditHint")} onClick={() => (app.attrSheet.value = key)} data-action="attribution">
                {attribText}
              </button>
              {agentRow && (
                <button type="button" class="zv-link" onClick={() => app.showToolDetail(agentRow.tool.key)}>
                  {t("cli.attribViewAgent")}
                </button>
              )}
            </>,
            "attribution",
          )}
          {field("cli.infoNote", <EditableText name="note" value={row.note} placeholder={t("cli.notePlaceholder")} onSave={(note) => save({ note })} />)}
          {isAgent(row) && field("cli.infoAgentConfidence", t(tool.agent_confidence === "manual" ? "cli.agentConfManual" : "cli.agentConfKnown"))}
          {isAgent(row) && tool.login_state !== undefined && field("cli.infoLoginState", t(tool.login_state ? "cli.loggedIn" : "cli.loggedOut"))}
          {(repo || !row.checkable) &&
            field(
              "cli.infoRepo",
              <EditableText name="repo" mono value={repo} placeholder={t("cli.repoHint")}
                onSave={(v) => void app.tools.saveRepo(key, v, isRepoAddress)} />,
            )}
          {(!row.checkable || row.check_cmd) &&
            field("cli.infoCheckCmd", <EditableText name="check_cmd" mono value={row.check_cmd} placeholder={t("cli.checkCmdHint")} onSave={(check_cmd) => save({ check_cmd })} />)}
          {(!canPmUpdate(row) || row.update_cmd) &&
            field("cli.infoUpdateCmd", <EditableText name="update_cmd" mono value={row.update_cmd} placeholder={t("cli.updateCmdHint")} onSave={(update_cmd) => save({ update_cmd })} />)}
          {field("cli.infoFileSize", fileSize(tool.file_size))}
          {tool.code_signed !== undefined && field("cli.infoCodeSigned", t(tool.code_signed ? "cli.codeSigned" : "cli.codeUnsigned"))}
          {field("cli.infoBins", <span class="zv-mono">{[tool.name, ...(tool.bins ?? [])].join("  ")}</span>)}
          {field("cli.infoPath", <span class="zv-mono zv-selectable">{tool.path || "—"}</span>)}
        </dl>

        {(tool.used_by?.length ?? 0) > 0 && (
          <section class="zv-tool-section">
            <h2>{t("cli.usedByTitle")}</h2>
            <div class="zv-chips">
              {tool.used_by!.map((u) => {
                const ref = usedByRef(u);
                return (
                  <button type="button" class="zv-chip" title={t("cli.usedByJump")} onClick={() => app.openProjectOf(ref)}>
                    {ref.name}
                  </button>
                );
              })}
            </div>
          </section>
        )}
        {isAgent(row) && (
          <section class="zv-tool-section">
            <h2>{t("cli.mcpMounts")}</h2>
            {(tool.mcp_servers?.length ?? 0) === 0 ? (
              <div class="zv-muted">{t("cli.mcpEmpty")}</div>
            ) : (
              <div class="zv-chips">
                {tool.mcp_servers!.map((m) => (
                  <span class="zv-chip zv-mono">
                    {m}
                    {m === "zorvik" && <span class="zv-badge-accent">{t("cli.mcpZorvik")}</span>}
                  </span>
                ))}
              </div>
            )}
          </section>
        )}
        {history.length > 0 && (
          <section class="zv-tool-section">
            <h2>{t("cli.versionHistory")}</h2>
            <ul class="zv-timeline">
              {history.map((v, i) => (
                <li>
                  <span class="zv-mono">{v.version}</span> <span class="zv-muted">{relText(Date.parse(v.iso_time) || undefined)}</span>
                  {i === 0 && <span class="zv-badge-accent">{t("cli.tlLatest")}</span>}
                  {v.version === tool.version && <span class="zv-badge-plain">{t("cli.tlCurrent")}</span>}
                </li>
              ))}
            </ul>
          </section>
        )}
        {isAgent(row) && (
          <section class="zv-tool-section">
            <h2>{t("cli.installedByAgent")}</h2>
            {(() => {
              const list = installedByAgent(app.tools.tools.value, row);
              return list.length === 0 ? (
                <div class="zv-muted">{t("cli.installedByEmpty")}</div>
              ) : (
                <div class="zv-chips">
                  {list.map((r) => (
                    <button type="button" class="zv-chip" onClick={() => app.showToolDetail(r.tool.key)}>{r.tool.name}</button>
                  ))}
                </div>
              );
            })()}
          </section>
        )}
      </div>
      <aside class="zv-tool-side">
        <ActionOutput toolKey={key} />
        {commands.length > 0 && (
          <section class="zv-side-card">
            <h3>{t("cli.cmdCard")}</h3>
            {commands.map((c) => (
              <CopyLine label={c.label} command={c.command} />
            ))}
          </section>
        )}
        {!tool.cli_missing && tool.path && <HelpCard key={key} toolKey={key} />}
      </aside>
    </section>
  );
}
