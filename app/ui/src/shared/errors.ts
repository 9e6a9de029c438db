// Texts for command rejections and for a service's failure.
import { hasKey, locale, t, type Locale } from "./i18n";
import type { ServiceStatus } from "./types";

export function camelCase(code: string): string {
  return code.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());
}

export function formatError(err: unknown, lang: Locale = locale.value): string {
  if (typeof err === "string") return err;
  if (err && typeof err === "object" && "code" in err) {
    const e = err as { code: unknown; detail?: unknown; hint?: unknown };
    const code = String(e.code);
    const detail = typeof e.detail === "string" ? e.detail : e.detail == null ? "" : String(e.detail);
    const key = `errors.${camelCase(code)}`;
    let text = hasKey(key, lang) ? t(key, { detail }, lang) : detail || code;
    if (typeof e.hint === "string") {
      const hintKey = `errorHints.${camelCase(e.hint)}`;
      if (hasKey(hintKey, lang)) {
        text += (lang === "en" ? " — Likely cause: " : "——可能原因：") + t(hintKey, undefined, lang);
      }
    }
    return text;
  }
  if (err instanceof Error) return err.message;
  try {
    return typeof err === "object" ? JSON.stringify(err) : String(err);
  } catch {
    return String(err);
  }
}

export function statusText(state: ServiceStatus["status"], lang: Locale = locale.value): string {
  return t(`status.${state}`, undefined, lang);
}

// The failure text of a status; `bare` leaves the message out when a reason is known.
export function failText(status: ServiceStatus, bare = false, lang: Locale = locale.value): string {
  const reason = status.fail_reason;
  if (reason === undefined || reason === null) return status.message ?? "";
  const text =
    typeof reason === "string"
      ? t(`failReason.${camelCase(reason)}`, undefined, lang)
      : t("failReason.crashLoop", { attempts: reason.crash_loop.attempts }, lang);
  if (bare || !status.message) return text;
  return lang === "en" ? `${text} (${status.message})` : `${text}（${status.message}）`;
}
