// The settings window's rules without the page: proxy addresses and the status they give,
// the bypass list, what a save sends, the restart notice, token masking and the snippets
// that register the MCP program with coding assistants.

export type ProxyModeName = "auto" | "direct" | "custom";
export type ProxyModeObject = { mode: "auto" } | { mode: "direct" } | { mode: "custom"; url: string };

export interface NetworkConfig {
  mode: ProxyModeName;
  url?: string;
  bypass: string[];
  pass_to_services: boolean;
}

export interface NetworkSettings {
  config: NetworkConfig;
  auto_shell?: string | null;
  auto_system?: string | null;
}

export interface ProxyTestResult {
  ok: boolean;
  elapsed_ms: number;
  detail?: string | null;
}

export interface McpInfo {
  port?: number;
  token: string;
  bin_path?: string;
  bin_ready: boolean;
}

export type McpClient = "claude" | "codex" | "cursor";
export type RestartNotice = "need" | "keep" | null;

const kSchemes = ["http", "https", "socks4", "socks5", "socks5h"];
export const kLockedBypass = ["localhost", "127.0.0.1", "::1"];
export const kDefaultApiPort = 19858;

// True when the trimmed text begins with a proxy scheme we speak followed by "://".
export function validProxyAddress(text: string): boolean {
  const s = text.trim();
  return kSchemes.some((scheme) => s.startsWith(`${scheme}://`));
}

// The address as shown: without its leading scheme and "://" and without a trailing "/".
export function proxyHost(address: string): string {
  return address.replace(/^[A-Za-z][A-Za-z0-9+.-]*:\/\//, "").replace(/\/$/, "");
}

// The mode object a save sends: the custom address when it is valid, the last saved mode
// while a custom address is incomplete, the bare mode otherwise.
export function modeObject(mode: ProxyModeName, address: string, lastSaved: ProxyModeObject): ProxyModeObject {
  if (mode !== "custom") return { mode };
  return validProxyAddress(address) ? { mode: "custom", url: address.trim() } : lastSaved;
}

export function savedModeOf(config: NetworkConfig): ProxyModeObject {
  if (config.mode === "custom") return { mode: "custom", url: config.url ?? "" };
  return { mode: config.mode };
}

// What the pane shows of the settings: the mode, the address field, the user's bypass entries,
// the switch and the last saved mode.
export interface NetworkForm {
  mode: ProxyModeName;
  address: string;
  bypass: string[];
  pass: boolean;
  lastSaved: ProxyModeObject;
}

// The pane's fields for settings the program holds: those it answered, or those of a save it took.
export function formOf(config: NetworkConfig): NetworkForm {
  return {
    mode: config.mode,
    address: config.mode === "custom" ? config.url ?? "" : "",
    bypass: config.bypass.filter((b) => !kLockedBypass.includes(b)),
    pass: config.pass_to_services,
    lastSaved: savedModeOf(config),
  };
}

// The settings a save sends, as the program will hold them once it takes them.
export function savedConfig(mode: ProxyModeObject, bypass: string[], pass: boolean): NetworkConfig {
  return { ...mode, bypass, pass_to_services: pass };
}

export type StatusRow =
  | { tone: "plain"; title: "settings.noProxy"; sub: "settings.directConn" }
  | { tone: "amber"; title: "settings.noProxyYet"; sub: "settings.directUntilSave" }
  | { tone: "green"; title: "settings.statusUsing"; host: string; sub: string };

export function statusRow(
  mode: ProxyModeName,
  address: string,
  autoShell?: string | null,
  autoSystem?: string | null,
): StatusRow {
  const none = { tone: "plain", title: "settings.noProxy", sub: "settings.directConn" } as const;
  if (mode === "direct") return none;
  if (mode === "custom") {
    if (validProxyAddress(address)) {
      return { tone: "green", title: "settings.statusUsing", host: proxyHost(address.trim()), sub: "settings.fromCustom" };
    }
    return { tone: "amber", title: "settings.noProxyYet", sub: "settings.directUntilSave" };
  }
  if (autoShell) return { tone: "green", title: "settings.statusUsing", host: proxyHost(autoShell), sub: "settings.fromShell" };
  if (autoSystem) return { tone: "green", title: "settings.statusUsing", host: proxyHost(autoSystem), sub: "settings.fromSystem" };
  return none;
}

// The host a connection test goes through, or null when it goes out directly.
export function testHost(mode: ProxyModeName, address: string, autoShell?: string | null, autoSystem?: string | null) {
  const row = statusRow(mode, address, autoShell, autoSystem);
  return row.tone === "green" ? row.host : null;
}

// Enter in the bypass input. `input` stays when nothing can be added; a repeat or a locked
// entry only clears it.
export function addBypass(entries: string[], input: string): { entries: string[]; input: string; added: boolean } {
  let text = input.trim();
  if (text.endsWith(",")) text = text.slice(0, -1);
  if (text === "" || /\s/.test(text)) return { entries, input, added: false };
  if (kLockedBypass.includes(text) || entries.includes(text)) return { entries, input: "", added: false };
  return { entries: [...entries, text], input: "", added: true };
}

// The notice after the settings changed: services that get the proxy must restart.
export function noticeAfterChange(passToServices: boolean, running: number): RestartNotice {
  return passToServices && running > 0 ? "need" : null;
}

// The notice after the pass-to-services switch.
export function noticeAfterSwitch(passToServices: boolean, running: number): RestartNotice {
  if (running === 0) return null;
  return passToServices ? "need" : "keep";
}

// First 6 characters, "…" and the last 4 of a token longer than 12; a shorter one whole.
export function maskToken(token: string): string {
  return token.length > 12 ? `${token.slice(0, 6)}…${token.slice(-4)}` : token;
}

export function mcpSnippet(client: McpClient, port: number | undefined, binPath: string | undefined): string {
  const p = port ?? kDefaultApiPort;
  const bin = binPath ?? "";
  switch (client) {
    case "claude":
      return `claude mcp add zorvik${p !== kDefaultApiPort ? ` --env ZORVIK_API_PORT=${p}` : ""} -- "${bin}"`;
    case "codex": {
      // A TOML basic string takes JSON's escapes, so a quote or backslash in the path stays text.
      const lines = ["[mcp_servers.zorvik]", `command = ${JSON.stringify(bin)}`];
      if (p !== kDefaultApiPort) lines.push("", "[mcp_servers.zorvik.env]", `ZORVIK_API_PORT = "${p}"`);
      return lines.join("\n");
    }
    case "cursor":
      return JSON.stringify({ mcpServers: { zorvik: { command: bin, env: { ZORVIK_API_PORT: String(p) } } } }, null, 2);
  }
}
