// Browser-test harness: serves the built pages from a local static server, starts Debian's
// chromium through playwright-core with a fresh profile, and installs a mock bridge in every
// page. The mock answers commands from a state the test passes in, records every invoke in
// window.__calls, lets the test fire events with window.__fire, and carries emitted events
// between the pages of one browser (as the desktop program does between its windows). Like the
// shell, it hands a page that narrowed an event only that event's payloads of the projects it
// asked for (window.__narrowCalls records the page's calls).
import { createServer } from "node:http";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const here = fileURLToPath(new URL(".", import.meta.url));
export const distDir = resolve(here, "..", "dist");
export const artifactsDir = process.env.ZORVIK_ARTIFACTS_DIR ?? resolve(here, "artifacts");

const kTypes = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png" };

export async function serveDist() {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const rel = url.pathname === "/" ? "/index.html" : decodeURIComponent(url.pathname);
    const file = normalize(join(distDir, rel));
    if (!file.startsWith(distDir + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { "content-type": kTypes[extname(file)] ?? "application/octet-stream" }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  return { base: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser() {
  const profile = await mkdtemp(join(tmpdir(), "zorvik-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.ZORVIK_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1100, height: 720 },
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    timeout: 120_000,
  });
  context.setDefaultTimeout(30_000);
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// Runs inside each page before its scripts. `state` = { projects, locale, detect, subprojects,
// network, proxyTest, terminals, mcp, logs: {id: LogLine[]}, live: {id: LiveDetail}, cli (a tool
// snapshot), actionLogs (key -> stored log), outcomes (key -> "ok" or an error object: tool
// actions end by themselves; without one an action waits for window.__finish), confirm }.
function mockBridge(state) {
  const listeners = new Map();
  const narrowed = new Map();
  const channel = new BroadcastChannel("zorvik-events");
  const deliver = (event, payload) => {
    const keys = narrowed.get(event);
    if (keys && !(typeof payload?.project_id === "string" && keys.includes(payload.project_id))) return;
    for (const h of listeners.get(event) ?? []) h(payload);
  };
  channel.onmessage = (m) => deliver(m.data.event, m.data.payload);
  window.__calls = [];
  window.__narrowCalls = [];
  window.__fire = deliver;
  window.__state = state;
  const handlers = {
    get_locale: () => state.locale,
    set_locale: ({ locale }) => ((state.locale = locale), null),
    list_projects: () => state.projects,
    tail_logs: ({ id }) => state.logs?.[id] ?? [],
    live_detail: ({ id }) => state.live?.[id] ?? { metrics: [], processes: [], probes: [], events: [] },
    update_project: ({ config }) => {
      const p = state.projects.find((x) => x.config.id === config.id);
      if (!p) throw { code: "project_not_found", detail: config.id };
      p.config = config;
      return null;
    },
    engine_info: () => "zorvik-engine v0.9.5 ready",
    read_accent_color: () => null,
    reduce_transparency: () => false,
    start_service: ({ id }) => {
      const p = state.projects.find((x) => x.config.id === id);
      if (!p) throw { code: "project_not_found", detail: id };
      return { status: "starting", seq: p.state.seq + 1 };
    },
    stop_service: ({ id }) => ({ status: "stopped", seq: (state.projects.find((x) => x.config.id === id)?.state.seq ?? 0) + 1 }),
    add_project: ({ config }) => {
      const id = "new" + state.projects.length;
      state.projects.push({ config: { ...config, id, env: config.env ?? {}, restart: config.restart }, state: { status: "stopped", seq: 1 } });
      return id;
    },
    remove_project: ({ id }) => {
      const before = state.projects.length;
      state.projects = state.projects.filter((x) => x.config.id !== id);
      if (state.projects.length === before) throw { code: "project_not_found", detail: id };
      return null;
    },
    detect_project_command: () => state.detect ?? null,
    detect_subprojects: () => state.subprojects ?? [],
    path_is_dir: () => true,
    // The settings window.
    get_network_settings: () =>
      state.network ?? { config: { mode: "auto", bypass: [], pass_to_services: false }, effective_source: "direct", effective_address: null },
    // As the program's command: a custom address with a scheme it speaks; bypass entries
    // trimmed, empty ones and repeats dropped, the first one holding a comma or a blank refused.
    set_network_settings: ({ config }) => {
      if (config.mode === "custom" && !/^(https?|socks4|socks5h?):\/\//.test(config.url.trim())) throw { code: "proxy_invalid_scheme", detail: "" };
      const bypass = [];
      for (const raw of config.bypass) {
        const entry = raw.trim();
        if (entry === "") continue;
        if (/[,\s]/.test(entry)) throw { code: "proxy_bad_no_proxy_entry", detail: entry };
        if (!bypass.includes(entry)) bypass.push(entry);
      }
      state.network = { ...(state.network ?? {}), config: { ...config, bypass } };
      return null;
    },
    test_proxy: () => state.proxyTest ?? { ok: true, elapsed_ms: 42, detail: null },
    restart_running_services: () => ({ ok_count: 0, failed: [] }),
    terminal_list: () => state.terminals ?? { current: "Terminal", apps: [{ id: "Terminal", name: "Terminal" }] },
    terminal_set_default: () => null,
    mcp_info: () => state.mcp ?? { port: 19858, token: "ab".repeat(32), bin_path: "/data/bin/zorvik-mcp", bin_ready: true },
    "plugin:clipboard-manager|write_text": ({ text }) => ((state.clipboard = text), null),
    // A native confirmation holds the keyboard focus while it is up, so the page's focused
    // element loses it; the answer comes on a later turn.
    "plugin:dialog|message": () => {
      document.activeElement?.blur();
      return new Promise((resolve) => setTimeout(() => resolve(state.confirm ?? true), 20));
    },
    cli_snapshot: () => state.cli ?? { tools: [], seq: 0, scanning: false, running_actions: {}, project_tools: [] },
    cli_action_log: ({ key }) => state.actionLogs?.[key] ?? null,
    cli_check_updates: () => null,
    cli_rescan: () => true,
    cli_fetch_help: ({ key }) => `usage: ${key} [flags]`,
    cli_set_user: ({ key, patch }) => {
      const row = state.cli.tools.find((r) => r.tool.key === key);
      if (!row) throw { code: "tool_not_found", detail: "" };
      for (const k of ["note", "check_cmd", "update_cmd", "repo_url"]) {
        if (typeof patch[k] === "string") {
          if (patch[k].trim() === "") delete row[k];
          else row[k] = patch[k];
        }
      }
      if (typeof patch.pinned === "boolean") row.pinned = patch.pinned;
      if (typeof patch.ignored === "boolean") row.status = patch.ignored ? "ignored" : row.tool.latest && row.tool.latest !== row.tool.version ? "update_available" : "up_to_date";
      if (patch.kind) row.kind = patch.kind;
      if (patch.clear_kind) delete row.kind;
      if (patch.attribution === "mine") row.tool.attribution = { kind: "manual" };
      else if (patch.attribution?.ai) row.tool.attribution = { kind: "manual_ai", ...(patch.attribution.ai.agent ? { agent: patch.attribution.ai.agent } : {}) };
      if (patch.clear_attribution) row.tool.attribution = { kind: "unknown" };
      changed();
      return null;
    },
    cli_run_action: ({ key, action }) => {
      const out = (text, running, ok) => deliver("cli-action-log", { key, kind: action, text, running, ok });
      out("", true, null);
      state.cli.running_actions[key] = action;
      changed();
      return new Promise((resolve, reject) => {
        const finish = (outcome) => {
          delete state.cli.running_actions[key];
          if (outcome === "ok") {
            const row = state.cli.tools.find((r) => r.tool.key === key);
            if (row && action === "update") {
              row.tool.version = row.tool.latest ?? row.tool.version;
              row.status = "up_to_date";
            }
            out("", false, true);
            changed();
            resolve(null);
          } else {
            out(`${outcome.detail}\n`, true, null);
            out("", false, false);
            changed();
            reject(outcome);
          }
        };
        window.__finishers[key] = finish;
        const outcome = state.outcomes?.[key];
        if (outcome) setTimeout(() => finish(outcome), 60);
      });
    },
  };
  // A catalog change: the next seq and its "cli-event".
  function changed() {
    state.cli.seq += 1;
    const seq = state.cli.seq;
    setTimeout(() => deliver("cli-event", { seq }), 0);
  }
  window.__finishers = {};
  window.__finish = (key, outcome = "ok") => window.__finishers[key]?.(outcome);
  window.__changed = changed;
  window.__ZORVIK__ = {
    invoke(command, args = {}) {
      window.__calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      const h = handlers[command];
      if (!h) return Promise.reject(`Command ${command} not found`);
      try {
        // Replies cross the bridge as JSON: the page never shares objects with the mock.
        return Promise.resolve(h(args)).then((reply) => (reply === undefined ? null : JSON.parse(JSON.stringify(reply))));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
    emit(event, payload) {
      channel.postMessage({ event, payload });
      return Promise.resolve();
    },
    narrow(event, keys) {
      const copy = keys === null ? null : [...keys];
      window.__narrowCalls.push({ event, keys: copy });
      narrowed.set(event, copy);
    },
  };
}

export async function openPage(context, base, path, state) {
  const page = await context.newPage();
  await page.addInitScript(mockBridge, state);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(base + path);
  page.errors = errors;
  return page;
}

// Waits for a running view transition to end: while one runs, its snapshot covers the page and
// takes the pointer. Call it once the change that starts one shows.
export const transitionDone = (page) => page.waitForFunction(() => !document.activeViewTransition);

export const callsOf = (page, command) =>
  page.evaluate((c) => window.__calls.filter((x) => x.command === c).map((x) => x.args), command);

// The served pages and one browser for the tests of a file: started before them, closed after.
// `open(path, state)` opens a page of the served build with the mock bridge.
export function pagesInBrowser() {
  const env = { server: null, browser: null };
  before(async () => {
    env.server = await serveDist();
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  env.open = (path, state) => openPage(env.browser.context, env.server.base, path, state);
  return env;
}
