// The add/edit dialog. Its rules live in dialog_logic; this is the form around them.
import { useEffect, useRef, useState } from "preact/hooks";
import { detectProjectCommand } from "../../shared/commands";
import { formatError } from "../../shared/errors";
import { t } from "../../shared/i18n";
import { SegGroup } from "../../shared/SegGroup";
import { pickFolder } from "../../shared/shell";
import type { RestartPolicy } from "../../shared/types";
import type { DialogState } from "../app_state";
import {
  canSubmit,
  importEnvRows,
  isEnvPaste,
  isSecretKey,
  kCommandPresets,
  lastSegment,
  parseEnvPaste,
  pathInvalid,
  summary,
  type DialogForm,
  type OpenWith,
} from "../dialog_logic";
import { useApp } from "./context";
import { InfoTip } from "./InfoTip";
import { Modal } from "./Modal";
import { TagInput } from "./TagInput";

export function AddProjectDialog(props: { state: DialogState }) {
  const app = useApp();
  const [form, setForm] = useState<DialogForm>(props.state.initial);
  const [source, setSource] = useState(props.state.source);
  const [pathMark, setPathMark] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState("");
  const nameRef = useRef<HTMLInputElement>(null);
  const pathRef = useRef<HTMLInputElement>(null);
  const editing = props.state.mode === "edit";
  const set = (patch: Partial<DialogForm>) => setForm((f) => ({ ...f, ...patch }));
  const close = () => (app.dialog.value = null);

  useEffect(() => {
    (props.state.focus === "name" ? nameRef : pathRef).current?.focus();
  }, []);

  const browse = async () => {
    let folder: string | null = null;
    try {
      folder = await pickFolder(t("dialog.pickDir"));
    } catch {
      return;
    }
    if (!folder) return;
    setPathMark(false);
    setForm((f) => ({ ...f, path: folder!, name: f.name.trim() ? f.name : lastSegment(folder!) }));
    // A failed detection is said in the dialog's error line; the form stays as it is.
    const found = await detectProjectCommand(folder).catch((e) => {
      setError(formatError(e));
      return null;
    });
    if (found) {
      set({ command: found.command });
      setSource(found.source);
    } else {
      setSource("");
    }
  };

  const submit = async (e?: Event) => {
    e?.preventDefault();
    if (submitting || !canSubmit(form)) return;
    setSubmitting(true);
    setError("");
    const failure = await app.submitDialog(form);
    setSubmitting(false);
    if (failure) setError(failure);
  };

  const setEnv = (i: number, patch: Partial<{ key: string; value: string }>) =>
    set({ env: form.env.map((row, j) => (j === i ? { ...row, ...patch } : row)) });

  const pathHint = pathMark ? t("dialog.pathInvalid") : source ? t("dialog.detected", { source }) : t("dialog.pathHint");
  const ready = canSubmit(form);

  return (
    <Modal onClose={close} label={t(editing ? "dialog.editTitle" : "dialog.addTitle")} testId="project-dialog">
      <form class="zv-dialog" onSubmit={submit}>
        <h2>{t(editing ? "dialog.editTitle" : "dialog.addTitle")}</h2>

        <label class="zv-field-label">{t("dialog.path")}</label>
        <div class="zv-inline">
          <input
            ref={pathRef}
            class={`zv-field${pathMark ? " is-invalid" : ""}`}
            name="path"
            value={form.path}
            placeholder={t("dialog.pathPh")}
            onInput={(e) => (set({ path: (e.target as HTMLInputElement).value }), setPathMark(false))}
            onBlur={() => setPathMark(pathInvalid(form.path))}
          />
          <button type="button" onClick={browse}>{t("dialog.browse")}</button>
        </div>
        <div class={`zv-hint${pathMark ? " is-error" : ""}`} data-testid="path-hint">{pathHint}</div>

        <label class="zv-field-label">{t("dialog.name")}</label>
        <input
          ref={nameRef}
          class="zv-field"
          name="name"
          value={form.name}
          placeholder={t(form.path ? "dialog.namePh2" : "dialog.namePh")}
          onInput={(e) => set({ name: (e.target as HTMLInputElement).value })}
        />

        <label class="zv-field-label">
          {t("dialog.command")} <InfoTip text={t("dialog.commandHint")} />
        </label>
        <input
          class="zv-field zv-mono"
          name="command"
          value={form.command}
          placeholder={t("dialog.commandPh")}
          onInput={(e) => set({ command: (e.target as HTMLInputElement).value })}
        />
        <div class="zv-presets" aria-label={t("dialog.commandHint2")}>
          {kCommandPresets.map((c) => (
            <button type="button" class="zv-chip" onClick={() => set({ command: c })}>{c}</button>
          ))}
        </div>

        <label class="zv-field-label">
          {t("dialog.openWith")} <InfoTip text={t("dialog.openWithHint")} />
        </label>
        <SegGroup<OpenWith>
          testId="open-with"
          value={form.openWith}
          onChange={(openWith) => set({ openWith })}
          options={[
            { value: "auto", label: t("dialog.openAuto") },
            { value: "url", label: t("dialog.openUrlOpt") },
            { value: "none", label: t("dialog.openNone") },
          ]}
        />
        <div class="zv-hint">
          {t(form.openWith === "auto" ? "dialog.openAutoHint" : form.openWith === "url" ? "dialog.openUrlHint" : "dialog.openNoneHint")}
        </div>
        {form.openWith === "url" && (
          <input
            class="zv-field"
            name="url"
            value={form.url}
            placeholder="http://localhost:3000"
            aria-label={t("dialog.urlLabel")}
            onInput={(e) => set({ url: (e.target as HTMLInputElement).value })}
          />
        )}

        <button type="button" class="zv-more" aria-expanded={form.moreOpen} onClick={() => set({ moreOpen: !form.moreOpen })}>
          <span>{form.moreOpen ? "▾" : "▸"} {t("dialog.moreOptions")}</span>
          {!form.moreOpen && <span class="zv-muted" data-testid="more-summary">{summary(form, t)}</span>}
        </button>
        {form.moreOpen && (
          <div class="zv-more-body">
            <label class="zv-field-label">{t("dialog.noteLabel")}</label>
            <input
              class="zv-field"
              name="note"
              value={form.note}
              placeholder={t("dialog.notePh")}
              onInput={(e) => set({ note: (e.target as HTMLInputElement).value })}
            />
            <label class="zv-field-label">
              {t("dialog.restartLabel")} <InfoTip text={t("dialog.restartHint")} />
            </label>
            <SegGroup<RestartPolicy>
              testId="restart"
              value={form.restart}
              onChange={(restart) => set({ restart })}
              options={[
                { value: "never", label: t("dialog.restartNever") },
                { value: "on_failure", label: t("dialog.restartOnFailure") },
                { value: "always", label: t("dialog.restartAlways") },
              ]}
            />
            <label class="zv-field-label">
              {t("dialog.tagsLabel")} <InfoTip text={t("dialog.tagsHint")} />
            </label>
            <TagInput tags={form.tags} onChange={(tags) => set({ tags })} />
            <label class="zv-field-label">
              {t("dialog.envLabel")} <InfoTip text={t("dialog.envHint")} />
            </label>
            {form.env.map((row, i) => (
              <div class="zv-env-row" key={i}>
                <input
                  class="zv-field zv-mono"
                  value={row.key}
                  placeholder="KEY"
                  data-testid="env-key"
                  onInput={(e) => setEnv(i, { key: (e.target as HTMLInputElement).value })}
                  onPaste={(e) => {
                    const text = e.clipboardData?.getData("text") ?? "";
                    if (!isEnvPaste(text)) return;
                    e.preventDefault();
                    set({ env: importEnvRows(form.env, i, parseEnvPaste(text)) });
                  }}
                />
                <EnvValue
                  secret={isSecretKey(row.key)}
                  value={row.value}
                  onInput={(value) => setEnv(i, { value })}
                />
                <button
                  type="button"
                  class="zv-icon"
                  aria-label={t("dialog.removeVariable")}
                  onClick={() => set({ env: form.env.filter((_, j) => j !== i) })}
                >
                  −
                </button>
              </div>
            ))}
            <button type="button" class="zv-link" onClick={() => set({ env: form.env.concat({ key: "", value: "" }) })}>
              + {t("dialog.addVariable")}
            </button>
            <div class="zv-hint">{t("dialog.envPasteHint")}</div>
          </div>
        )}

        {error && (
          <div class="zv-dialog-error" role="alert" data-testid="dialog-error">
            {error}
          </div>
        )}
        <div class="zv-dialog-buttons">
          <button type="button" onClick={close}>{t("common.cancel")}</button>
          <button
            type="submit"
            class="zv-primary"
            data-testid="dialog-submit"
            disabled={!ready || submitting}
            title={ready ? undefined : t("dialog.needPathAndCommand")}
          >
            {submitting ? t(editing ? "dialog.saving" : "dialog.adding") : t(editing ? "dialog.save" : "dialog.add")}
          </button>
        </div>
      </form>
    </Modal>
  );
}

// A variable's value, masked when its name looks like a secret.
function EnvValue(props: { secret: boolean; value: string; onInput: (value: string) => void }) {
  const common = {
    class: "zv-field zv-mono",
    value: props.value,
    placeholder: "value",
    "data-testid": "env-value",
    onInput: (e: Event) => props.onInput((e.target as HTMLInputElement).value),
  };
  return props.secret ? <input type="password" {...common} /> : <input type="text" {...common} />;
}
