// The project detail view in Debian's chromium, against a mock bridge.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { describe, it } from "node:test";
import { demoSnapshot } from "./demo_tools.mjs";
import { artifactsDir, callsOf, pagesInBrowser, transitionDone } from "./harness.mjs";

const pages = pagesInBrowser();

const t0 = Date.now() - 120_000;
const web = {
  config: {
    id: "web",
    name: "Web App",
    note: "storefront",
    path: "/home/dev/shop/web",
    command: "npm run dev",
    env: { PORT: "5173" },
    url: "http://localhost:5173",
    url_auto: true,
    restart: "on_failure",
    tags: ["front"],
    stacks: [{ name: "Node.js", version: "20" }],
  },
  state: { status: "running", pid: 4242, started_at_ms: t0, seq: 3 },
};
const MB = 1024 * 1024;
const live = {
  metrics: Array.from({ length: 8 }, (_, i) => ({ ts_ms: t0 + i * 3000, cpu_percent: i === 3 ? 42.5 : 2 + i, mem_bytes: (100 + i) * MB })),
  processes: [
    { pid: 4242, name: "sh", cpu_percent: 0, mem_bytes: 2 * MB, depth: 0 },
    { pid: 4243, name: "node", cpu_percent: 9.1, mem_bytes: 96 * MB, depth: 1 },
    { pid: 4244, name: "esbuild", cpu_percent: 0.4, mem_bytes: 9 * MB, depth: 2 },
  ],
  probes: [
    { ts_ms: t0 + 1000, ok: true, status: 200, latency_ms: 4 },
    { ts_ms: t0 + 2000, ok: false, status: 503, latency_ms: 8 },
  ],
  events: [
    { ts_ms: Date.now() - 60_000, project_id: "web", actor: "mcp", action: "start" },
    { ts_ms: Date.now() - 30_000, project_id: "web", actor: "system", action: "learn_url", detail: "http://localhost:5173" },
  ],
};
const logs = Array.from({ length: 300 }, (_, i) => ({
  ts_ms: t0 + i,
  seq: i + 1,
  stream: i % 10 === 0 ? "err" : "out",
  text: i % 10 === 0 ? `warning ${i}: Deprecated API` : `GET /page/${i} 200`,
}));

