// The Tools domain of the built main page in Debian's chromium, against a mock bridge holding
// the eight demo tools; and the projects list, the add dialog and the cards at the window's
// size with long and Chinese names.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { before, describe, it } from "node:test";
import { demoSnapshot } from "./demo_tools.mjs";
import { artifactsDir, callsOf, pagesInBrowser } from "./harness.mjs";

const pages = pagesInBrowser();
before(() => mkdir(artifactsDir, { recursive: true }));

const gh = "demo:brew:gh:gh";

async function toolsPage(state = {}) {
  const page = await pages.open("/index.html", { locale: "zh", projects: [], cli: demoSnapshot(), ...state });
  await page.getByTestId("empty-state").waitFor();
  await page.keyboard.press("Control+t");
  await page.getByTestId("tool-gallery").waitFor();
  return page;
}

const cardKeys = (page, testId = "tool-card") =>
  page.getByTestId(testId).evaluateAll((els) => els.map((e) => e.getAttribute("data-id").split(":").slice(-2, -1)[0] || e.dataset.id));
const cardNames = (page, testId = "tool-card") =>
  page.locator(`[data-testid="${testId}"] .zv-card-name, [data-testid="${testId}"] .zv-row-title`).allInnerTexts();

// The left edges of each cell of the header and of every row of a list, per column.
const columnEdges = (page, listId) =>
  page.getByTestId(listId).evaluate((list) =>
    [...list.querySelectorAll(":scope > .zv-row")].map((row) => [...row.children].map((c) => Math.round(c.getBoundingClientRect().left))),
  );

