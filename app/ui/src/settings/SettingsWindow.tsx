// The settings window: General (language), Terminal (default terminal), Network (proxy,
// bypass list, passing the proxy to services, connection test, restart of running services)
// and MCP & Integration (port, token, snippets for coding assistants).
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import {
  listProjects,
  mcpInfo,
  networkRestartRunning,
  networkSet,
  networkSettings,
  networkTestProxy,
  terminalList,
  terminalSetDefault,
} from "../shared/commands";
import { formatError } from "../shared/errors";
import { changeLanguage, locale, t, type Locale } from "../shared/i18n";
import { SegGroup } from "../shared/SegGroup";
import { writeClipboard } from "../shared/shell";
import type { ProjectView } from "../shared/types";
import {
  addBypass,
  formOf,
  kLockedBypass,
  maskToken,
  mcpSnippet,
  modeObject,
  noticeAfterChange,
  noticeAfterSwitch,
  proxyHost,
  savedConfig,
  statusRow,
  testHost,
  validProxyAddress,
  type McpClient,
  type McpInfo,
  type NetworkConfig,
  type NetworkForm,
  type NetworkSettings,
  type ProxyModeName,
  type ProxyModeObject,
  type ProxyTestResult,
  type RestartNotice,
} from "./settings_logic";

type Pane = "general" | "terminal" | "network" | "ai";

const kPanes: { id: Pane; label: string; from: string; to: string; glyph: string }[] = [
  { id: "general", label: "settings.paneGeneral", from: "#a0a0a6", to: "#85858b", glyph: "⚙" },
  { id: "terminal", label: "settings.paneTerminal", from: "#4a4a4d", to: "#2c2c2e", glyph: ">_" },
  { id: "network", label: "settings.paneNetwork", from: "#3b9bff", to: "#0a6cff", glyph: "◎" },
  { id: "ai", label: "settings.paneAi", from: "#ffad33", to: "#ff8a00", glyph: "✦" },
];

// One notice line at a time; each new text replaces the last and stays 1,800 ms.
function useNotice(): [string | null, (text: string) => void] {
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const show = (next: string) => {
    window.clearTimeout(timer.current);
    setText(next);
    timer.current = window.setTimeout(() => setText(null), 1800);
  };
  return [text, show];
}

export function SettingsWindow() {
  const [pane, setPane] = useState<Pane>("general");
  const [scrolled, setScrolled] = useState(false);
  const [notice, showNotice] = useNotice();
  const content = useRef<HTMLDivElement>(null);
  const platform = /Mac/i.test(navigator.userAgent) || /Mac/i.test(navigator.platform) ? "mac" : "win";

  useEffect(() => {
    document.title = t("settings.title");
  }, [locale.value]);

  const choose = (next: Pane) => {
    setPane(next);
    if (content.current) content.current.scrollTop = 0;
    setScrolled(false);
  };
  const current = kPanes.find((p) => p.id === pane)!;

  return (
    <div class="zv-settings" data-platform={platform}>
      <nav class="zv-settings-side" aria-label={t("settings.title")}>
        {kPanes.map((p) => (
          <button
            type="button"
            class={p.id === pane ? "zv-settings-nav is-on" : "zv-settings-nav"}
            aria-current={p.id === pane ? "page" : undefined}
            data-pane={p.id}
            onClick={() => choose(p.id)}
          >
            <span class="zv-settings-tile" style={{ background: `linear-gradient(${p.from}, ${p.to})` }}>
              {p.glyph}
            </span>
            {t(p.label)}
          </button>
        ))}
      </nav>
      <main class="zv-settings-main">
        <header class={scrolled ? "zv-settings-head is-scrolled" : "zv-settings-head"}>
          <h1>{t(current.label)}</h1>
        </header>
        <div class="zv-settings-body" ref={content} onScroll={(e) => setScrolled((e.currentTarget as HTMLElement).scrollTop > 4)}>
          {notice && (
            <div class="zv-settings-notice" role="status" data-testid="notice">
              {notice}
            </div>
          )}
          {/* Every pane stays mounted so its state survives switching; only one shows. */}
          <div hidden={pane !== "general"}>
            <GeneralPane />
          </div>
          <div hidden={pane !== "terminal"}>
            <TerminalPane />
          </div>
          <div hidden={pane !== "network"}>{pane === "network" && <NetworkPane showNotice={showNotice} />}</div>
          <div hidden={pane !== "ai"}>
            <McpPane />
          </div>
        </div>
      </main>
    </div>
  );
}

