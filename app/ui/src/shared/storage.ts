// Guarded local storage: a web view may refuse it; every failure falls back or is ignored.

export function readStored(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // ignored: the preference simply does not persist
  }
}

export const kSidebarMin = 240;
export const kSidebarMax = 320;

export function storedSidebarShown(): boolean {
  return readStored("zorvik.sidebar") !== "hidden";
}

export function storedSidebarWidth(): number {
  const raw = readStored("zorvik.sidebarWidth");
  const n = raw === null || raw.trim() === "" ? NaN : Number(raw);
  if (!Number.isFinite(n) || n <= 0) return kSidebarMin;
  return Math.min(kSidebarMax, Math.max(kSidebarMin, n));
}

export function storedViewForm(): "card" | "list" {
  return readStored("zorvik.viewForm") === "list" ? "list" : "card";
}