describe("tools view", () => {
  it("lists the demo tools and filters them by the sidebar and the search", async () => {
    const page = await toolsPage();
    assert.equal(await page.getByTestId("tool-card").count(), 8);
    assert.match(await page.getByTestId("footer").innerText(), /8 个工具 · 1 个可更新/);
    const ghCard = page.locator(`[data-testid="tool-card"][data-id="${gh}"]`);
    assert.equal(await ghCard.locator(".zv-tool-version").innerText(), "2.97.0 → 2.98.0");
    assert.equal(await ghCard.locator(".zv-tool-state").getAttribute("data-state"), "update_available");
    await ghCard.getByText("由 Claude Code 安装").waitFor();
    await page.screenshot({ path: `${artifactsDir}/tools-view.png` });

    const sidebar = page.getByTestId("tool-sidebar");
    const choose = async (filter, want) => {
      await sidebar.locator(`[data-filter="${filter}"]`).click();
      assert.deepEqual((await cardNames(page)).sort(), want.sort(), filter);
    };
    await choose("updatable", ["gh"]);
    await choose("agents", ["claude", "codex", "kimi", "amp"]);
    await choose("src:standalone", ["fzf", "amp"]);
    await choose("src:homebrew", ["gh", "ffmpeg"]);
    await choose("src:homebrew", ["gh", "claude", "ffmpeg", "rg", "fzf", "codex", "kimi", "amp"]); // again: back to all
    // the sources, largest first
    assert.deepEqual(await sidebar.locator('[data-filter^="src:"]').evaluateAll((els) => els.map((e) => e.dataset.filter)), [
      "src:npm",
      "src:homebrew",
      "src:standalone",
      "src:cargo",
    ]);

    await page.locator('input[type="search"]').fill("ripgrep");
    assert.deepEqual(await cardNames(page), ["rg"]);
    await page.locator('input[type="search"]').fill("claude-kit");
    assert.deepEqual(await cardNames(page), ["claude"]);
    await page.locator('input[type="search"]').fill("nothing-like-it");
    assert.match(await page.getByTestId("tools-empty").innerText(), /没有匹配「nothing-like-it」的工具/);
    await page.locator('input[type="search"]').fill("");

    // the context menu: the tool becomes selected, a choice sends its patch
    await page.locator('[data-testid="tool-card"]', { hasText: "ffmpeg" }).click({ button: "right" });
    const menu = page.getByTestId("popup-menu");
    assert.deepEqual(await menu.locator("[data-id]").evaluateAll((els) => els.map((e) => e.dataset.id)), [
      "check", "terminal", "reveal", "copyPath", "pin", "ignore", "markAgent", "markTool", "uninstall",
    ]);
    await menu.getByText("置顶").click();
    await page.waitForFunction(() => window.__calls.some((c) => c.command === "cli_set_user"));
    assert.deepEqual(await callsOf(page, "cli_set_user"), [{ key: "demo:brew:ffmpeg:ffmpeg", patch: { pinned: true } }]);
    await page.locator('[data-testid="tool-card"][data-id="demo:brew:ffmpeg:ffmpeg"] .zv-pin').waitFor();

    // the list form: header and rows share one column layout
    await page.getByTestId("more-menu").click();
    await page.getByTestId("popup-menu").getByText("列表显示").click();
    await page.getByTestId("tool-list").waitFor();
    const edges = await columnEdges(page, "tool-list");
    assert.equal(edges.length, 9);
    for (const row of edges.slice(1)) assert.deepEqual(row, edges[0]);
    await page.screenshot({ path: `${artifactsDir}/tools-list.png` });
    assert.deepEqual(page.errors, []);
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });

  it("shows a tool's detail and closes it with Escape", async () => {
    const page = await toolsPage();
    await page.locator(`[data-testid="tool-card"][data-id="${gh}"]`).click();
    const detail = page.getByTestId("tool-detail");
    await detail.waitFor();
    assert.equal(await detail.locator("h1").textContent(), "gh 有更新");
    assert.equal(await detail.locator("h1 .zv-tool-state").getAttribute("data-state"), "update_available");
    await detail.getByText("GitHub's official command line tool").waitFor();
    assert.equal(await detail.locator(".zv-tool-version-line").innerText(), "2.97.0 → 2.98.0");
    // 40 days back is shown as a date
    assert.match(await detail.getByTestId("attribution").locator(".zv-editable").innerText(), /^Claude Code 报告了这次安装 · (\d+年)?\d+月\d+日$/);
    const history = await detail.locator(".zv-timeline li").allInnerTexts();
    assert.deepEqual(history.slice(0, 2), ["2.98.0 2 天前最新", "2.97.0 16 天前已安装"]);
    assert.match(history[3], /^2\.95\.0 (\d+年)?\d+月\d+日$/);
    assert.deepEqual(await detail.getByTestId("copy-command").locator("code").allInnerTexts(), ["brew install gh", "brew upgrade gh", "brew uninstall gh"]);
    await detail.getByTestId("copy-command").nth(1).click();
    assert.deepEqual(await callsOf(page, "plugin:clipboard-manager|write_text"), [{ text: "brew upgrade gh" }]);
    await detail.locator('[data-action="help"]').click();
    assert.equal(await detail.getByTestId("help-text").innerText(), `usage: ${gh} [flags]`);
    assert.deepEqual(await callsOf(page, "cli_action_log"), [{ key: gh }]);
    assert.equal(await page.getByTestId("tool-sidebar").count(), 0);
    await page.screenshot({ path: `${artifactsDir}/tool-detail.png` });

    // an agent: MCP servers with Zorvik connected
    await page.keyboard.press("Escape");
    await detail.waitFor({ state: "detached" });
    await page.locator('[data-testid="tool-card"][data-id="demo:npm:@openai/codex:codex"]').click();
    await detail.getByText("已接入 Zorvik").waitFor();
    await detail.getByText("已登录").waitFor();
    // the standalone fzf: installed by Codex, whose detail the link opens
    await page.keyboard.press("Escape");
    await page.locator('[data-testid="tool-card"][data-id^="demo:bin:fzf"]').getByText("由 Codex 安装").click();
    await detail.locator("h1", { hasText: "codex" }).waitFor();
    await page.keyboard.press("Escape");
    await page.locator('[data-testid="tool-card"][data-id^="demo:bin:fzf"]').click();
    await page.getByTestId("more-menu").click();
    assert.ok((await page.getByTestId("popup-menu").innerText()).includes("移到回收站…"));
    await page.keyboard.press("Escape");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("streams an update's output, then shows the new version", async () => {
    const page = await toolsPage();
    await page.locator(`[data-testid="tool-card"][data-id="${gh}"]`).click();
    const detail = page.getByTestId("tool-detail");
    await detail.locator('[data-action="update"]').click();
    await page.waitForFunction(() => window.__calls.some((c) => c.command === "cli_run_action"));
    assert.deepEqual(await callsOf(page, "cli_run_action"), [{ key: gh, action: "update" }]);
    const output = detail.getByTestId("action-output");
    await output.waitFor();
    await detail.locator('.zv-tool-state[data-state="updating"]').waitFor();
    for (const text of ["==> Upgrading gh\n", "2.97.0 -> 2.98.0\n"]) {
      await page.evaluate(([key, text]) => window.__fire("cli-action-log", { key, kind: "update", text, running: true, ok: null }), [gh, text]);
    }
    assert.equal(await output.locator("pre").textContent(), "==> Upgrading gh\n2.97.0 -> 2.98.0\n");
    assert.ok(await detail.locator('[data-action="update"]').isDisabled());
    await page.evaluate((key) => window.__finish(key), gh);
    await detail.locator('.zv-tool-state[data-state="up_to_date"]').waitFor();
    assert.equal(await detail.locator(".zv-tool-version-line").innerText(), "2.98.0");
    await output.waitFor({ state: "detached" }); // a finished, successful run leaves no output panel
    await page.close();
  });

  it("a failed update keeps its output with the failure until dismissed", async () => {
    const page = await toolsPage({ outcomes: { [gh]: { code: "command_exit_code", detail: "exit status 1" } } });
    await page.locator(`[data-testid="tool-card"][data-id="${gh}"]`).locator('[data-action="update"]').click();
    await page.getByTestId("toasts").getByText("命令执行失败（exit status 1）").waitFor();
    await page.locator(`[data-testid="tool-card"][data-id="${gh}"]`).click();
    const output = page.getByTestId("action-output");
    await output.getByText("失败").waitFor();
    assert.equal(await output.locator("pre").textContent(), "exit status 1\n");
    await output.locator('[data-action="dismiss-log"]').click();
    await output.waitFor({ state: "detached" });
    await page.close();
  });

  it("updates all shown tools one after another and retries the failed one", async () => {
    const cli = demoSnapshot();
    for (const r of cli.tools) {
      if (r.tool.name === "ffmpeg" || r.tool.name === "claude") {
        r.tool.latest = r.tool.name === "ffmpeg" ? "8.2.0" : "2.2.0";
        r.status = "update_available";
      }
    }
    const ffmpeg = "demo:brew:ffmpeg:ffmpeg";
    const claude = "demo:npm:@anthropic-ai/claude-code:claude";
    const page = await toolsPage({ cli, outcomes: { [gh]: "ok", [claude]: "ok", [ffmpeg]: { code: "command_exit_code", detail: "exit status 1" } } });
    // not under All
    assert.equal(await page.getByTestId("update-all-bar").count(), 0);
    await page.getByTestId("tool-sidebar").locator('[data-filter="updatable"]').click();
    const bar = page.getByTestId("update-all-bar");
    assert.equal(await bar.getAttribute("data-mode"), "standby");
    assert.match(await bar.innerText(), /3 个可更新： gh, claude, ffmpeg/);
    await bar.locator('[data-action="update-all"]').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="update-all-bar"]')?.dataset.mode === "partial");
    assert.deepEqual((await callsOf(page, "cli_run_action")).map((c) => c.key), [gh, claude, ffmpeg]);
    const confirm = (await callsOf(page, "plugin:dialog|message"))[0];
    assert.equal(confirm.title, "更新 3 个工具？");
    assert.equal(await bar.locator(".zv-bar-text").innerText(), "已更新 2 个。 1 个失败：ffmpeg（命令执行失败（exit status 1））");
    await page.screenshot({ path: `${artifactsDir}/tools-update-all.png` });

    await page.evaluate((k) => (window.__state.outcomes[k] = "ok"), ffmpeg);
    await bar.locator('[data-action="retry"]').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="update-all-bar"]')?.dataset.mode === "done");
    assert.equal(await bar.locator(".zv-bar-text").innerText(), "已更新 3 个： gh 2.97.0 → 2.98.0，claude 2.1.263 → 2.2.0，ffmpeg 8.1.1 → 8.2.0");
    assert.deepEqual((await callsOf(page, "cli_run_action")).map((c) => c.key), [gh, claude, ffmpeg, ffmpeg]);
    await bar.locator('[data-action="close"]').click();
    await bar.waitFor({ state: "detached" });
    await page.close();
  });

  it("saves overrides: a note, who installed it, the pin; refuses a repository without a host", async () => {
    const page = await toolsPage();
    const fzf = (await page.evaluate(() => window.__state.cli.tools.find((r) => r.tool.name === "fzf").tool.key));
    await page.locator(`[data-testid="tool-card"][data-id="${fzf}"]`).click();
    const detail = page.getByTestId("tool-detail");
    await detail.locator('[data-field="note"]').click();
    await detail.locator('input[name="note"]').fill("  fuzzy finder  ");
    await detail.locator('input[name="note"]').press("Enter");
    await detail.locator('[data-field="note"]', { hasText: "fuzzy finder" }).waitFor();

    await detail.locator('[data-field="repo"]').click();
    await detail.locator('input[name="repo"]').fill("junegunn/fzf");
    await detail.locator('input[name="repo"]').press("Enter");
    await page.getByTestId("toasts").getByText("不是仓库地址").waitFor();

    await detail.locator('[data-action="attribution"]').click();
    const sheet = page.getByTestId("attr-sheet");
    assert.equal(await sheet.locator('input[name="agent"]').inputValue(), "Codex");
    await sheet.locator('input[name="agent"]').fill("Claude Code");
    await sheet.getByTestId("attr-save").click();
    await sheet.waitFor({ state: "detached" });
    await detail.getByTestId("attribution").getByText("你标记为 AI 安装").waitFor();

    await page.getByTestId("tool-pin").click();
    await page.waitForFunction(() => document.querySelector('[data-testid="tool-pin"]')?.getAttribute("aria-pressed") === "true");
    assert.deepEqual(await callsOf(page, "cli_set_user"), [
      { key: fzf, patch: { note: "fuzzy finder" } },
      { key: fzf, patch: { attribution: { ai: { agent: "Claude Code" } } } },
      { key: fzf, patch: { pinned: true } },
    ]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("reads in English too", async () => {
    const page = await toolsPage({ locale: "en" });
    assert.match(await page.getByTestId("footer").innerText(), /8 tools · 1 updatable/);
    await page.locator(`[data-testid="tool-card"][data-id="${gh}"]`).getByText("Installed by Claude Code").waitFor();
    await page.screenshot({ path: `${artifactsDir}/tools-view-en.png` });
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });
});

describe("projects at the window's size", () => {
  const long = "/Users/dev/work/clients/very-long-client-name/monorepo/packages/storefront-web-application";
  const project = (id, name, status, extra = {}) => ({
    config: { id, name, path: `/Users/dev/${id}`, command: "npm run dev", env: {}, restart: "never", ...extra },
    state:
      status === "running"
        ? { status, pid: 4242, started_at_ms: Date.now() - 3_723_000, seq: 3 }
        : status === "error"
          ? { status, seq: 2, fail_reason: "port_in_use", message: "exit code 1" }
          : { status, seq: 2 },
  });
  const projects = () => [
    project("shop", "Storefront web application with a really long descriptive name", "running", {
      path: long,
      url: "http://localhost:51730",
      note: "customer-facing shop",
    }),
    project("admin", "后台管理系统（运营平台）", "stopped", { path: "/Users/dev/工作/后台管理系统", url: "http://localhost:8080" }),
    project("api", "api", "error", { url: "http://localhost:3000" }),
    project("docs", "docs", "stopped"),
  ];

  it("keeps the gallery's columns following its width after a search that matched nothing", async () => {
    const page = await toolsPage();
    const search = page.locator('input[type="search"]');
    await search.fill("nothing-like-it");
    await page.getByTestId("tools-empty").waitFor();
    await search.fill("");
    await page.getByTestId("tool-gallery").waitFor();
    const seen = new Set();
    for (const width of [1100, 760, 560]) {
      await page.setViewportSize({ width, height: 720 });
      // the columns the gallery's width calls for: 3 from 720 px, 2 from 460 px, else 1
      const handle = await page.waitForFunction(() => {
        const g = document.querySelector('[data-testid="tool-gallery"]');
        const want = g.clientWidth >= 720 ? 3 : g.clientWidth >= 460 ? 2 : 1;
        return getComputedStyle(g).gridTemplateColumns.split(" ").length === want && want;
      }, null, { timeout: 5000 });
      seen.add(await handle.jsonValue());
    }
    assert.ok(seen.size >= 2, [...seen].join());
  });

  it("keeps the list's columns lined up and a card's port on one line", async () => {
    const page = await pages.open("/index.html", { locale: "zh", projects: projects() });
    const card = page.locator('[data-testid="project-card"][data-id="shop"]');
    await card.waitFor();
    const port = await card.locator(".zv-card-port").boundingBox();
    const path = await card.locator(".zv-card-path").boundingBox();
    assert.ok(port.height < 22, `port wraps: ${port.height}`);
    assert.ok(Math.abs(port.y - path.y) < 4);
    const retry = await page.locator('[data-testid="project-card"][data-id="api"] [data-action="retry"]').boundingBox();
    assert.ok(retry.height < 30, `重试 wraps: ${retry.height}`);
    await page.screenshot({ path: `${artifactsDir}/projects-gallery-long.png` });

    await page.getByTestId("more-menu").click();
    await page.getByTestId("popup-menu").getByText("列表显示").click();
    await page.getByTestId("project-list").waitFor();
    const edges = await columnEdges(page, "project-list");
    assert.equal(edges.length, 5);
    for (const row of edges.slice(1)) assert.deepEqual(row, edges[0]);
    await page.screenshot({ path: `${artifactsDir}/projects-list.png` });
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });

  // What the page shows of each path under `selector`, once every one of them is shortened
  // once (the whole home path, or "…" and its end), not clipped by its element, and not cut
  // further than its room needs (the next longer shortening would not fit); null until then.
  // `max`: the shortening's limit in characters (the list's 46).
  const fittedPaths = (page, selector, max = Infinity) =>
    page
      .waitForFunction(
        ({ selector, max }) => {
          const widthOf = (el, text) => {
            const s = el.parentElement.appendChild(document.createElement("span"));
            s.className = el.className;
            s.style.cssText = "position: absolute; visibility: hidden; overflow: visible; white-space: nowrap";
            s.textContent = text;
            const w = s.getBoundingClientRect().width;
            s.remove();
            return w;
          };
          const seen = [...document.querySelectorAll(selector)].map((el) => {
            const text = el.textContent;
            const home = el.title.replace(/^\/(?:Users|home)\/[^/]+/, "~");
            const segments = home.split("/").filter((x) => x);
            const chars = (x) => [...x].length;
            // The next longer shortening: one more segment, or one more character of a cut segment.
            let wider = null;
            if (text.startsWith("…/")) {
              const shown = text.slice(2).split("/").length;
              wider = shown + 1 < segments.length ? "…/" + segments.slice(-shown - 1).join("/") : home;
            } else if (text.startsWith("…")) {
              const last = [...segments[segments.length - 1]];
              wider = "…" + last.slice(last.length - chars(text)).join("");
              if (chars(wider) > last.length) wider = "…/" + last.join("");
            }
            return {
              text,
              home,
              room: el.getBoundingClientRect().width,
              once: text === home || (text.startsWith("…") && home.endsWith(text.slice(1))),
              clipped: el.scrollWidth > el.clientWidth,
              widerFits: wider !== null && chars(wider) <= max && widthOf(el, wider) <= el.getBoundingClientRect().width - 1,
            };
          });
          return seen.length > 0 && seen.every((c) => c.once && !c.clipped && !c.widerFits) && seen;
        },
        { selector, max },
        { timeout: 5000 },
      )
      .then((h) => h.jsonValue())
      .catch(() => page.evaluate((selector) => [...document.querySelectorAll(selector)].map((el) => ({ text: el.textContent, room: el.clientWidth, needs: el.scrollWidth })), selector).then((seen) => assert.fail(`${JSON.stringify(seen)}`)));

  const data = "/tmp/zorvik-run/home/.local/share/dev.zorvik.app/demo";
  // A last folder name wider than the list's column at 900 px, and than a card's room.
  const wideLast = "/srv/dashboards/analytics-platform-frontend-monorepo";

  it("shortens a long path in the list once, at the front, to the column's width", async () => {
    const huge = `/srv/${"a-single-very-long-folder-name-".repeat(3)}end`;
    for (const locale of ["zh", "en"]) {
      const page = await pages.open("/index.html", {
        locale,
        projects: [
          ...projects(),
          project("demo", "demo", "stopped", { path: `${data}/storefront-web` }),
          project("one", "one", "stopped", { path: huge }),
          project("dash", "dash", "stopped", { path: wideLast }),
        ],
      });
      await page.getByTestId("project-gallery").waitFor();
      await page.keyboard.press("Control+2");
      await page.getByTestId("project-list").waitFor();
      for (const width of [1100, 900, 1600]) {
        await page.setViewportSize({ width, height: 720 });
        const seen = await fittedPaths(page, '[data-testid="project-row"] .zv-row-path', 46);
        if (width === 1600) assert.equal(seen.find((c) => c.home.startsWith(data)).text, "…/share/dev.zorvik.app/demo/storefront-web");
        // At 900 px even the last folder name is wider than the column: the text is its end.
        if (width === 900) assert.match(seen.find((c) => c.home === wideLast).text, /^…[^/]+-frontend-monorepo$/);
        if (width !== 1100) continue;
        await page.screenshot({ path: `${artifactsDir}/projects-list-paths-${locale}.png` });
      }
      await page.setViewportSize({ width: 900, height: 720 });
      await fittedPaths(page, '[data-testid="project-row"] .zv-row-path', 46);
      await page.screenshot({ path: `${artifactsDir}/projects-list-paths-900-${locale}.png` });
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });

  it("keeps the end of the path on a card with a port", async () => {
    for (const locale of ["zh", "en"]) {
      const page = await pages.open("/index.html", {
        locale,
        projects: [
          ...projects(),
          project("demo", "demo", "running", { path: `${data}/en/project-storefront`, url: "http://localhost:5173" }),
          project("dash", "dash", "stopped", { path: wideLast, url: "http://localhost:8443" }),
        ],
      });
      // The gallery, whichever form a test before left stored.
      await page.locator('[data-testid="project-gallery"], [data-testid="project-list"]').waitFor();
      await page.keyboard.press("Control+1");
      await page.getByTestId("project-gallery").waitFor();
      for (const width of [1100, 900, 1600]) {
        await page.setViewportSize({ width, height: 720 });
        const seen = await fittedPaths(page, '[data-testid="project-card"] .zv-card-path');
        const demo = seen.find((c) => c.home.startsWith(data));
        assert.match(demo.text, /^…\/.*\/project-storefront$/, `${width} px`);
        if (width === 900) await page.screenshot({ path: `${artifactsDir}/projects-cards-paths-900-${locale}.png` });
      }
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });

  it("keeps the add dialog's buttons in view at 720 px, and 选择… on one line", async () => {
    const page = await pages.open("/index.html", { locale: "zh", projects: projects() });
    await page.getByTestId("project-gallery").waitFor();
    assert.equal(page.viewportSize().height, 720);
    await page.keyboard.press("Control+n");
    const dialog = page.getByTestId("project-dialog");
    await dialog.waitFor();
    await dialog.getByText("更多选项").click();
    for (let i = 0; i < 4; i++) await dialog.getByText("添加变量").click();
    // from the top of the form, Save and Cancel are in view: inside the window and not
    // scrolled out of the dialog
    await dialog.evaluate((el) => (el.scrollTop = 0));
    for (const button of [dialog.getByTestId("dialog-submit"), dialog.getByText("取消", { exact: true })]) {
      const inView = await button.evaluate((b) => {
        const r = b.getBoundingClientRect();
        const d = b.closest(".zv-modal").getBoundingClientRect();
        return r.bottom <= Math.min(d.bottom, window.innerHeight) && r.top >= d.top;
      });
      assert.ok(inView, await button.innerText());
    }
    const browse = await dialog.getByText("选择…").boundingBox();
    const field = await dialog.locator('input[name="path"]').boundingBox();
    assert.ok(browse.height <= field.height + 2, `选择… wraps: ${browse.height}`);
    await page.screenshot({ path: `${artifactsDir}/add-dialog-720.png` });
    await page.close();
  });
});