function Section(props: { title?: string; footer?: ComponentChildren; children: ComponentChildren; testId?: string }) {
  return (
    <section class="zv-settings-section" data-testid={props.testId}>
      {props.title && <h2>{props.title}</h2>}
      <div class="zv-settings-card">{props.children}</div>
      {props.footer && <div class="zv-settings-ft">{props.footer}</div>}
    </section>
  );
}

function Row(props: { label: ComponentChildren; children?: ComponentChildren; testId?: string }) {
  return (
    <div class="zv-settings-row" data-testid={props.testId}>
      <div class="zv-settings-label">{props.label}</div>
      <div class="zv-settings-value">{props.children}</div>
    </div>
  );
}

function GeneralPane() {
  return (
    <Section footer={t("settings.languageFt")}>
      <Row label={t("settings.language")}>
        <div style={{ width: "200px" }}>
          <SegGroup<Locale>
            testId="language"
            label={t("settings.language")}
            value={locale.value}
            onChange={(lang) => void changeLanguage(lang)}
            options={[
              { value: "zh", label: "中文" },
              { value: "en", label: "English" },
            ]}
          />
        </div>
      </Row>
    </Section>
  );
}

interface TerminalApp {
  id: string;
  name: string;
}

function TerminalPane() {
  const [list, setList] = useState<{ current: string; apps: TerminalApp[] } | null>(null);
  useEffect(() => {
    terminalList().then(
      (answer) => setList(answer as { current: string; apps: TerminalApp[] }),
      (e) => console.error("failed to load terminal list", e),
    );
  }, []);
  const choose = (id: string) => {
    setList((old) => (old ? { ...old, current: id } : old));
    terminalSetDefault(id).catch((e) => console.error("failed to set default terminal", e));
  };
  return (
    <Section footer={t("settings.terminalFt")}>
      <Row label={t("settings.terminal")}>
        <select
          class="zv-select"
          style={{ width: "150px" }}
          data-testid="terminal"
          value={list?.current ?? ""}
          onChange={(e) => choose((e.currentTarget as HTMLSelectElement).value)}
        >
          {(list?.apps ?? []).map((app) => (
            <option value={app.id}>{app.name}</option>
          ))}
        </select>
      </Row>
    </Section>
  );
}

