// The bar above the Updatable and Agents views: updates every shown tool with an update, one
// after another, and tells how it went.
import { locale, t } from "../../shared/i18n";
import { doneItems, listJoin } from "../tools_logic";
import { useApp } from "./context";

export function UpdateAllBar() {
  const app = useApp();
  const bar = app.updateBar.value;
  const lang = locale.value;
  if (bar.mode === "hidden") return null;
  const close = (
    <button type="button" class="zv-icon" aria-label={t("common.close")} title={t("common.close")} onClick={app.tools.closeUpdateAll} data-action="close">
      ×
    </button>
  );
  let body;
  if (bar.mode === "standby") {
    body = (
      <>
        <span class="zv-bar-text">
          <strong>{t("cli.updateAllCount", { n: bar.candidates.length })}</strong>{" "}
          <span class="zv-muted">{bar.candidates.map((c) => c.name).join(", ")}</span>
        </span>
        <button type="button" class="zv-primary" data-action="update-all" onClick={() => void app.startUpdateAll(bar.candidates)}>
          {t("cli.updateAllButton")}
        </button>
      </>
    );
  } else if (bar.mode === "running") {
    body = (
      <span class="zv-bar-text">
        <span class="zv-spinner" /> {t("cli.updateAllRunning", { name: bar.name, i: bar.i, n: bar.n })}
      </span>
    );
  } else if (bar.mode === "done") {
    body = (
      <>
        <span class="zv-bar-text">
          <strong>{t("cli.updateAllDoneLead", { n: bar.updated.length })}</strong> {doneItems(bar.updated).join(listJoin(lang, "done"))}
        </span>
        {close}
      </>
    );
  } else {
    const names = bar.failed
      .map((r) => t("cli.updateAllFailItem", { name: r.name, reason: r.reason || t("cli.updateAllFailGeneric") }))
      .join(listJoin(lang, "fail"));
    body = (
      <>
        <span class="zv-bar-text">
          <strong>{t("cli.updateAllPartialLead", { k: bar.updated.length })}</strong>{" "}
          <span class="zv-error-text">{t("cli.updateAllFailCount", { m: bar.failed.length, names })}</span>
        </span>
        <button type="button" data-action="retry" onClick={() => void app.tools.retryFailed(bar.failed.map((r) => r.key))}>
          {t("cli.updateAllRetry", { m: bar.failed.length })}
        </button>
        {close}
      </>
    );
  }
  return (
    <div class={`zv-update-bar is-${bar.mode}`} data-testid="update-all-bar" data-mode={bar.mode}>
      {body}
    </div>
  );
}
