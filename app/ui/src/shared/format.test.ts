import { describe, expect, it } from "vitest";
import { fitPath, homePath, shortPath, stackChipBackground, stackColor, uptime, urlPort } from "./format";
import { storedSidebarWidth, storedViewForm } from "./storage";
import { installLocalStorage } from "../test/fixtures";

describe("formatting", () => {
  it.each([
    ["http://localhost:5173/x", "5173"],
    ["https://example.dev", "443"],
    ["http://127.0.0.1", "80"],
    ["ftp://host", null],
    ["localhost:3000", null],
    ["not a url", null],
    [undefined, null],
  ])("port of %s", (url, want) => {
    expect(urlPort(url)).toBe(want);
  });

  it.each([
    [0, "0s"],
    [7_000, "7s"],
    [125_000, "2m 05s"],
    [3_723_000, "1h 02m 03s"],
    [-5_000, "0s"],
  ])("uptime after %d ms", (elapsed, want) => {
    expect(uptime(1_000_000, 1_000_000 + elapsed)).toBe(want);
  });

  it("shortens home folders and long paths", () => {
    expect(homePath("/Users/ada/code/web")).toBe("~/code/web");
    expect(homePath("/Users/ada")).toBe("~");
    expect(homePath("/Usersx/ada/web")).toBe("/Usersx/ada/web");
    expect(homePath("/srv/app")).toBe("/srv/app");
    expect(shortPath("/Users/ada/code/web")).toBe("~/code/web");
    const long = "/Users/ada/work/clients/some-very-long-client-name/monorepo/packages/frontend";
    const short = shortPath(long);
    expect(short).toBe("…/monorepo/packages/frontend");
    expect([...short].length).toBeLessThanOrEqual(46);
    const oneHuge = "/srv/" + "x".repeat(60);
    expect(shortPath(oneHuge)).toBe("…/" + "x".repeat(60));
  });

  // The list's path column: one shortening by segments, fitted to the room the column has
  // (here counted in characters).
  const demo = "/tmp/run/home/.local/share/dev.zorvik.app/demo/storefront-web";
  it.each([
    ["the short path fits", demo, 60, "…/share/dev.zorvik.app/demo/storefront-web"],
    ["fewer segments", demo, 40, "…/dev.zorvik.app/demo/storefront-web"],
    ["fewer still", demo, 30, "…/demo/storefront-web"],
    ["the last segment alone", demo, 16, "…/storefront-web"],
    ["the end of the last segment when it is too wide", demo, 12, "…refront-web"],
    ["a long last segment", "/srv/dashboards/analytics-platform-frontend-monorepo", 30, "…cs-platform-frontend-monorepo"],
    ["at least its last character", demo, 1, "…b"],
    ["a home path", "/home/ada/code/some-project/web", 18, "…/some-project/web"],
    ["a home path that fits", "/home/ada/code/web", 18, "~/code/web"],
    ["a single segment", "/srv", 2, "…v"],
    ["the root", "/", 0, "/"],
  ])("fits %s", (_, path, room, want) => {
    const fitted = fitPath(path, (text) => [...text].length <= room);
    expect(fitted).toBe(want);
  });

  it("fits the whole home path where no limit in characters applies", () => {
    const path = "/home/ada/work/clients/some-very-long-client-name/monorepo/packages/frontend";
    expect(fitPath(path, () => true, Infinity)).toBe(homePath(path));
    expect(fitPath(path, (text) => [...text].length <= 60, Infinity)).toBe("…/some-very-long-client-name/monorepo/packages/frontend");
  });

  it("colours stacks: fixed names, then a stable hash into the palette", () => {
    expect(stackColor("Rust")).toBe("#d97a3f");
    // "Ruby": h = ((82*31+117)*31+98)*31+121 = 2558546 + ... computed by the rule, index h mod 6
    let h = 0;
    for (const c of "Ruby") h = (h * 31 + c.charCodeAt(0)) % 2 ** 32;
    expect(stackColor("Ruby")).toBe(["#3a6ea5", "#af52de", "#d97a3f", "#5e5ce6", "#0d9d90", "#b8446e"][h % 6]);
    const longName = "a-very-long-stack-name-that-overflows-32-bits";
    expect(stackColor(longName)).toMatch(/^#[0-9a-f]{6}$/);
    expect(stackChipBackground("Go")).toBe("#0d9d901a");
  });
});

describe("stored preferences", () => {
  it.each([
    [undefined, 240],
    ["500", 320],
    ["abc", 240],
    ["260", 260],
    ["100", 240],
    ["-3", 240],
    ["Infinity", 240],
  ])("sidebar width %s starts at %d", (stored, want) => {
    installLocalStorage(stored === undefined ? {} : { "zorvik.sidebarWidth": stored });
    expect(storedSidebarWidth()).toBe(want);
  });

  it("falls back to the defaults when storage throws", () => {
    (globalThis as { localStorage?: unknown }).localStorage = {
      getItem: () => {
        throw new Error("denied");
      },
    };
    expect(storedViewForm()).toBe("card");
    expect(storedSidebarWidth()).toBe(240);
  });
});
