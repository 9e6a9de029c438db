// Keyboard focus and menus of the main window in Debian's chromium, against a mock bridge, in
// both languages: the add dialog keeps Tab and Shift+Tab inside, a confirmation gives the
// focus back (a deletion to the nearest remaining card), a menu closes with its view and with
// what it was drawn over, and Escape on a menu gives the focus back to where it was opened.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { demoSnapshot } from "./demo_tools.mjs";
import { callsOf, pagesInBrowser, transitionDone } from "./harness.mjs";

const pages = pagesInBrowser();
const kLocales = ["zh", "en"];

const stopped = (id, name, tags) => ({
  config: { id, name, path: `/home/dev/${id}`, command: "npm run dev", env: {}, restart: "never", ...(tags ? { tags } : {}) },
  state: { status: "stopped", seq: 2 },
});

// Tab or Shift+Tab as chromium sends it, or as WebKitGTK (the desktop program's web view)
// does: there Shift+Tab comes with the key "Unidentified" and the code "Tab".
async function pressTab(page, form, shift) {
  if (form === "chromium") return page.keyboard.press(shift ? "Shift+Tab" : "Tab");
  const cdp = await page.context().newCDPSession(page);
  const key = shift ? "Unidentified" : "Tab";
  for (const type of ["rawKeyDown", "keyUp"]) {
    await cdp.send("Input.dispatchKeyEvent", { type, key, code: "Tab", windowsVirtualKeyCode: 9, modifiers: shift ? 8 : 0 });
  }
  await cdp.detach();
}

// The focused element: inside the dialog or not, and how to name it.
const focusNow = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    const name = !a || a === document.body ? "body" : (a.getAttribute("name") ?? a.textContent.trim());
    return { inDialog: !!a?.closest('[role="dialog"]'), name, id: a?.dataset.id ?? null };
  });

