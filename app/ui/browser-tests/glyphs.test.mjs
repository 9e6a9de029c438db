// Every character the pages write must be drawn by the fonts a Debian desktop has (DejaVu and
// WenQuanYi Micro Hei, which scripts/install-deps installs): a character none of them has shows
// as an empty box. The fonts' character sets come from fontconfig.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, it } from "node:test";

const uiDir = resolve(fileURLToPath(new URL(".", import.meta.url)), "..");
const kDesktopFonts = /^(DejaVu|WenQuanYi)/;

// Code point ranges of the desktop fonts, from `fc-list` ("20-7e a0-17f 192 …" per font).
function desktopCharset() {
  const out = execFileSync("fc-list", ["--format", "%{family[0]}\t%{charset}\n"], { encoding: "utf8" });
  const ranges = [];
  for (const line of out.split("\n")) {
    const [family, charset] = line.split("\t");
    if (!family || !kDesktopFonts.test(family) || !charset) continue;
    for (const r of charset.trim().split(/\s+/)) {
      const [lo, hi = lo] = r.split("-").map((h) => parseInt(h, 16));
      ranges.push([lo, hi]);
    }
  }
  return ranges;
}

// The page sources, tests and test helpers left out.
function pageSources() {
  const files = ["index.html", "settings.html"].map((f) => join(uiDir, f));
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, e.name);
      if (e.isDirectory()) {
        if (e.name !== "test") walk(path);
      } else if (/\.(tsx?|css)$/.test(e.name) && !/\.test\.tsx?$/.test(e.name)) {
        files.push(path);
      }
    }
  };
  walk(join(uiDir, "src"));
  return files;
}

// The characters beyond ASCII a source writes, written out or as a \u escape.
function charactersOf(text) {
  const found = new Set();
  for (const ch of text) if (ch.codePointAt(0) > 0x7e) found.add(ch.codePointAt(0));
  for (const m of text.matchAll(/\\u([0-9a-fA-F]{4})/g)) found.add(parseInt(m[1], 16));
  return found;
}

describe("glyphs", () => {
  it("every character the pages write is in a font of the desktop", () => {
    const ranges = desktopCharset();
    assert.ok(ranges.length > 0, "no DejaVu or WenQuanYi font: run scripts/install-deps");
    const drawn = (cp) => ranges.some(([lo, hi]) => cp >= lo && cp <= hi);
    const missing = [];
    for (const file of pageSources()) {
      for (const cp of charactersOf(readFileSync(file, "utf8"))) {
        if (!drawn(cp)) missing.push(`U+${cp.toString(16).toUpperCase().padStart(4, "0")} ${String.fromCodePoint(cp)} in ${relative(uiDir, file)}`);
      }
    }
    assert.deepEqual(missing, []);
  });
});
