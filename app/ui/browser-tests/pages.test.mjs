// The built pages in Debian's chromium, against a mock bridge.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { describe, it } from "node:test";
import { demoSnapshot } from "./demo_tools.mjs";
import { artifactsDir, callsOf, pagesInBrowser, transitionDone } from "./harness.mjs";

const minuteAgo = Date.now() - 60_000;
const project = (id, name, status, extra = {}) => ({
  config: { id, name, path: `/Users/dev/${id}`, command: "npm run dev", env: {}, restart: "never", ...extra },
  state: status === "running" ? { status, pid: 4242, started_at_ms: minuteAgo, seq: 3 } : { status, seq: 2 },
});
const twoProjects = () => [
  project("web", "Web App", "running", { url: "http://localhost:5173", url_auto: true, tags: ["front"] }),
  project("api", "API", "stopped"),
];

const pages = pagesInBrowser();

async function mainPage(state) {
  const page = await pages.open("/index.html", { locale: "zh", ...state });
  await page.getByTestId("project-gallery").waitFor();
  return page;
}

describe("main window", () => {
  it("shows the projects with their states in the gallery and the list", async () => {
    const page = await mainPage({ projects: twoProjects() });
    const cards = page.getByTestId("project-card");
    assert.equal(await cards.count(), 2);
    await page.locator('[data-testid="project-card"][data-id="web"]').getByText("正常运行").waitFor();
    await page.locator('[data-testid="project-card"][data-id="api"]').getByText("已停止").waitFor();
    assert.match(await page.getByTestId("footer").innerText(), /2 个项目 · 1 个运行中/);
    await mkdir(artifactsDir, { recursive: true });
    await page.screenshot({ path: `${artifactsDir}/main-window-gallery.png` });

    await page.getByTestId("more-menu").click();
    await page.getByTestId("popup-menu").getByText("列表显示").click();
    const rows = page.getByTestId("project-row");
    assert.equal(await rows.count(), 2);
    assert.equal(await page.locator('[data-testid="project-row"][data-id="web"] .zv-dot').getAttribute("data-status"), "running");
    assert.equal(await page.locator('[data-testid="project-row"][data-id="api"] .zv-dot').getAttribute("data-status"), "stopped");
    assert.equal(await page.evaluate(() => localStorage.getItem("zorvik.viewForm")), "list");
    assert.deepEqual(page.errors, []);
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });

  it("steps the running rings of the list together only where the window asks for steps", async () => {
    // The window adds this sheet where it draws without a GPU; without it the rings are left as
    // they start.
    for (const stepped of [false, true]) {
      const page = await mainPage({ projects: twoProjects() });
      if (stepped) await page.addStyleTag({ content: ".zv-dot.is-pulse::after { animation-timing-function: steps(4) !important; }" });
      await page.keyboard.press("Control+2");
      await page.locator('[data-testid="project-row"][data-id="web"] .zv-dot.is-pulse').waitFor();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      // "api" starts running frames after "web".
      await page.evaluate((t) => window.__fire("service-event", { project_id: "api", state: { status: "running", pid: 7, started_at_ms: t, seq: 4 } }), minuteAgo);
      await page.locator('[data-testid="project-row"][data-id="api"] .zv-dot.is-pulse').waitFor();
      const starts = await page.evaluate(async () => {
        const dots = ["web", "api"].map((id) => document.querySelector(`[data-testid="project-row"][data-id="${id}"] .zv-dot`));
        const rings = (d) => document.getAnimations().filter((a) => a.effect.target === d && a.effect.pseudoElement === "::after");
        await Promise.all(dots.flatMap((d) => rings(d).map((a) => a.ready)));
        return dots.map((d) => rings(d).map((a) => [a.animationName, a.startTime, a.effect.getTiming().easing,
          [...new Set(a.effect.getKeyframes().map((k) => k.easing))]]));
      });
      if (stepped) {
        // The steps are taken over the whole turn, the keyframes between them linear.
        assert.deepEqual(starts, [[["zv-pulse", 0, "steps(4)", ["linear"]]], [["zv-pulse", 0, "steps(4)", ["linear"]]]]);
      } else {
        assert.deepEqual(starts.map((s) => s.map(([, , easing]) => easing)), [["linear"], ["linear"]]);
        assert.equal(starts.length, 2);
        assert.deepEqual(starts.map((s) => s.map(([name]) => name)), [["zv-pulse"], ["zv-pulse"]]);
        assert.ok(starts[1][0][1] > starts[0][0][1], JSON.stringify(starts));
      }
      assert.deepEqual(page.errors, []);
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });

  it("starts from a card and follows the service-event that comes back", async () => {
    const page = await mainPage({ projects: twoProjects() });
    const card = page.locator('[data-testid="project-card"][data-id="api"]');
    await card.locator('[data-action="start"]').click();
    await page.waitForFunction(() => window.__calls.some((c) => c.command === "start_service"));
    assert.deepEqual(await callsOf(page, "start_service"), [{ id: "api" }]);

    await page.evaluate((t) => window.__fire("service-event", { project_id: "api", state: { status: "running", pid: 7, started_at_ms: t, seq: 4 } }), minuteAgo);
    await card.getByText("正常运行").waitFor();
    // an older event changes nothing
    await page.evaluate(() => window.__fire("service-event", { project_id: "api", state: { status: "stopped", seq: 3 } }));
    await card.locator('[data-action="stop"]').waitFor();
    assert.equal(await card.locator(".zv-badge").getAttribute("data-status"), "running");
    await page.close();
  });

  it("sends the expected configuration from the add dialog", async () => {
    const page = await mainPage({ projects: twoProjects() });
    await page.getByTestId("add-menu").click();
    await page.getByTestId("popup-menu").getByText("新建空白项目").click();
    const dialog = page.getByTestId("project-dialog");
    await dialog.waitFor();
    await dialog.locator('input[name="path"]').fill("Projects/shop");
    await dialog.locator('input[name="name"]').focus();
    assert.equal(await page.getByTestId("path-hint").innerText(), "路径需以 / 或 ~/ 开头");
    await dialog.locator('input[name="path"]').fill("~/Projects/shop");
    await dialog.locator('input[name="name"]').fill("  Shop  ");
    await dialog.locator('input[name="command"]').fill("pnpm dev");
    await dialog.getByTestId("open-with").getByText("自定义地址").click();
    await dialog.locator('input[name="url"]').fill("http://localhost:4000");
    await dialog.getByText("更多选项").click();
    await dialog.locator('input[name="note"]').fill("storefront");
    await dialog.getByTestId("restart").getByText("失败时").click();
    await dialog.getByTestId("tag-input").locator("input").fill("web，shop");
    await dialog.getByTestId("tag-input").locator("input").press("Enter");
    await dialog.getByText("添加变量").click();
    await dialog.getByTestId("env-key").first().fill("PORT");
    await dialog.getByTestId("env-value").first().fill("4000");
    await page.screenshot({ path: `${artifactsDir}/add-dialog.png` });
    await dialog.getByTestId("dialog-submit").click();
    await dialog.waitFor({ state: "detached" });

    assert.deepEqual(await callsOf(page, "add_project"), [
      {
        config: {
          name: "Shop",
          path: "~/Projects/shop",
          command: "pnpm dev",
          env: { PORT: "4000" },
          restart: "on_failure",
          note: "storefront",
          tags: ["web", "shop"],
          url: "http://localhost:4000",
        },
      },
    ]);
    await page.locator('[data-testid="project-card"]', { hasText: "Shop" }).waitFor();
    await page.close();
  });

  it("switching the language in the settings window changes the main window's texts", async () => {
    const page = await mainPage({ projects: twoProjects() });
    await page.locator('[data-testid="project-card"][data-id="api"]').getByText("已停止").waitFor();
    const settings = await pages.open("/settings.html", { locale: "zh", projects: [] });
    await settings.getByTestId("language").getByText("English").click();
    await settings.getByText("Language", { exact: true }).waitFor();
    await page.locator('[data-testid="project-card"][data-id="api"]').getByText("Stopped").waitFor();
    assert.match(await page.getByTestId("footer").innerText(), /2 projects · 1 running/);
    assert.deepEqual(await callsOf(settings, "set_locale"), [{ locale: "en" }]);
    assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
    await settings.evaluate(() => localStorage.clear());
    await settings.close();
    await page.close();
  });

  it("drives the gallery by keyboard: select all, Space stops the running ones, Enter and Escape", async () => {
    const page = await mainPage({ projects: twoProjects() });
    const gallery = page.getByTestId("project-gallery");
    await gallery.focus();
    await page.keyboard.press("Control+a");
    await page.getByTestId("footer").getByText("已选中 2 个").waitFor();
    await page.keyboard.press(" ");
    await page.waitForFunction(() => window.__calls.some((c) => c.command === "stop_service"));
    assert.deepEqual(await callsOf(page, "stop_service"), [{ id: "web" }]);
    assert.deepEqual(await callsOf(page, "start_service"), []);
    await page.keyboard.press("ArrowRight");
    await page.getByTestId("footer").getByText("2 个项目", { exact: false }).waitFor();
    await page.keyboard.press("Enter");
    await page.getByTestId("project-detail").locator("h1", { hasText: "API" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByTestId("project-detail").waitFor({ state: "detached" });
    await page.close();
  });

  it("Ctrl+A selects every project or tool wherever the focus is outside a text field, and a field's text in one", async () => {
    for (const [locale, selectedText, countText] of [["zh", "已选中", "2 个项目"], ["en", "selected", "2 projects"]]) {
      const page = await mainPage({ locale, projects: twoProjects(), cli: demoSnapshot() });
      const footer = page.getByTestId("footer");
      const selectedIds = () => page.locator('[role="listbox"] [aria-selected="true"]').evaluateAll((els) => els.map((e) => e.dataset.id));
      const pageTextSelected = () => page.evaluate(() => String(getSelection()));
      const selectAllBy = async (where) => {
        await page.keyboard.press("Control+a");
        await footer.getByText(new RegExp(`2 ${selectedText}|${selectedText} 2`)).waitFor();
        assert.deepEqual(await selectedIds(), ["web", "api"], where);
        assert.equal(await pageTextSelected(), "", where);
      };
      const clearSelection = async (testId) => {
        await page.getByTestId(testId).click({ position: { x: 3, y: 3 } });
        await footer.getByText(countText, { exact: false }).waitFor();
      };

      // The focus on a card's button.
      await page.locator('[data-testid="project-card"][data-id="api"] [data-action="start"]').focus();
      await selectAllBy("gallery, a card's button");
      await clearSelection("project-gallery");

      // Back from a detail nothing has the focus: the gallery takes it, so Space and Delete act
      // on what Ctrl+A selected.
      await page.locator('[data-testid="project-card"][data-id="web"] .zv-card-name').click();
      await page.getByTestId("project-detail").waitFor();
      await page.keyboard.press("Escape");
      await page.getByTestId("project-gallery").waitFor();
      await transitionDone(page);
      await page.evaluate(() => document.activeElement?.blur());
      await selectAllBy("gallery, nothing focused");
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "project-gallery");

      // The list form, the focus on a row's button.
      await page.keyboard.press("Control+2");
      await clearSelection("project-list");
      await page.locator('[data-testid="project-row"][data-id="api"] [data-action="start"]').focus();
      await selectAllBy("list, a row's button");
      await page.screenshot({ path: `${artifactsDir}/select-all-list-${locale}.png` });
      await clearSelection("project-list");

      // In the search field the key selects the field's text and no project.
      const search = page.locator('input[type="search"]');
      await search.fill("dev");
      await search.press("Control+a");
      assert.deepEqual(await search.evaluate((el) => [el.selectionStart, el.selectionEnd]), [0, 3]);
      assert.deepEqual(await selectedIds(), []);
      await search.fill("");

      // The tools: every shown tool.
      await page.keyboard.press("Control+t");
      await page.getByTestId("tool-list").waitFor();
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press("Control+a");
      await footer.getByText(new RegExp(`8 ${selectedText}|${selectedText} 8`)).waitFor();
      assert.equal((await selectedIds()).length, 8);
      await page.screenshot({ path: `${artifactsDir}/select-all-tools-${locale}.png` });
      assert.deepEqual(page.errors, []);
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });

  it("the title bar's search field has one clear button: the page's", async () => {
    for (const locale of ["zh", "en"]) {
      const page = await mainPage({ locale, projects: twoProjects() });
      const search = page.locator('header input[type="search"]');
      await search.fill("web");
      const clear = page.getByRole("button", { name: locale === "zh" ? "清除搜索" : "Clear search" });
      const field = await search.boundingBox();
      const own = await clear.boundingBox();
      // With the pointer on the field, a clear button of the web view's own would show at the
      // right of the text, left of the page's: a click anywhere there leaves the text.
      const y = field.y + field.height / 2;
      for (let x = field.x + field.width / 2; x < own.x - 1; x += 2) {
        await page.mouse.click(x, y);
        assert.equal(await search.inputValue(), "web", `a click at ${Math.round(x - field.x)} px of the field cleared it`);
      }
      await page.mouse.move(field.x + field.width - own.width - 4, y);
      await page.screenshot({ path: `${artifactsDir}/search-field-${locale}.png`, clip: { x: field.x - 8, y: field.y - 8, width: field.width + 16, height: field.height + 16 } });
      await clear.click();
      assert.equal(await search.inputValue(), "");
      await page.close();
    }
  });

  it("renders outside text as text, never as HTML", async () => {
    const hostile = '<img src=x onerror="window.__owned=1">';
    const page = await mainPage({ projects: [project("x", hostile, "error", { note: "<b>bold</b>" })] });
    const card = page.locator('[data-testid="project-card"][data-id="x"]');
    assert.equal(await card.locator(".zv-card-name").innerText(), hostile);
    assert.equal(await card.locator("img, b").count(), 0);
    await card.locator(".zv-card-name").click();
    await page.getByTestId("project-detail").waitFor();
    await transitionDone(page);
    // An output line, on the project's Logs tab (the page gets a project's output only there).
    await page.locator(".zv-detail-tabs [role=tab]").nth(1).click();
    await page.waitForFunction(() => window.__narrowCalls.at(-1)?.keys?.[0] === "x");
    const script = "<script>window.__owned=2</script>";
    await page.evaluate((text) => window.__fire("service-log", { project_id: "x", line: { ts_ms: Date.now(), seq: 1, stream: "err", text } }), script);
    await page.getByTestId("detail-logs").locator(".zv-log", { hasText: script }).waitFor();
    assert.equal(await page.getByTestId("detail-logs").locator("script").count(), 0);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    await page.close();
  });
});
