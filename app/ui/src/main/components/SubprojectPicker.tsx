import { t } from "../../shared/i18n";
import type { Candidate } from "../app_state";
import { useApp } from "./context";
import { Modal } from "./Modal";

export function SubprojectPicker(props: { candidates: Candidate[] }) {
  const app = useApp();
  return (
    <Modal onClose={() => (app.picker.value = null)} label={t("picker.title")} width={420} testId="subproject-picker">
      <div class="zv-dialog">
        <h2>{t("picker.title")}</h2>
        <p class="zv-muted">{t("picker.subtitle")}</p>
        <div class="zv-picker-list">
          {props.candidates.map((c) => (
            <button type="button" class="zv-picker-item" onClick={() => app.choosePicked(c)} data-path={c.path}>
              <strong>{c.name}</strong>
              <span class="zv-mono">{c.command}</span>
              <span class="zv-muted">{c.note || c.source}</span>
            </button>
          ))}
        </div>
        <div class="zv-dialog-buttons">
          <button type="button" onClick={() => (app.picker.value = null)}>{t("common.cancel")}</button>
        </div>
      </div>
    </Modal>
  );
}
