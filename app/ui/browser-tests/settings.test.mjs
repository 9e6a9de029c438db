// The settings window in Debian's chromium, against a mock bridge.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { describe, it } from "node:test";
import { artifactsDir, callsOf, pagesInBrowser } from "./harness.mjs";

const pages = pagesInBrowser();

const running = (id) => ({
  config: { id, name: id, path: `/home/dev/${id}`, command: "x", env: {}, restart: "never" },
  state: { status: "running", pid: 1, started_at_ms: Date.now(), seq: 2 },
});

async function settingsPage(state) {
  const page = await pages.open("/settings.html", { locale: "en", projects: [], ...state });
  await page.getByTestId("language").waitFor();
  return page;
}

describe("settings window", () => {
  it("network: custom address, bypass list, pass-to-services notice and a proxy test", async () => {
    const page = await settingsPage({
      projects: [running("a"), running("b")],
      network: {
        config: { mode: "auto", bypass: ["corp.example"], pass_to_services: true },
        effective_source: "shell",
        effective_address: "http://127.0.0.1:7890",
        auto_shell: "http://127.0.0.1:7890/",
      },
      proxyTest: { ok: false, elapsed_ms: 0, detail: "Failed to connect to 10.0.0.1 port 3128" },
    });
    await page.locator('[data-pane="network"]').click();
    const status = page.getByTestId("proxy-status");
    await status.getByText("Using 127.0.0.1:7890").waitFor();
    await status.getByText("From the terminal environment").waitFor();

    // An ftp address saves nothing and says the address is incomplete.
    await page.getByTestId("proxy-mode").getByText("Custom").click();
    assert.deepEqual(await callsOf(page, "set_network_settings"), []);
    const address = page.getByTestId("proxy-address");
    await address.fill("ftp://proxy.example:21");
    await address.press("Enter");
    await page.getByText("The address is incomplete", { exact: false }).waitFor();
    assert.deepEqual(await callsOf(page, "set_network_settings"), []);
    assert.equal(await page.getByTestId("proxy-test").isDisabled(), true);

    await address.fill(" http://10.0.0.1:3128 ");
    await address.press("Enter");
    await page.getByTestId("restart-notice").getByText("2 running services need a restart to use these changes.").waitFor();
    assert.deepEqual(await callsOf(page, "set_network_settings"), [
      { config: { mode: "custom", url: "http://10.0.0.1:3128", bypass: ["corp.example"], pass_to_services: true } },
    ]);

    // Bypass: trailing comma dropped, inner blank refused, a locked entry only clears.
    const bypass = page.getByTestId("bypass-input");
    await bypass.fill("dev.example,  ");
    await bypass.press("Enter");
    await bypass.fill("a b");
    await bypass.press("Enter");
    assert.equal(await bypass.inputValue(), "a b");
    await bypass.fill("localhost");
    await bypass.press("Enter");
    assert.equal(await bypass.inputValue(), "");
    const saves = await callsOf(page, "set_network_settings");
    assert.equal(saves.length, 2);
    assert.deepEqual(saves[1].config.bypass, ["corp.example", "dev.example"]);

    // The switch off with two running services: the old settings stay until a restart.
    await page.getByTestId("pass-to-services").click();
    const notice = page.getByTestId("restart-notice");
    await notice.getByText("2 running services keep the old proxy settings until they restart.").waitFor();
    await notice.getByText("Restart 2 Services").click();
    await page.getByTestId("notice").getByText("Restarting 2 services…").waitFor();
    assert.equal((await callsOf(page, "restart_running_services")).length, 1);

    await page.getByTestId("proxy-test").click();
    await page.getByTestId("proxy-result").getByText("Couldn't reach the proxy").waitFor();
    assert.deepEqual(await callsOf(page, "test_proxy"), [{ mode: { mode: "custom", url: "http://10.0.0.1:3128" } }]);
    await mkdir(artifactsDir, { recursive: true });
    await page.screenshot({ path: `${artifactsDir}/settings-network.png` });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("network: a refused bypass entry leaves the list; the pane shows only saved settings and later saves go through", async () => {
    const page = await settingsPage({
      projects: [running("a"), running("b")],
      network: { config: { mode: "custom", url: "http://10.0.0.1:3128", bypass: ["corp.example"], pass_to_services: false } },
    });
    await page.locator('[data-pane="network"]').click();
    await page.getByTestId("proxy-status").getByText("Using 10.0.0.1:3128").waitFor();
    // What the pane shows next to what the program holds (network.json), after each step.
    const shownAndSaved = () =>
      page.evaluate(() => {
        const pane = document.querySelector('[data-testid="proxy"]').parentElement;
        const mode = pane.querySelector('[data-testid="proxy-mode"] [aria-selected="true"]').dataset.value;
        const address = pane.querySelector('[data-testid="proxy-address"]');
        const saved = window.__state.network.config;
        return {
          shown: {
            mode,
            ...(address ? { url: address.value } : {}),
            bypass: [...pane.querySelectorAll('[data-testid="bypass-chips"] .zv-chip:not(.is-locked)')].map((c) => c.firstChild.textContent),
            pass_to_services: pane.querySelector('[data-testid="pass-to-services"]').getAttribute("aria-checked") === "true",
          },
          saved: { mode: saved.mode, ...(saved.mode === "custom" ? { url: saved.url } : {}), bypass: saved.bypass, pass_to_services: saved.pass_to_services },
        };
      });
    const assertShownIsSaved = async (step) => {
      const { shown, saved } = await shownAndSaved();
      assert.deepEqual(shown, saved, step);
    };

    const bypass = page.getByTestId("bypass-input");
    await bypass.fill("bad,entry");
    await bypass.press("Enter");
    await page.getByTestId("notice").getByText("Bypass entries must not contain spaces or commas: bad,entry").waitFor();
    await page.getByTestId("bypass-chips").getByText("bad,entry").waitFor({ state: "detached" });
    await assertShownIsSaved("after the refused entry");
    assert.equal(await page.getByTestId("restart-notice").count(), 0);

    await page.getByTestId("pass-to-services").click();
    await page.getByTestId("restart-notice").getByText("2 running services need a restart to use these changes.").waitFor();
    await assertShownIsSaved("after the switch");
    assert.equal(await page.getByTestId("pass-to-services").getAttribute("aria-checked"), "true");

    await page.getByTestId("proxy-mode").getByText("Direct").click();
    await page.getByTestId("proxy-status").getByText("No proxy").waitFor();
    await page.waitForFunction(() => window.__state.network.config.mode === "direct");
    await assertShownIsSaved("after Direct");

    const saves = await callsOf(page, "set_network_settings");
    assert.deepEqual(saves.map((s) => s.config), [
      { mode: "custom", url: "http://10.0.0.1:3128", bypass: ["corp.example", "bad,entry"], pass_to_services: false },
      { mode: "custom", url: "http://10.0.0.1:3128", bypass: ["corp.example"], pass_to_services: true },
      { mode: "direct", bypass: ["corp.example"], pass_to_services: true },
    ]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("MCP: masked token, copy of the whole token, snippets per client", async () => {
    const token = "0123456789abcdef".repeat(4);
    const page = await settingsPage({ mcp: { port: 20001, token, bin_path: "/data/bin/zorvik-mcp", bin_ready: true } });
    await page.locator('[data-pane="ai"]').click();
    const tokenRow = page.getByTestId("mcp-token");
    await tokenRow.getByText("012345…cdef").waitFor();
    await page.getByTestId("copy-token").click();
    await page.locator('[data-testid="copy-token"][data-mark="ok"]').waitFor();
    assert.equal(await page.evaluate(() => window.__state.clipboard), token);
    await tokenRow.getByText("Show").click();
    await tokenRow.getByText(token).waitFor();

    const snippet = page.getByTestId("snippet");
    assert.equal(await snippet.innerText(), 'claude mcp add zorvik --env ZORVIK_API_PORT=20001 -- "/data/bin/zorvik-mcp"');
    await page.getByTestId("mcp-client").getByText("Codex").click();
    assert.match(await snippet.innerText(), /\[mcp_servers\.zorvik\.env\]\nZORVIK_API_PORT = "20001"/);
    await page.screenshot({ path: `${artifactsDir}/settings-mcp.png` });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("MCP: the copy buttons draw their icon, not a character the fonts may lack", async () => {
    await mkdir(artifactsDir, { recursive: true });
    for (const locale of ["en", "zh"]) {
      const page = await settingsPage({ locale });
      await page.locator('[data-pane="ai"]').click();
      await page.getByTestId("snippet").waitFor();
      const buttons = page.locator("button.zv-icon[title]");
      assert.equal(await buttons.count(), 3);
      for (const b of await buttons.all()) {
        assert.equal(await b.innerText(), "", await b.getAttribute("title"));
        const box = await b.locator("svg").boundingBox();
        assert.ok(box && box.width >= 10 && box.height >= 10, JSON.stringify(box));
      }
      await page.screenshot({ path: `${artifactsDir}/settings-mcp-${locale}.png` });
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  it("MCP: a failed load says so; an unstaged program shows no snippets", async () => {
    const page = await settingsPage({ mcp: { token: "short", bin_ready: false } });
    await page.locator('[data-pane="ai"]').click();
    await page.getByText("The MCP component is not staged yet", { exact: false }).waitFor();
    assert.equal(await page.getByTestId("snippet").count(), 0);
    await page.getByTestId("mcp-token").getByText("short").waitFor();
    await page.close();
  });
});
