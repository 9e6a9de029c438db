import { describe, expect, it } from "vitest";
import {
  addTags,
  buildConfig,
  canSubmit,
  emptyForm,
  envFromRows,
  formFromProject,
  importEnvRows,
  isSecretKey,
  parseEnvPaste,
  pathInvalid,
  summary,
  validate,
  type DialogForm,
} from "./dialog_logic";
import { t } from "../shared/i18n";
import { project } from "../test/fixtures";

const form = (f: Partial<DialogForm>): DialogForm => ({ ...emptyForm(), ...f });
const valid = { name: " Web ", path: " /Users/a/web ", command: " npm run dev " };

describe("dialog fields", () => {
  it.each([
    ["Projects/app", true],
    ["~/Projects/app", false],
    ["/srv/app", false],
    ["", false],
    ["~Projects", true],
  ])("path %s marked: %s", (path, want) => {
    expect(pathInvalid(path)).toBe(want);
  });

  it("splits tags at , ， 、 and line breaks, trimmed, without empties or duplicates", () => {
    expect(addTags(["web"], "a, b，c、 web ,,\nd")).toEqual(["web", "a", "b", "c", "d"]);
  });

  it("imports a pasted export line with a quoted token as one masked row", () => {
    const rows = parseEnvPaste("export API_TOKEN='s3cr=t'");
    expect(rows).toEqual([{ key: "API_TOKEN", value: "s3cr=t" }]);
    expect(isSecretKey(rows[0].key)).toBe(true);
    expect(isSecretKey("PORT")).toBe(false);
  });

  it("skips comments, blank lines, lines without = and empty keys; strips one pair of quotes", () => {
    const text = '# comment\n\nPORT = 3000\nNOEQ\n=orphan\n  NAME="a b"  \nMIXED="x\'\r\nDOUBLE=""quoted""';
    expect(parseEnvPaste(text)).toEqual([
      { key: "PORT", value: "3000" },
      { key: "NAME", value: "a b" },
      { key: "MIXED", value: "\"x'" },
      { key: "DOUBLE", value: '"quoted"' },
    ]);
  });

  it("imported rows replace the pasted-into row when its key is empty, else are appended", () => {
    const imported = [{ key: "A", value: "1" }, { key: "B", value: "2" }];
    expect(importEnvRows([{ key: "X", value: "x" }, { key: "", value: "" }], 1, imported)).toEqual([
      { key: "X", value: "x" },
      { key: "A", value: "1" },
      { key: "B", value: "2" },
    ]);
    expect(importEnvRows([{ key: "X", value: "x" }], 0, imported)).toHaveLength(3);
  });

  it("sends env rows trimmed, skipping empty keys and comments, a later key winning", () => {
    expect(
      envFromRows([
        { key: " A ", value: " 1 " },
        { key: "", value: "lost" },
        { key: "#B", value: "2" },
        { key: "A", value: "3" },
        { key: "C", value: "x=y" },
      ]),
    ).toEqual({ A: "3", C: "x=y" });
  });
});

describe("dialog submit", () => {
  it.each([
    ["empty name", { ...valid, name: "  " }, "errors.nameRequired"],
    ["empty path", { ...valid, path: " " }, "errors.pathRequired"],
    ["empty command", { ...valid, command: "" }, "errors.commandRequired"],
    ["url without scheme", { ...valid, openWith: "url" as const, url: "localhost:3000" }, "errors.urlFormat"],
    ["url ignored with no UI", { ...valid, openWith: "none" as const, url: "localhost:3000" }, null],
    ["https url", { ...valid, openWith: "url" as const, url: "https://x.dev" }, null],
  ])("%s", (_, f, want) => {
    expect(validate(form(f))).toBe(want);
  });

  it("enables submit for a path longer than 3 characters and a command", () => {
    expect(canSubmit(form({ path: " /ab ", command: "x" }))).toBe(false);
    expect(canSubmit(form({ path: "/abcd", command: " " }))).toBe(false);
    expect(canSubmit(form({ path: "/abcd", command: "x" }))).toBe(true);
  });

  it("sends the minimal config for a plain add, without id", () => {
    expect(buildConfig(form(valid))).toEqual({
      name: "Web",
      path: "/Users/a/web",
      command: "npm run dev",
      env: {},
      restart: "never",
    });
  });

  it("sends every optional member when set, and the id when editing", () => {
    const f = form({
      ...valid,
      note: "  main site ",
      openWith: "url",
      url: " http://localhost:3000 ",
      restart: "on_failure",
      tags: ["front"],
      env: [{ key: "PORT", value: "3000" }],
    });
    expect(buildConfig(f, "abc")).toEqual({
      id: "abc",
      name: "Web",
      note: "main site",
      path: "/Users/a/web",
      command: "npm run dev",
      env: { PORT: "3000" },
      url: "http://localhost:3000",
      restart: "on_failure",
      tags: ["front"],
    });
    expect(buildConfig(form({ ...valid, openWith: "none", url: "http://x" }))).toMatchObject({ no_ui: true });
    expect(buildConfig(form({ ...valid, openWith: "none", url: "http://x" })).url).toBeUndefined();
    expect(buildConfig(form({ ...valid, openWith: "auto", url: "http://learned" }))).toMatchObject({ url: "http://learned", url_auto: true });
  });

  it("starts an edit from the project, opening More options when it has tags or variables", () => {
    const learned = formFromProject(project("a", "running", { url: "http://l", url_auto: true }).config);
    expect([learned.openWith, learned.moreOpen]).toEqual(["auto", false]);
    const typed = formFromProject(project("a", "running", { url: "http://t", env: { A: "1" } }).config);
    expect([typed.openWith, typed.moreOpen, typed.env]).toEqual(["url", true, [{ key: "A", value: "1" }]]);
    const none = formFromProject(project("a", "stopped", { no_ui: true, url: "http://t", tags: ["x"] }).config);
    expect([none.openWith, none.moreOpen]).toEqual(["none", true]);
  });

  it("summarises More options", () => {
    const tr = (k: string, p?: Record<string, string | number>) => t(k, p, "en");
    expect(summary(form({}), tr)).toBe("No auto-restart");
    expect(
      summary(form({ restart: "always", tags: ["a", "b"], env: [{ key: "A", value: "" }, { key: " ", value: "x" }], note: "n" }), tr),
    ).toBe("Always restart · 2 tags · 1 variable · Note");
  });
});