describe("project detail", () => {
  it("shows live figures, probes, activity; saves an inline note; searches and filters the output", async () => {
    const page = await pages.open("/index.html", {
      locale: "en",
      projects: [web],
      live: { web: live },
      logs: { web: logs },
      cli: { ...demoSnapshot(), project_tools: [{ project_id: "web", project_name: "Web App", tools: [["demo:brew:gh:gh", "gh"]] }] },
    });
    await page.locator('[data-testid="project-card"][data-id="web"]').click();
    const detail = page.getByTestId("project-detail");
    await detail.waitFor();

    // The newest probe answered 503: not responding, Restart first, the last segment amber.
    await page.getByTestId("detail-pill").getByText("Running · Not responding").waitFor();
    assert.equal(await page.getByTestId("detail-actions").locator("button").first().getAttribute("data-action"), "restart");
    assert.equal(await page.locator(".zv-probe").count(), 2);
    assert.equal(await page.locator(".zv-probe").last().getAttribute("class"), "zv-probe is-warn");
    assert.equal(await page.getByTestId("cpu-value").innerText(), "9.0%");
    assert.equal(await page.getByTestId("mem-value").innerText(), "107 MB");
    await page.getByTestId("activity").getByText("MCP").waitFor();
    await page.getByTestId("activity").getByText("URL learned").waitFor();
    await page.getByTestId("resources").getByText("Show process tree").click();
    assert.equal(await page.getByTestId("process-tree").locator("tbody tr").count(), 3);
    await page.getByTestId("local-tools").getByText("gh").waitFor();
    await mkdir(artifactsDir, { recursive: true });
    await page.screenshot({ path: `${artifactsDir}/detail-info.png` });

    // Inline note: the same text sends nothing; a new text sends the whole configuration.
    await page.getByTestId("note").click();
    await page.getByTestId("note-input").press("Enter");
    assert.deepEqual(await callsOf(page, "update_project"), []);
    await page.getByTestId("note").click();
    await page.getByTestId("note-input").fill("  checkout flow  ");
    await page.getByTestId("note-input").press("Enter");
    const updates = await callsOf(page, "update_project");
    assert.equal(updates.length, 1);
    assert.deepEqual(updates[0].config, { ...web.config, note: "checkout flow" });

    // Logs: the last 200, search and filter.
    await page.keyboard.press("Control+f");
    // The Logs tab renders first; its search takes the focus in the effect that follows.
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "log-search");
    assert.equal(await page.getByTestId("log-count").innerText(), "Last 200");
    assert.equal(await page.getByTestId("detail-logs").locator(".zv-log").count(), 200);
    await page.getByTestId("log-search").fill("deprecated");
    assert.equal(await page.getByTestId("log-count").innerText(), "Last 200 · 20 matches");
    await page.getByTestId("log-search").press("Escape");
    await page.getByTestId("log-filter").selectOption("err");
    assert.equal(await page.getByTestId("detail-logs").locator(".zv-log").count(), 20);
    await page.screenshot({ path: `${artifactsDir}/detail-logs.png` });

    // A tool the project uses opens in the Tools domain.
    await page.getByText("Info", { exact: true }).click();
    await page.getByTestId("local-tools").locator('[data-key="demo:brew:gh:gh"]').click();
    await page.getByTestId("project-detail").waitFor({ state: "detached" });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  // As live_detail sends them: a probe that got no HTTP answer has a null status and its error;
  // a CPU figure that was not a finite number is null.
  const unreachable = {
    metrics: [
      { ts_ms: t0, cpu_percent: 3.5, mem_bytes: 80 * MB },
      { ts_ms: t0 + 3000, cpu_percent: null, mem_bytes: 81 * MB },
    ],
    processes: [{ pid: 4242, name: "node", cpu_percent: null, mem_bytes: 81 * MB, depth: 0 }],
    probes: [
      { ts_ms: t0 + 1000, ok: true, status: 200, latency_ms: 4, error: null },
      { ts_ms: t0 + 2000, ok: false, status: 503, latency_ms: 8, error: null },
      { ts_ms: t0 + 3000, ok: false, status: null, latency_ms: 0, error: "Couldn't connect to server" },
    ],
    events: [],
  };

  it("draws a probe without HTTP status red with its error, and a CPU figure of null as absent", async () => {
    for (const [locale, treeLabel] of [["en", "Show process tree"], ["zh", "显示进程树"]]) {
      const page = await pages.open("/index.html", { locale, projects: [web], live: { web: unreachable } });
      await page.locator('[data-testid="project-card"][data-id="web"]').click();
      await page.getByTestId("project-detail").waitFor();
      await transitionDone(page);
      const access = page.getByTestId("access");
      await access.getByText("Couldn't connect to server").waitFor();
      assert.doesNotMatch(await access.innerText(), /HTTP null/);
      assert.deepEqual(await page.locator(".zv-probe").evaluateAll((els) => els.map((e) => e.className)), [
        "zv-probe is-ok",
        "zv-probe is-warn",
        "zv-probe is-fail",
      ]);
      assert.equal(await page.locator(".zv-probe").last().getAttribute("title"), "Couldn't connect to server");
      assert.equal(await page.getByTestId("cpu-value").innerText(), "—");
      assert.equal(await page.getByTestId("mem-value").innerText(), "81 MB");
      await page.getByTestId("resources").getByText(treeLabel).click();
      assert.deepEqual(await page.getByTestId("process-tree").locator("tbody td").allInnerTexts(), ["node 4242", "—", "81 MB"]);
      await page.screenshot({ path: `${artifactsDir}/detail-unreachable-${locale}.png` });
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  it("draws error-level lines in the error colour, a service's standard error as its output", async () => {
    for (const locale of ["en", "zh"]) {
      const page = await pages.open("/index.html", { locale, projects: [web], live: { web: live }, logs: { web: logs } });
      await page.locator('[data-testid="project-card"][data-id="web"]').click();
      await page.getByTestId("project-detail").waitFor();
      await transitionDone(page);
      // The mock has no restart_service: the failed restart writes the page's own error line.
      await page.getByTestId("detail-actions").locator('[data-action="restart"]').click();
      await page.keyboard.press("Control+f");
      const box = page.getByTestId("detail-logs");
      const failed = box.locator(".zv-log", { hasText: "restart_service not found" });
      await failed.waitFor();
      const colour = (line) => line.evaluate((el) => getComputedStyle(el).color);
      const out = await colour(box.locator(".zv-log", { hasText: "GET /page/291 200" }));
      const err = await colour(box.locator(".zv-log", { hasText: "warning 290: Deprecated API" }));
      assert.equal(err, out);
      assert.notEqual(await colour(failed), out);
      assert.equal(await colour(failed), await page.evaluate(() => {
        const probe = document.body.appendChild(document.createElement("span"));
        probe.style.color = "var(--zv-error-deep)";
        const c = getComputedStyle(probe).color;
        probe.remove();
        return c;
      }));
      // The filter "err" keeps the standard error and the error-level line: of the last 200
      // lines, 19 of the service's and the page's one.
      await page.getByTestId("log-filter").selectOption("err");
      assert.equal(await box.locator(".zv-log").count(), 20);
      await box.locator(".zv-log", { hasText: "restart_service not found" }).waitFor();
      await page.screenshot({ path: `${artifactsDir}/detail-logs-colours-${locale}.png` });
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  it("the page gets the output of the project whose Logs tab is open only, and catches up on opening another", async () => {
    const api = { config: { ...web.config, id: "api", name: "API", url: undefined, url_auto: false }, state: { ...web.state, pid: 5151 } };
    const out = (seq, text) => ({ ts_ms: t0 + seq, seq, stream: "out", text });
    const page = await pages.open("/index.html", {
      locale: "en",
      projects: [web, api],
      live: { web: live },
      logs: { web: [out(1, "web tail 1"), out(2, "web tail 2")], api: [out(3, "api tail 3")] },
    });
    // What the shell hands this page, as a listener of the page sees it.
    await page.evaluate(() => {
      window.__handed = [];
      window.__ZORVIK__.listen("service-log", (p) => window.__handed.push(p.line.text));
    });
    const narrowed = () => page.evaluate(() => window.__narrowCalls.map((c) => `${c.event}:${JSON.stringify(c.keys)}`));
    const fire = (id, line) => page.evaluate(([id, line]) => window.__fire("service-log", { project_id: id, line }), [id, line]);
    const box = page.getByTestId("detail-logs");
    const rows = () => box.locator(".zv-log").allInnerTexts();
    const openLogs = async (id) => {
      await page.locator(`[data-testid="project-card"][data-id="${id}"]`).click();
      await page.getByTestId("project-detail").waitFor();
      await transitionDone(page);
      await page.locator(".zv-detail-tabs [role=tab]").nth(1).click();
    };

    // At start the page asks for no output.
    await page.locator('[data-testid="project-card"][data-id="web"]').waitFor();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === "tail_logs").length === 2);
    assert.deepEqual(await narrowed(), ["service-log:[]"]);
    await fire("web", out(4, "web early 4"));
    assert.deepEqual(await page.evaluate(() => window.__handed), []);

    // The web project's Logs tab: its lines stream in, the API's do not reach the page.
    await page.evaluate((line) => window.__state.logs.web.push(line), out(4, "web early 4"));
    await openLogs("web");
    await box.locator(".zv-log", { hasText: "web early 4" }).waitFor();
    assert.deepEqual(await narrowed(), ["service-log:[]", 'service-log:["web"]']);
    await fire("api", out(5, "api while hidden 5"));
    await fire("web", out(6, "web live 6"));
    await box.locator(".zv-log", { hasText: "web live 6" }).waitFor();
    assert.deepEqual(await page.evaluate(() => window.__handed), ["web live 6"]);
    assert.deepEqual((await rows()).map((r) => r.replace(/^\S+ /, "")), ["web tail 1", "web tail 2", "web early 4", "web live 6"]);

    // The API's Logs tab catches up from its tail (the engine kept the line the page missed).
    await page.evaluate((line) => window.__state.logs.api.push(line), out(5, "api while hidden 5"));
    await page.keyboard.press("Escape");
    await page.getByTestId("project-detail").waitFor({ state: "detached" });
    await transitionDone(page);
    await openLogs("api");
    await box.locator(".zv-log", { hasText: "api while hidden 5" }).waitFor();
    await fire("api", out(7, "api live 7"));
    await fire("web", out(8, "web while hidden 8"));
    await box.locator(".zv-log", { hasText: "api live 7" }).waitFor();
    assert.deepEqual((await rows()).map((r) => r.replace(/^\S+ /, "")), ["api tail 3", "api while hidden 5", "api live 7"]);
    assert.deepEqual(await page.evaluate(() => window.__handed), ["web live 6", "api live 7"]);
    assert.deepEqual((await narrowed()).slice(2), ["service-log:[]", 'service-log:["api"]']);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("the right-click menu of the detail has separators, not blank items", async () => {
    for (const [locale, want] of [
      ["en", ["Open URL", "Stop", "Restart", "Logs", "—", "Open in Terminal", "Show in Files", "—", "Edit", "—", "Delete"]],
      ["zh", null],
    ]) {
      const page = await pages.open("/index.html", { locale, projects: [web], live: { web: live } });
      await page.locator('[data-testid="project-card"][data-id="web"]').click();
      await page.getByTestId("project-detail").waitFor();
      await transitionDone(page);
      await page.getByTestId("project-detail").locator("h1").click({ button: "right" });
      const menu = page.getByTestId("popup-menu");
      await menu.waitFor();
      const rows = await menu.locator(":scope > *").evaluateAll((els) =>
        els.map((e) => (e.getAttribute("role") === "separator" ? "—" : `${e.dataset.id}:${e.innerText.trim()}`)),
      );
      assert.deepEqual(rows.map((r) => (r === "—" ? r : r.split(":")[0])), [
        "open", "stop", "restart", "logs", "—", "terminal", "reveal", "—", "edit", "—", "delete",
      ]);
      for (const r of rows) assert.ok(r === "—" || !r.endsWith(":"), `a blank item: ${r}`);
      if (want) assert.deepEqual(rows.map((r) => (r === "—" ? r : r.slice(r.indexOf(":") + 1))), want);
      await page.screenshot({ path: `${artifactsDir}/detail-menu-${locale}.png` });
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });
});
