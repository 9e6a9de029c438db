// Formatting shared by cards, list rows and the detail view.
import { signal } from "@preact/signals";

// A clock for uptimes, ticking every second while the page is visible; a hidden page runs
// nothing and catches up when it shows again.
export const now = signal(Date.now());
export function startClock(): void {
  let timer: ReturnType<typeof setInterval> | undefined;
  const tick = () => (now.value = Date.now());
  const follow = () => {
    const hidden = pageHidden();
    if (hidden && timer !== undefined) {
      clearInterval(timer);
      timer = undefined;
    } else if (!hidden && timer === undefined) {
      tick();
      timer = setInterval(tick, 1000);
    }
  };
  follow();
  if (typeof document !== "undefined") document.addEventListener("visibilitychange", follow);
}

// Whether the page's window is hidden (never, where there is no document).
export function pageHidden(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

// Runs `fn` before the page's next frame (at once where there are no frames). A hidden page
// draws no frames, so the work waits until it shows again.
export function beforeNextFrame(fn: () => void): void {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => fn());
  else fn();
}

export function urlPort(url: string | undefined): string | null {
  if (!url) return null;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.port) return parsed.port;
  if (parsed.protocol === "https:") return "443";
  if (parsed.protocol === "http:") return "80";
  return null;
}

const two = (n: number) => String(n).padStart(2, "0");

export function uptime(startedAtMs: number, nowMs: number): string {
  const total = Math.max(0, Math.floor((nowMs - startedAtMs) / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (h > 0) return `${h}h ${two(m)}m ${two(s)}s`;
  if (m > 0) return `${m}m ${two(s)}s`;
  return `${s}s`;
}

// The home folder of a path ("/Users/name", or "/home/name" on Linux) becomes "~".
export function homePath(path: string): string {
  const m = /^\/(?:Users|home)\/[^/]+(?=\/|$)/.exec(path);
  return m ? "~" + path.slice(m[0].length) : path;
}

export const kShortPathMax = 46;

// The home path when it has at most `max` characters, else "…/" and as many trailing segments
// as fit within `max` counting the "…/" (at least one).
export function shortPath(path: string, max = kShortPathMax): string {
  const home = homePath(path);
  if ([...home].length <= max) return home;
  const segments = home.split("/").filter((s) => s !== "");
  let tail = segments[segments.length - 1] ?? "";
  for (let i = segments.length - 2; i >= 0; i--) {
    const next = `${segments[i]}/${tail}`;
    if ([..."…/" + next].length > max) break;
    tail = next;
  }
  return "…/" + tail;
}

// The short path fitted to a width (`fits` measures a text), shortened once and always at the
// front, so that the end of the path shows: the short path when it fits, else "…/" and fewer
// trailing segments; when even the last segment alone does not fit, "…" and as much of the end
// of that segment as fits (at least its last character). `max` is the short path's limit in
// characters (none where only the width counts).
export function fitPath(path: string, fits: (text: string) => boolean, max = kShortPathMax): string {
  const short = shortPath(path, max);
  if (fits(short)) return short;
  const length = (text: string) => [...text].length;
  const segments = homePath(path).split("/").filter((s) => s !== "");
  for (let n = segments.length - 1; n >= 1; n--) {
    const text = "…/" + segments.slice(-n).join("/");
    if (length(text) < length(short) && fits(text)) return text;
  }
  // The end of the last segment (of the whole path when it has none, as "/" does).
  const chars = [...(segments[segments.length - 1] ?? short)];
  const end = (k: number) => "…" + chars.slice(chars.length - k).join("");
  let lo = 1;
  let hi = chars.length - 1;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (fits(end(mid))) lo = mid;
    else hi = mid - 1;
  }
  return chars.length > 1 ? end(lo) : short;
}

export function dateTime(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${clockTime(ms)}`;
}

export function clockTime(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

const kFixedStackColors: Record<string, string> = {
  "Node.js": "#43853d",
  Rust: "#d97a3f",
  Python: "#af52de",
  Go: "#0d9d90",
  Docker: "#5e5ce6",
};
const kStackPalette = ["#3a6ea5", "#af52de", "#d97a3f", "#5e5ce6", "#0d9d90", "#b8446e"];

export function stackColor(name: string): string {
  const fixed = kFixedStackColors[name];
  if (fixed) return fixed;
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (Math.imul(h, 31) + name.charCodeAt(i)) >>> 0;
  return kStackPalette[h % 6];
}

export const stackChipBackground = (name: string) => stackColor(name) + "1a";
