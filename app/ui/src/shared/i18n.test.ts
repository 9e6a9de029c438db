import { afterEach, describe, expect, it } from "vitest";
import { changeLanguage, locale, startLanguage, t, tables } from "./i18n";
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