function NetworkPane(props: { showNotice: (text: string) => void }) {
  const [settings, setSettings] = useState<NetworkSettings | null>(null);
  const [mode, setMode] = useState<ProxyModeName>("auto");
  const [address, setAddress] = useState("");
  const [incomplete, setIncomplete] = useState(false);
  const [bypass, setBypass] = useState<string[]>([]);
  const [bypassInput, setBypassInput] = useState("");
  const [pass, setPass] = useState(false);
  const [running, setRunning] = useState(0);
  const [lastSaved, setLastSaved] = useState<ProxyModeObject>({ mode: "auto" });
  const [notice, setNotice] = useState<RestartNotice>(null);
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<ProxyTestResult | null>(null);
  // The settings the program holds as far as the pane knows: the loaded ones, then those of
  // each save it took. A refused save puts the fields back to them, so the pane never shows a
  // setting that was not saved and the next save does not carry the refused change again.
  const held = useRef<NetworkConfig | null>(null);
  // Saves are numbered; only the answer to the newest one decides what the fields show.
  const lastSent = useRef(0);
  const heldSave = useRef(0);

  const showForm = (form: NetworkForm) => {
    setMode(form.mode);
    setAddress(form.address);
    setIncomplete(false);
    setBypass(form.bypass);
    setPass(form.pass);
    setLastSaved(form.lastSaved);
  };

  // Fetched each time the pane opens (the pane is mounted only while it shows).
  useEffect(() => {
    networkSettings().then(
      (answer) => {
        const s = answer as NetworkSettings;
        setSettings(s);
        held.current = s.config;
        showForm(formOf(s.config));
      },
      (e) => console.error("failed to load network settings", e),
    );
    listProjects().then(
      (views) => setRunning((views as ProjectView[]).filter((v) => v.state.status === "running").length),
      () => setRunning(0),
    );
  }, []);

  // Sends the settings with `next` applied; the restart notice follows only a save the
  // program took (`switched`: the save of the pass-to-services switch).
  const save = (next: { mode?: ProxyModeName; address?: string; bypass?: string[]; pass?: boolean }, switched = false) => {
    const modeSent = modeObject(next.mode ?? mode, next.address ?? address, lastSaved);
    const config = savedConfig(modeSent, next.bypass ?? bypass, next.pass ?? pass);
    const number = ++lastSent.current;
    networkSet(config).then(
      () => {
        if (number > heldSave.current) {
          held.current = config;
          heldSave.current = number;
          setLastSaved(modeSent);
        }
        const pass = config.pass_to_services;
        setNotice(switched ? noticeAfterSwitch(pass, running) : noticeAfterChange(pass, running));
      },
      (e) => {
        props.showNotice(formatError(e));
        if (number === lastSent.current && held.current) showForm(formOf(held.current));
      },
    );
  };
  // A change of the proxy or the bypass list makes the last test result stale.
  const afterChange = () => setResult(null);

  const chooseMode = (next: ProxyModeName) => {
    setMode(next);
    setIncomplete(false);
    if (!(next === "custom" && !validProxyAddress(address))) save({ mode: next });
    afterChange();
  };
  const commitAddress = () => {
    if (address.trim() === "") return;
    if (validProxyAddress(address)) {
      setIncomplete(false);
      // Enter and then leaving the field commit the same address once.
      if (lastSaved.mode === "custom" && lastSaved.url === address.trim()) return;
      save({ address });
      afterChange();
    } else {
      setIncomplete(true);
    }
  };
  const onBypassKey = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      const next = addBypass(bypass, bypassInput);
      setBypassInput(next.input);
      if (next.added) {
        setBypass(next.entries);
        save({ bypass: next.entries });
        afterChange();
      }
    } else if (e.key === "Backspace" && bypassInput === "" && bypass.length > 0) {
      removeBypass(bypass.length - 1);
    }
  };
  const removeBypass = (index: number) => {
    const entries = bypass.filter((_, i) => i !== index);
    setBypass(entries);
    save({ bypass: entries });
    afterChange();
  };
  const togglePass = () => {
    const next = !pass;
    setPass(next);
    save({ pass: next }, true);
  };
  const test = () => {
    setTesting(true);
    const sent: ProxyModeObject = mode === "custom" ? { mode: "custom", url: address.trim() } : { mode };
    networkTestProxy(sent)
      .then(
        (answer) => setResult(answer as ProxyTestResult),
        (e) => setResult({ ok: false, elapsed_ms: 0, detail: formatError(e) }),
      )
      .finally(() => setTesting(false));
  };
  const restart = () => {
    const n = running;
    setNotice(null);
    props.showNotice(t("settings.restartingN", { n }));
    networkRestartRunning().catch((e) => props.showNotice(formatError(e)));
  };

  const row = statusRow(mode, address, settings?.auto_shell, settings?.auto_system);
  const host = testHost(mode, address, settings?.auto_shell, settings?.auto_system);
  const cannotTest = testing || (mode === "custom" && !validProxyAddress(address));
  const footer =
    mode === "auto" ? (
      t("settings.proxyFtAuto")
    ) : mode === "direct" ? (
      t("settings.proxyFtDirect")
    ) : incomplete ? (
      <span class="zv-error-text">{t("settings.addrIncomplete")}</span>
    ) : (
      t("settings.proxyFtHelp")
    );

  return (
    <>
      {notice && (
        <div class="zv-settings-restart" data-testid="restart-notice">
          <span class="zv-dot-amber" />
          <span>{t(notice === "need" ? "settings.noteNeedRestart" : "settings.noteKeepOld", { n: running })}</span>
          <button type="button" onClick={restart}>
            {t("settings.restartN", { n: running })}
          </button>
        </div>
      )}
      <Section title={t("settings.proxy")} footer={footer} testId="proxy">
        <Row label={t("settings.mode")}>
          <div style={{ width: "230px" }}>
            <SegGroup<ProxyModeName>
              testId="proxy-mode"
              value={mode}
              onChange={chooseMode}
              options={[
                { value: "auto", label: t("settings.proxyAuto") },
                { value: "direct", label: t("settings.proxyDirect") },
                { value: "custom", label: t("settings.proxyCustom") },
              ]}
            />
          </div>
        </Row>
        {mode === "auto" && (
          <>
            <AutoRow label={t("settings.autoShellRow")} address={settings?.auto_shell} />
            <AutoRow label={t("settings.autoSystemRow")} address={settings?.auto_system} />
          </>
        )}
        {mode === "custom" && (
          <Row label={t("settings.address")}>
            <input
              class="zv-field"
              data-testid="proxy-address"
              placeholder={t("settings.proxyUrlPlaceholder")}
              value={address}
              onInput={(e) => setAddress((e.currentTarget as HTMLInputElement).value)}
              onKeyDown={(e) => e.key === "Enter" && commitAddress()}
              onBlur={commitAddress}
            />
          </Row>
        )}
        <Row label={t("settings.status")} testId="proxy-status">
          <span class={`zv-status-dot is-${row.tone}`} />
          <span>{row.tone === "green" ? t(row.title, { host: row.host }) : t(row.title)}</span>
          <span class="zv-muted"> · {t(row.sub)}</span>
        </Row>
        <div class="zv-settings-row">
          <span title={mode === "custom" && !validProxyAddress(address) ? t("settings.enterAddrFirst") : undefined}>
            <button type="button" data-testid="proxy-test" disabled={cannotTest} onClick={test}>
              {testing ? t("settings.testing") : t("settings.testConn")}
            </button>
          </span>
          {result && (
            <span class={result.ok ? "zv-test-ok" : "zv-test-fail"} data-testid="proxy-result">
              {result.ok ? (
                <>
                  {mode === "direct" || !host ? t("settings.reachDirect") : t("settings.connVia", { host })}
                  <span class="zv-muted"> {t("settings.msAgo", { ms: result.elapsed_ms })}</span>
                </>
              ) : (
                <>
                  {t("settings.cantReach")}
                  <span class="zv-muted"> {result.detail ?? ""}</span>
                </>
              )}
            </span>
          )}
        </div>
      </Section>
      <Section title={t("settings.bypass")} footer={t("settings.bypassFt")} testId="bypass">
        <div class="zv-chips" data-testid="bypass-chips">
          {kLockedBypass.map((entry) => (
            <span class="zv-chip is-locked">{entry}</span>
          ))}
          {bypass.map((entry, i) => (
            <span class="zv-chip">
              {entry}
              <button type="button" class="zv-icon" aria-label={t("settings.bypassRemove", { host: entry })} onClick={() => removeBypass(i)}>
                ×
              </button>
            </span>
          ))}
          <input
            class="zv-chip-input"
            data-testid="bypass-input"
            placeholder={t("settings.bypassAdd")}
            value={bypassInput}
            onInput={(e) => setBypassInput((e.currentTarget as HTMLInputElement).value)}
            onKeyDown={onBypassKey}
          />
        </div>
      </Section>
      <Section title={t("settings.services")} footer={t("settings.passFt")}>
        <Row label={t("settings.passToServices")}>
          <button type="button" role="switch" class="zv-switch" aria-checked={pass} data-testid="pass-to-services" onClick={togglePass}>
            <span class="zv-switch-knob" />
          </button>
        </Row>
      </Section>
    </>
  );
}

