// The sheet that corrects who installed a tool: me, an AI (with the agent's name), or unknown.
import { useState } from "preact/hooks";
import { t } from "../../shared/i18n";
import type { CliUserPatch } from "../../shared/types";
import { useApp } from "./context";
import { Modal } from "./Modal";

type Choice = "mine" | "ai" | "unknown";

export function CliAttrFixSheet(props: { toolKey: string }) {
  const app = useApp();
  const row = app.tools.byKey(props.toolKey);
  const a = row?.tool.attribution;
  const initial: Choice = !a || a.kind === "unknown" ? "unknown" : a.kind === "agent" || a.kind === "manual_ai" ? "ai" : "mine";
  const [choice, setChoice] = useState<Choice>(initial);
  const [agent, setAgent] = useState(a?.agent ?? "");
  const close = () => (app.attrSheet.value = null);

  const submit = async (e: Event) => {
    e.preventDefault();
    const name = agent.trim();
    const patch: CliUserPatch =
      choice === "unknown"
        ? { clear_attribution: true }
        : choice === "mine"
          ? { attribution: "mine" }
          : { attribution: { ai: name ? { agent: name } : {} } };
    if (await app.tools.setUser(props.toolKey, patch)) close();
  };

  const option = (value: Choice, label: string, desc: string) => (
    <label class={`zv-attr-option${choice === value ? " is-on" : ""}`}>
      <input type="radio" name="attr" value={value} checked={choice === value} onChange={() => setChoice(value)} />
      <span>
        <strong>{t(label)}</strong>
        <span class="zv-hint">{t(desc)}</span>
      </span>
    </label>
  );

  return (
    <Modal onClose={close} label={t("cli.attrFixTitle")} width={400} testId="attr-sheet" closeOnOverlay>
      <form class="zv-dialog" onSubmit={submit}>
        <h2>{t("cli.attrFixTitle")}</h2>
        <div class="zv-hint">{t("cli.attrFixDesc")}</div>
        {option("mine", "cli.attrMine", "cli.attrMineDesc")}
        {option("ai", "cli.attrAi", "cli.attrAiDesc")}
        {choice === "ai" && (
          <input
            class="zv-field"
            name="agent"
            value={agent}
            aria-label={t("cli.attrAgentName")}
            placeholder={t("cli.attrAgentPlaceholder")}
            onInput={(e) => setAgent((e.target as HTMLInputElement).value)}
          />
        )}
        {option("unknown", "cli.attrUnknown", "cli.attrUnknownDesc")}
        <div class="zv-dialog-buttons">
          <button type="button" onClick={close}>{t("common.cancel")}</button>
          <button type="submit" class="zv-primary" data-testid="attr-save">{t("cli.save")}</button>
        </div>
      </form>
    </Modal>
  );
}
