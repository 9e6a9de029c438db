import { afterEach, describe, expect, it } from "vitest";
import { changeLanguage, locale, startLanguage, t, tables, type Params } from "./i18n";
import { installMockBridge, flush } from "../test/mock_bridge";
import { installLocalStorage } from "../test/fixtures";

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("text tables", () => {
  it("hold the same 550 keys in both languages, with the same placeholders", () => {
    const zhKeys = Object.keys(tables.zh).sort();
    const enKeys = Object.keys(tables.en).sort();
    expect(zhKeys).toHaveLength(550);
    expect(enKeys).toEqual(zhKeys);
    const mismatched = zhKeys.filter((k) => placeholders(tables.zh[k]).join() !== placeholders(tables.en[k]).join());
    expect(mismatched).toEqual([]);
  });

  it("translate with parameters, leaving unknown keys and unfilled placeholders as they are", () => {
    expect(t("status.running", undefined, "en")).toBe("Running");
    expect(t("status.running", undefined, "zh")).toBe("正常运行");
    expect(t("no.such.key", undefined, "en")).toBe("no.such.key");
    expect(t("app.batchDone", { action: "Start", ok: 2, total: 3 }, "en")).toBe("Start 2/3 projects");
    expect(t("app.batchDone", { action: "启动", ok: 2 }, "zh")).toBe("已启动 2/{total} 个项目");
    expect(t("app.logAdded", { name: "{name} {n}", n: 1 }, "en")).toBe('Added project "{name} {n}"');
  });
});

describe("count texts", () => {
  // Each text that counts, with the count's name, its other parameters, and the English for a
  // count of 0 and 2 and for a count of 1 ("#" is the count; no singular: the same words).
  const counts: [string, string, Params, string, string?][] = [
    ["status.selected", "n", {}, "# selected"],
    ["title.count", "n", { m: 1 }, "# projects · 1 running", "# project · 1 running"],
    ["title.errorCount", "n", {}, "# failed"],
    ["app.batchDone", "total", { action: "Start", ok: 0 }, "Start 0/# projects", "Start 0/# project"],
    ["app.stopAllConfirmTitle", "n", {}, "Stop all # running projects?", "Stop the # running project?"],
    ["detail.recentCount", "n", {}, "Last #"],
    ["detail.matchCount", "n", {}, "# matches", "# match"],
    ["detail.railProbeWindow", "n", {}, "Last # checks", "Last # check"],
    ["detail.railProbeFails", "n", {}, "# failed"],
    ["detail.railTreeCount", "n", {}, "# processes", "# process"],
    ["detail.accessFails", "n", {}, "# failed checks", "# failed check"],
    ["detail.showEarlier", "n", {}, "Show # earlier"],
    ["detail.envCount", "n", {}, "# variables", "# variable"],
    [
      "dialog.deleteAskMulti",
      "n",
      {},
      "Delete # projects? This only removes their configuration from Zorvik — your files on disk won't be touched.",
      "Delete # project? This only removes its configuration from Zorvik — your files on disk won't be touched.",
    ],
    ["dialog.sumTags", "n", {}, "# tags", "# tag"],
    ["dialog.sumVars", "n", {}, "# variables", "# variable"],
    ["settings.noteNeedRestart", "n", {}, "# running services need a restart to use these changes.", "# running service needs a restart to use these changes."],
    [
      "settings.noteKeepOld",
      "n",
      {},
      "# running services keep the old proxy settings until they restart.",
      "# running service keeps the old proxy settings until it restarts.",
    ],
    ["settings.restartN", "n", {}, "Restart # Services", "Restart # Service"],
    ["settings.restartingN", "n", {}, "Restarting # services…", "Restarting # service…"],
    ["failReason.crashLoop", "attempts", {}, "Crashed # times in quick succession — auto-restart gave up", "Crashed # time in quick succession — auto-restart gave up"],
    ["cli.relDaysAgo", "n", {}, "# days ago", "# day ago"],
    ["cli.binsCount", "n", {}, "# executables", "# executable"],
    ["cli.binsHint", "n", {}, "# commands", "# command"],
    ["cli.statusCount", "n", { m: 0 }, "# tools · 0 updatable", "# tool · 0 updatable"],
    ["cli.updateAllCount", "n", {}, "# updates:", "# update:"],
    ["cli.updateAllRunning", "n", { name: "gh", i: 1 }, "Updating gh (1/#)…"],
    ["cli.updateAllDoneLead", "n", {}, "Updated #:"],
    ["cli.updateAllPartialLead", "k", {}, "Updated #."],
    ["cli.updateAllFailCount", "m", { names: "gh" }, "# failed: gh"],
    ["cli.updateAllRetry", "m", {}, "Retry #"],
    ["cli.updateAllConfirmTitle", "n", {}, "Update # tools?", "Update # tool?"],
  ];

  it("say one thing in English for one and another for 0 and 2; Chinese has one form", () => {
    for (const [key, count, others, plural, singular = plural] of counts) {
      for (const n of [0, 1, 2]) {
        const params = { ...others, [count]: n };
        expect(t(key, params, "en"), `${key} ${n}`).toBe((n === 1 ? singular : plural).replace("#", String(n)));
        const zh = tables.zh[key].replace(/\{(\w+)\}/g, (whole, name: string) => String(params[name] ?? whole));
        expect(t(key, params, "zh"), `${key} ${n}`).toBe(zh);
      }
    }
  });

  it("cover every English text with a count of n", () => {
    const listed = new Set(counts.map(([key]) => key));
    expect(Object.keys(tables.en).filter((k) => /\{n[:}]/.test(tables.en[k]) && !listed.has(k))).toEqual([]);
  });

  it("leave forms of a count not given as they are, and take a parameter's text once", () => {
    expect(t("detail.accessFails", {}, "en")).toBe("{n} failed {n:check|checks}");
    expect(t("app.batchDone", { action: "{total:x|y}", ok: 1, total: 1 }, "en")).toBe("{total:x|y} 1/1 project");
  });
});