describe("focus and menus", () => {
  it("Tab and Shift+Tab stay in the add dialog, opened over the empty state", async () => {
    for (const locale of kLocales) {
      const page = await pages.open("/index.html", { locale, projects: [] });
      await page.getByTestId("empty-state").waitFor();
      await page.keyboard.press("Control+n");
      const dialog = page.getByTestId("project-dialog");
      await dialog.waitFor();
      const cancel = locale === "zh" ? "取消" : "Cancel";
      for (const form of ["chromium", "webkitgtk"]) {
        const where = `${locale}, ${form}`;
        await dialog.locator('input[name="path"]').focus();
        // From the first field back to the last control (Add waits for a filled form), and on.
        await pressTab(page, form, true);
        assert.deepEqual(await focusNow(page), { inDialog: true, name: cancel, id: null }, where);
        await pressTab(page, form, false);
        assert.deepEqual(await focusNow(page), { inDialog: true, name: "path", id: null }, where);
      }
      // Round and round in both directions, never behind the veil.
      for (const shift of [false, true]) {
        for (let i = 0; i < 24; i++) {
          await pressTab(page, "chromium", shift);
          assert.equal((await focusNow(page)).inDialog, true, `${locale}, ${shift ? "Shift+Tab" : "Tab"} ${i + 1}`);
        }
      }
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  it("a confirmation gives the focus back to the selection; a deletion gives it to the nearest remaining card", async () => {
    for (const locale of kLocales) {
      const page = await pages.open("/index.html", {
        locale,
        projects: [stopped("a", "Alpha"), stopped("b", "Beta"), stopped("c", "Gamma"), stopped("d", "Delta")],
        confirm: false,
      });
      const card = (id) => page.locator(`[data-testid="project-card"][data-id="${id}"]`);
      await card("b").click({ modifiers: ["Control"] });
      await card("c").click({ modifiers: ["Control"] });
      const focusedCard = (id, step) =>
        page
          .waitForFunction((want) => document.activeElement?.dataset.id === want, id, { timeout: 5000 })
          .catch(async () => assert.fail(`${locale}, ${step}: focus on ${JSON.stringify(await focusNow(page))}, not card ${id}`));

      // Cancel: the focus is back on the card that had it, and Delete asks again.
      await page.keyboard.press("Delete");
      await focusedCard("c", "after Cancel");
      assert.equal((await callsOf(page, "plugin:dialog|message")).length, 1);
      await page.evaluate(() => (window.__state.confirm = true));
      await page.keyboard.press("Delete");
      // Both removed: the next card takes the focus, and Delete acts on it; after the last
      // card the previous one takes it.
      await card("c").waitFor({ state: "detached" });
      await focusedCard("d", "after deleting b and c");
      assert.equal(await card("b").count(), 0);
      await page.keyboard.press("Delete");
      await card("d").waitFor({ state: "detached" });
      await focusedCard("a", "after deleting d");
      assert.deepEqual(await callsOf(page, "remove_project"), [{ id: "b" }, { id: "c" }, { id: "d" }]);
      assert.equal((await callsOf(page, "plugin:dialog|message")).length, 3);
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  it("a project's menu closes when the view or the language changes", async () => {
    for (const locale of kLocales) {
      const page = await pages.open("/index.html", { locale, projects: [stopped("web", "Web App")] });
      const menu = page.getByTestId("popup-menu");
      const openDetail = async () => {
        await page.locator('[data-testid="project-card"][data-id="web"]').click();
        await page.getByTestId("project-detail").waitFor();
        await transitionDone(page);
      };
      const deleteItem = menu.locator('[data-id="delete"]');

      // The menu button, then Ctrl+T: the Tools view with no menu over it.
      await openDetail();
      await page.getByTestId("more-menu").click();
      await deleteItem.getByText(locale === "zh" ? "删除项目" : "Delete project").waitFor();
      await page.keyboard.press("Control+t");
      await page.getByTestId("tools-empty").waitFor();
      assert.equal(await menu.count(), 0, `${locale}: a menu over the Tools view`);

      // The right-click menu, then the language switched from the settings window.
      await page.keyboard.press("Control+p");
      await openDetail();
      await page.getByTestId("project-detail").locator("h1").click({ button: "right" });
      await deleteItem.waitFor();
      const other = locale === "zh" ? "en" : "zh";
      await page.evaluate((lang) => window.__fire("locale-changed", lang), other);
      await page.getByTestId("more-menu").and(page.locator(`[aria-label="${other === "en" ? "More" : "更多"}"]`)).waitFor();
      assert.equal(await menu.count(), 0, `${locale}: a menu left in the old language`);
      assert.deepEqual(page.errors, []);
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });

  // Each way changes what a menu opened on a card was drawn over, without a pointer press
  // (which closes a menu by itself): `change` makes it (and hands back a page it opened),
  // `shown` waits until the page shows it.
  const gh = "demo:brew:gh:gh";
  const kDrawnOver = [
    {
      way: "a search that hides its project",
      domain: "projects",
      change: async (page) => {
        await page.keyboard.press("Control+f");
        await page.keyboard.type("bu");
      },
      shown: (page) => page.locator('[data-testid="project-card"][data-id="gamma"]').waitFor({ state: "detached" }),
    },
    {
      way: "Ctrl+2",
      domain: "projects",
      change: (page) => page.keyboard.press("Control+2"),
      shown: (page) => page.getByTestId("project-list").waitFor(),
    },
    {
      way: "the filter",
      domain: "projects",
      change: async (page) => {
        await page.getByTestId("sidebar").focus();
        await page.keyboard.press("ArrowDown"); // to "# api", which only busy holds
      },
      shown: (page) => page.locator('[data-testid="project-card"][data-id="gamma"]').waitFor({ state: "detached" }),
    },
    {
      way: "a refresh without its project",
      domain: "projects",
      change: (page) =>
        page.evaluate(() => {
          window.__state.projects = window.__state.projects.filter((p) => p.config.id !== "gamma");
          window.__fire("projects-changed");
        }),
      shown: (page) => page.locator('[data-testid="project-card"][data-id="gamma"]').waitFor({ state: "detached" }),
    },
    {
      way: "Ctrl+, (the settings window over it)",
      domain: "projects",
      change: (page) => page.keyboard.press("Control+,"),
      shown: (page) => page.waitForFunction(() => window.__calls.some((c) => c.command === "open_settings")),
    },
    {
      way: "another window over it",
      domain: "projects",
      change: async (page) => {
        // Without the emulation that keeps every page focused, the page brought to the front
        // takes the focus from this one, as a window opened over it does.
        const cdp = await page.context().newCDPSession(page);
        await cdp.send("Emulation.setFocusEmulationEnabled", { enabled: false });
        await page.bringToFront();
        const other = await page.context().newPage();
        await other.bringToFront();
        return other;
      },
      shown: (page) => page.waitForFunction(() => !document.hasFocus()),
    },
    {
      way: "a search that hides its tool",
      domain: "tools",
      change: async (page) => {
        await page.keyboard.press("Control+f");
        await page.keyboard.type("ffm");
      },
      shown: (page) => page.locator(`[data-testid="tool-card"][data-id="${gh}"]`).waitFor({ state: "detached" }),
    },
    {
      way: "Ctrl+2",
      domain: "tools",
      change: (page) => page.keyboard.press("Control+2"),
      shown: (page) => page.getByTestId("tool-list").waitFor(),
    },
  ];
  const itemOf = (page, domain) =>
    domain === "projects"
      ? page.locator('[data-testid="project-card"][data-id="gamma"]')
      : page.locator(`[data-testid="tool-card"][data-id="${gh}"]`);
  const menuPage = async (locale, domain) => {
    const projects = [stopped("gamma", "gamma"), stopped("busy", "busy", ["api"])];
    const page = await pages.open("/index.html", { locale, projects, cli: demoSnapshot() });
    await page.locator('[data-testid="project-card"]').nth(1).waitFor();
    if (domain === "tools") {
      await page.keyboard.press("Control+t");
      await page.getByTestId("tool-gallery").waitFor();
    }
    return page;
  };
  const activeId = (page) => page.evaluate(() => document.activeElement?.dataset.id ?? document.activeElement?.dataset.testid ?? "body");

  it("a card's menu closes when what it was drawn over changes; Escape gives the focus back to its opener", async () => {
    for (const locale of kLocales) {
      for (const c of kDrawnOver) {
        const where = `${locale}, ${c.domain}: ${c.way}`;
        const page = await menuPage(locale, c.domain);
        const menu = page.getByTestId("popup-menu");
        await itemOf(page, c.domain).click({ button: "right" });
        await menu.waitFor();
        const opened = await c.change(page);
        await c.shown(page);
        assert.equal(await menu.count(), 0, `${where}: a menu left over what is shown now`);
        assert.deepEqual(page.errors, [], where);
        await opened?.close();
        await page.evaluate(() => localStorage.clear());
        await page.close();
      }

      // Escape on a card's menu: the card has the focus again and the arrows go on from it.
      for (const domain of ["projects", "tools"]) {
        const where = `${locale}, ${domain}: Escape`;
        const page = await menuPage(locale, domain);
        const menu = page.getByTestId("popup-menu");
        const item = itemOf(page, domain);
        const id = await item.getAttribute("data-id");
        await item.click({ button: "right" });
        await menu.waitFor();
        await page.keyboard.press("Escape");
        await menu.waitFor({ state: "detached" });
        assert.equal(await activeId(page), id, `${where}: the focus is not on the card`);
        const next = await item.evaluate((el) => el.nextElementSibling.dataset.id);
        await page.keyboard.press("ArrowRight");
        await page
          .waitForFunction((want) => document.activeElement?.dataset.id === want, next, { timeout: 5000 })
          .catch(async () => assert.fail(`${where}: ArrowRight left the focus on ${await activeId(page)}`));
        assert.deepEqual(page.errors, [], where);
        await page.close();
      }

      // Escape on the detail's menu: the menu button has it again, the detail stays.
      const page = await menuPage(locale, "projects");
      await itemOf(page, "projects").click();
      await page.getByTestId("project-detail").waitFor();
      await transitionDone(page);
      await page.getByTestId("more-menu").click();
      await page.getByTestId("popup-menu").waitFor();
      await page.keyboard.press("Escape");
      await page.getByTestId("popup-menu").waitFor({ state: "detached" });
      assert.equal(await activeId(page), "more-menu", `${locale}, detail: the focus is not on the menu button`);
      assert.equal(await page.getByTestId("project-detail").count(), 1, `${locale}: Escape on the menu closed the detail`);
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });
});
