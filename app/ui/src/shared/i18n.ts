// The page language, its two text tables and translation.
import { signal } from "@preact/signals";
import { emit, listen } from "./bridge";
import { getLocale, setLocale } from "./commands";
import { en } from "./i18n/en";
import { zh, type Nested } from "./i18n/zh";
import { readStored, writeStored } from "./storage";

export type Locale = "zh" | "en";

export function flatten(tree: Nested, prefix = "", out: Record<string, string> = {}): Record<string, string> {
  for (const [key, value] of Object.entries(tree)) {
    const full = prefix ? `${prefix}.${key}` : key;
    if (typeof value === "string") out[full] = value;
    else flatten(value, full, out);
  }
  return out;
}

export const tables: Record<Locale, Record<string, string>> = { zh: flatten(zh), en };

export const locale = signal<Locale>("zh");

export type Params = Record<string, string | number>;

export function hasKey(key: string, lang: Locale = locale.value): boolean {
  return Object.prototype.hasOwnProperty.call(tables[lang], key);
}

const pluralRules: Record<Locale, Intl.PluralRules> = { zh: new Intl.PluralRules("zh-CN"), en: new Intl.PluralRules("en") };

// A missing key shows the key itself; each parameter replaces every "{name}", and a count picks
// between the two forms of every "{name:one|other}": the first when the count is one in the
// text's language ("{n} failed {n:check|checks}": "1 failed check", "0 failed checks");
// placeholders without a parameter stay as they are.
export function t(key: string, params?: Params, lang: Locale = locale.value): string {
  const text = hasKey(key, lang) ? tables[lang][key] : key;
  if (!params) return text;
  // One pass, so a parameter's own text (a project name holding "{n}") is never filled again.
  return text.replace(/\{(\w+)(?::([^{}|]*)\|([^{}|]*))?\}/g, (whole, name: string, one?: string, other?: string) => {
    if (!Object.prototype.hasOwnProperty.call(params, name)) return whole;
    if (one === undefined) return String(params[name]);
    return pluralRules[lang].select(Number(params[name])) === "one" ? one : other!;
  });
}

export function asLocale(value: unknown): Locale | null {
  return value === "zh" || value === "en" ? value : null;
}

export function storedLocale(): Locale {
  return readStored("zorvik.locale") === "en" ? "en" : "zh";
}

function applyDocumentLanguage(lang: Locale): void {
  if (typeof document !== "undefined") document.documentElement.lang = lang === "en" ? "en" : "zh-CN";
}

function setPageLocale(lang: Locale): void {
  locale.value = lang;
  applyDocumentLanguage(lang);
}

// Start-up of a page's language: stored value first, then the program's; then follow
// "locale-changed" from the other window.
export async function startLanguage(): Promise<void> {
  setPageLocale(storedLocale());
  listen<unknown>("locale-changed", (payload) => {
    const lang = asLocale(payload);
    if (lang && lang !== locale.value) {
      setPageLocale(lang);
      writeStored("zorvik.locale", lang);
    }
  });
  try {
    const lang = asLocale(await getLocale());
    if (lang && lang !== locale.value) {
      setPageLocale(lang);
      writeStored("zorvik.locale", lang);
    }
  } catch {
    // keep the stored language
  }
}

// A language change by the user.
export async function changeLanguage(lang: Locale): Promise<void> {
  setPageLocale(lang);
  writeStored("zorvik.locale", lang);
  await Promise.allSettled([setLocale(lang), emit("locale-changed", lang)]);
}