function AutoRow(props: { label: string; address?: string | null }) {
  return (
    <Row label={props.label}>
      {props.address ? <span>{proxyHost(props.address)}</span> : <span class="zv-muted">{t("settings.notSet")}</span>}
    </Row>
  );
}

// Two overlapping sheets, drawn in the text colour: the symbol characters for it are missing
// from common fonts.
function CopyIcon() {
  return (
    <svg class="zv-copy-icon" viewBox="0 0 16 16" width="13" height="13" aria-hidden="true">
      <rect x="5.5" y="5.5" width="8" height="8" rx="1.5" />
      <path d="M10.5 3.5v-.5A1.5 1.5 0 0 0 9 1.5H3A1.5 1.5 0 0 0 1.5 3v6A1.5 1.5 0 0 0 3 10.5h.5" />
    </svg>
  );
}

// A copy button: a tick for 1,500 ms after success, an error mark for 2,500 ms after failure.
function CopyButton(props: { label: string; text: () => string; testId?: string }) {
  const [mark, setMark] = useState<"ok" | "fail" | null>(null);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const copy = () => {
    writeClipboard(props.text()).then(
      () => flash("ok", 1500),
      (e) => {
        console.error("copy failed", e);
        flash("fail", 2500);
      },
    );
  };
  const flash = (next: "ok" | "fail", ms: number) => {
    window.clearTimeout(timer.current);
    setMark(next);
    timer.current = window.setTimeout(() => setMark(null), ms);
  };
  return (
    <button type="button" class="zv-icon" aria-label={props.label} title={props.label} data-testid={props.testId} data-mark={mark ?? undefined} onClick={copy}>
      {mark === "ok" ? "✓" : mark === "fail" ? "✕" : <CopyIcon />}
    </button>
  );
}

