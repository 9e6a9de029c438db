// The project detail view in Debian's chromium, against a mock bridge.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { describe, it } from "node:test";
import { demoSnapshot } from "./demo_tools.mjs";
import { artifactsDir, callsOf, pagesInBrowser } from "./harness.mjs";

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
});