describe("page language", () => {
  afterEach(() => {
    locale.value = "zh";
  });

  it("starts in Chinese for an unknown stored value and takes the program's language", async () => {
    const store = installLocalStorage({ "zorvik.locale": "fr" });
    const bridge = installMockBridge({ get_locale: () => "en" });
    const started = startLanguage();
    expect(locale.value).toBe("zh");
    await started;
    expect(locale.value).toBe("en");
    expect(store.get("zorvik.locale")).toBe("en");
    expect(bridge.callsOf("set_locale")).toEqual([]);
    expect(bridge.emitted).toEqual([]);
  });

  it("keeps the stored language when get_locale fails", async () => {
    installLocalStorage({ "zorvik.locale": "en" });
    installMockBridge({ get_locale: () => Promise.reject({ code: "internal", detail: "x" }) });
    await startLanguage();
    expect(locale.value).toBe("en");
  });

  it("follows locale-changed from the other window, ignoring other values", async () => {
    const store = installLocalStorage();
    const bridge = installMockBridge({ get_locale: () => "zh" });
    await startLanguage();
    bridge.fire("locale-changed", "de");
    expect(locale.value).toBe("zh");
    bridge.fire("locale-changed", "en");
    expect(locale.value).toBe("en");
    expect(store.get("zorvik.locale")).toBe("en");
  });

  it("a user change stores, tells the program and the other window, and survives their failures", async () => {
    const store = installLocalStorage();
    const bridge = installMockBridge({ set_locale: () => Promise.reject("Command set_locale not found") });
    await changeLanguage("en");
    await flush();
    expect(locale.value).toBe("en");
    expect(store.get("zorvik.locale")).toBe("en");
    expect(bridge.callsOf("set_locale")).toEqual([{ locale: "en" }]);
    expect(bridge.emitted).toEqual([{ event: "locale-changed", payload: "en" }]);
  });
});
