// Long texts without a blank in Debian's chromium: they wrap inside their boxes, and nothing
// scrolls sideways.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { describe, it } from "node:test";
import { artifactsDir, pagesInBrowser, transitionDone } from "./harness.mjs";

const pages = pagesInBrowser();

const t0 = Date.now() - 120_000;
const word = (lead, n) => lead + "x".repeat(n - lead.length);
const long = {
  config: {
    id: "long",
    name: word("checkout_", 300),
    note: word("note_", 300),
    path: `/home/dev/${word("folder_", 300)}`,
    command: `node ${word("--entry=", 300)}`,
    env: { LONG_VALUE: word("value_", 300), [word("KEY_", 200)]: "1" },
    url: `http://localhost:5173/${word("path_", 300)}`,
    url_auto: false,
    restart: "never",
    tags: [word("tag_", 300)],
    stacks: [{ name: "Node.js", version: word("20.", 300) }],
  },
  state: { status: "running", pid: 4242, started_at_ms: t0, seq: 3 },
};
const broken = {
  config: { ...long.config, id: "broken", name: word("broken_", 300) },
  state: { status: "error", exit_code: 1, message: `ENOENT: ${"/missing".repeat(40)}`, started_at_ms: t0, seq: 4 },
};
const live = {
  metrics: [],
  processes: [],
  probes: [
    { ts_ms: t0 + 1000, ok: true, status: 200, latency_ms: 4 },
    { ts_ms: t0 + 2000, ok: false, status: 503, latency_ms: 8 },
  ],
  events: [],
};
// A JSON line, a URL and a cut line, none with a blank, and an ordinary line of many words.
const ordinary = Array.from({ length: 150 }, (_, i) => `word${i}`).join(" ");
const texts = [
  `{"level":30,"msg":"request","url":"/api/${"x".repeat(3000)}"}`,
  `GET https://example.test/${"a1/".repeat(1000)}`,
  "z".repeat(3000),
  ordinary,
];
const logs = texts.map((text, i) => ({ ts_ms: t0 + i, seq: i + 1, stream: "out", text }));

// The boxes that would scroll sideways: the page, the content region, the detail and the Logs
// box, each with its scroll and client widths.
const sideways = (page) =>
  page.evaluate(() =>
    [
      ["page", document.scrollingElement],
      ["content", document.querySelector(".zv-content")],
      ["detail", document.querySelector('[data-testid="project-detail"]')],
      ["logs", document.querySelector('[data-testid="detail-logs"]')],
    ]
      .filter(([, el]) => el && el.scrollWidth > el.clientWidth)
      .map(([name, el]) => `${name}: ${el.scrollWidth} > ${el.clientWidth}`),
  );

describe("long texts", () => {
  it("a long name, path, command, URL, note, tag, variable, failure and log line wrap in the detail; one failed check reads so", async () => {
    for (const [locale, failedChecks] of [["en", "1 failed check"], ["zh", "1 次检测失败"]]) {
      const page = await pages.open("/index.html", { locale, projects: [long, broken], live: { long: live }, logs: { long: logs } });
      for (const id of ["long", "broken"]) {
        await page.locator(`[data-testid="project-card"][data-id="${id}"]`).click();
        const detail = page.getByTestId("project-detail");
        await detail.waitFor();
        await transitionDone(page);
        await page.getByTestId("configuration").locator("button.zv-link").click();
        await page.getByTestId("configuration").getByText(word("value_", 300), { exact: false }).waitFor();
        assert.deepEqual(await sideways(page), [], `${locale} ${id} info`);
        await mkdir(artifactsDir, { recursive: true });
        await page.screenshot({ path: `${artifactsDir}/long-texts-${id}-${locale}.png` });
        if (id === "long") assert.match(await page.getByTestId("access").innerText(), new RegExp(`${failedChecks} · `));
        await page.keyboard.press("Escape");
        await detail.waitFor({ state: "detached" });
        await transitionDone(page);
      }

      await page.locator('[data-testid="project-card"][data-id="long"]').click();
      await page.getByTestId("project-detail").waitFor();
      await transitionDone(page);
      await page.locator(".zv-detail-tabs [role=tab]").nth(1).click();
      const box = page.getByTestId("detail-logs");
      await box.locator(".zv-log", { hasText: "word149" }).waitFor();
      assert.deepEqual(await sideways(page), [], `${locale} logs`);
      // Every line stays inside the box; the ordinary one breaks between words only.
      const lines = await box.locator(".zv-log").evaluateAll((els, ordinary) => {
        const inside = els.map((el) => el.scrollWidth <= el.clientWidth && el.getBoundingClientRect().right <= el.parentElement.getBoundingClientRect().right);
        const el = els.find((e) => e.textContent.endsWith(ordinary));
        const text = el.lastChild;
        const split = [];
        for (const m of text.textContent.matchAll(/\S+/g)) {
          const range = document.createRange();
          range.setStart(text, m.index);
          range.setEnd(text, m.index + m[0].length);
          if (new Set([...range.getClientRects()].map((r) => r.top)).size > 1) split.push(m[0]);
        }
        return { inside, rows: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)), split };
      }, ordinary);
      assert.deepEqual(lines.inside, [true, true, true, true]);
      assert.ok(lines.rows > 1, `the ordinary line wraps: ${lines.rows} rows`);
      assert.deepEqual(lines.split, []);
      await page.screenshot({ path: `${artifactsDir}/long-texts-logs-${locale}.png` });
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });
});