function McpPane() {
  const [info, setInfo] = useState<McpInfo | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [shown, setShown] = useState(false);
  const [client, setClient] = useState<McpClient>("claude");
  useEffect(() => {
    mcpInfo().then(
      (answer) => setInfo(answer as McpInfo),
      (e) => setFailure(formatError(e)),
    );
  }, []);

  if (failure !== null) {
    return (
      <Section title={t("settings.mcpInfo")} testId="mcp">
        <div class="zv-error-text">{t("settings.loadFailed", { error: failure })}</div>
      </Section>
    );
  }
  const port = info?.port;
  const token = info?.token ?? "";
  const snippetFooter = { claude: "settings.snipFtClaude", codex: "settings.snipFtCodex", cursor: "settings.snipFtCursor" }[client];
  return (
    <>
      <Section title={t("settings.mcpInfo")} footer={t("settings.mcpFt")} testId="mcp">
        <Row label={t("settings.port")} testId="mcp-port">
          <code>127.0.0.1:{port ?? "—"}</code>
          <CopyButton label={t("settings.copyPort")} text={() => `127.0.0.1:${port ?? ""}`} />
        </Row>
        <Row label={t("settings.accessToken")} testId="mcp-token">
          <code class="zv-token">{shown ? token : maskToken(token)}</code>
          <button type="button" onClick={() => setShown(!shown)}>
            {shown ? t("settings.hide") : t("settings.show")}
          </button>
          <CopyButton label={t("settings.copyToken")} text={() => token} testId="copy-token" />
        </Row>
      </Section>
      <Section title={t("settings.integration")} footer={info?.bin_ready ? t(snippetFooter) : undefined} testId="integration">
        {info && !info.bin_ready ? (
          <div class="zv-muted">{t("settings.mcpBinPending")}</div>
        ) : (
          <>
            <Row label={t("settings.client")}>
              <SegGroup<McpClient>
                testId="mcp-client"
                value={client}
                onChange={setClient}
                options={[
                  { value: "claude", label: "Claude Code" },
                  { value: "codex", label: "Codex" },
                  { value: "cursor", label: "Cursor" },
                ]}
              />
            </Row>
            <div class="zv-snippet">
              <pre data-testid="snippet">{mcpSnippet(client, port, info?.bin_path)}</pre>
              <CopyButton label={t("settings.copySnippet")} text={() => mcpSnippet(client, port, info?.bin_path)} />
            </div>
          </>
        )}
      </Section>
    </>
  );
}
