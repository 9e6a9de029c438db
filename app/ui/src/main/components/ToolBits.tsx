// Small pieces that the tool cards, list rows and the detail share.
import { computed, type ReadonlySignal } from "@preact/signals";
import { now } from "../../shared/format";
import { t } from "../../shared/i18n";
import type { ToolRow } from "../../shared/types";
import { agentTool, canCheck, kStatusLabel, relativeDate, sourceGroup, sourceLabelKey } from "../tools_logic";
import { useApp } from "./context";

// One computed text per date: a card that shows it is drawn again when the text changes
// (about once a day), not on every tick of the clock.
const relTexts = new Map<number, ReadonlySignal<string>>();
const kRelTextsKept = 1000;

export function relText(ms: number | undefined): string {
  if (ms === undefined) return "—";
  let text = relTexts.get(ms);
  if (!text) {
    if (relTexts.size >= kRelTextsKept) relTexts.clear();
    text = computed(() => {
      const r = relativeDate(ms, now.value);
      return t(r.key, r.params);
    });
    relTexts.set(ms, text);
  }
  return text.value;
}

// The busy label with its spinner, the missing badge, or the status chip.
export function ToolState(props: { row: ToolRow }) {
  const app = useApp();
  const busy = app.tools.busyOf(props.row.tool.key);
  if (busy) {
    return (
      <span class="zv-tool-state is-busy" data-state={busy}>
        <span class="zv-spinner" /> {t(`cli.${busy}`)}
      </span>
    );
  }
  if (props.row.tool.cli_missing) return <span class="zv-tool-state is-missing" data-state="missing">{t("cli.missingBadge")}</span>;
  const status = props.row.status;
  if (!status) return null;
  const label = kStatusLabel[status];
  return (
    <span class={`zv-tool-state is-${label.tone}`} data-state={status}>
      {t(label.key)}
    </span>
  );
}

export function SourceLabel(props: { source: string }) {
  return (
    <span class="zv-tool-source">
      <span class={`zv-src-dot is-${sourceGroup(props.source)}`} />
      {t(sourceLabelKey(props.source))}
    </span>
  );
}

// Installed version, " → " and the latest in accent when an update is available.
export function VersionLine(props: { row: ToolRow; hint?: boolean }) {
  const { tool, status } = props.row;
  if (!tool.version) return <span class="zv-tool-version zv-muted">{t("cli.versionUnknown")}</span>;
  if (status === "update_available" && tool.latest) {
    return (
      <span class="zv-tool-version">
        {tool.version} → <span class="zv-accent">{tool.latest}</span>
      </span>
    );
  }
  return (
    <span class="zv-tool-version">
      {tool.version}
      {props.hint !== false && !tool.latest && (
        <span class="zv-muted"> · {t(canCheck(props.row) ? "cli.notChecked" : "cli.latestUnknown")}</span>
      )}
    </span>
  );
}

export const PinMark = () => (
  <span class="zv-pin" aria-label={t("cli.pin")}>
    ●
  </span>
);

export const AgentMark = () => <span class="zv-agent-mark" aria-hidden="true">✦</span>;

// Who installed a tool, on a card: an agent (a link to its detail when it is in the
// inventory), an AI, or the user.
export function Installer(props: { row: ToolRow }) {
  const app = useApp();
  const a = props.row.tool.attribution;
  if (a.kind === "agent") {
    const agent = agentTool(app.tools.tools.value, a.agent);
    const text = t("cli.attribAgent", { agent: a.agent || "Agent" });
    return (
      <span class="zv-installer">
        <AgentMark />{" "}
        {agent ? (
          <button
            type="button"
            class="zv-link"
            onClick={(e) => (e.stopPropagation(), app.showToolDetail(agent.tool.key))}
          >
            {text}
          </button>
        ) : (
          text
        )}
      </span>
    );
  }
  if (a.kind === "manual_ai") return <span class="zv-installer"><AgentMark /> {t("cli.installerAi")}</span>;
  if (a.kind === "manual") return <span class="zv-installer">{t("cli.attribMine")}</span>;
  return null;
}
