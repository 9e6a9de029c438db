import { describe, expect, it } from "vitest";
import {
  addBypass,
  maskToken,
  mcpSnippet,
  modeObject,
  noticeAfterChange,
  noticeAfterSwitch,
  proxyHost,
  statusRow,
  validProxyAddress,
} from "./settings_logic";

describe("proxy addresses", () => {
  it.each([
    ["http://127.0.0.1:7890", true],
    ["  socks5h://proxy.example:1080  ", true],
    ["https://p.example", true],
    ["socks4://p", true],
    ["ftp://proxy.example:21", false],
    ["127.0.0.1:7890", false],
    ["http:/x", false],
    ["", false],
  ])("%j valid: %s", (text, valid) => expect(validProxyAddress(text)).toBe(valid));

  it("shows the host without the scheme and a trailing slash", () => {
    expect(proxyHost("http://127.0.0.1:7890/")).toBe("127.0.0.1:7890");
    expect(proxyHost("socks5h://user@p.example:1080")).toBe("user@p.example:1080");
  });

  it("sends the valid custom address trimmed, else the last saved mode", () => {
    const last = { mode: "custom", url: "http://old:1" } as const;
    expect(modeObject("custom", " http://new:2 ", last)).toEqual({ mode: "custom", url: "http://new:2" });
    expect(modeObject("custom", "ftp://x", last)).toEqual(last);
    expect(modeObject("auto", "ftp://x", last)).toEqual({ mode: "auto" });
  });
});

describe("status row", () => {
  it.each([
    ["direct", "", "sh://x", undefined, "plain", "settings.noProxy", undefined, "settings.directConn"],
    ["custom", "http://p:1/", undefined, undefined, "green", "settings.statusUsing", "p:1", "settings.fromCustom"],
    ["custom", "p:1", undefined, undefined, "amber", "settings.noProxyYet", undefined, "settings.directUntilSave"],
    ["auto", "", "http://shell:1", "http://sys:2", "green", "settings.statusUsing", "shell:1", "settings.fromShell"],
    ["auto", "", null, "http://sys:2", "green", "settings.statusUsing", "sys:2", "settings.fromSystem"],
    ["auto", "", null, null, "plain", "settings.noProxy", undefined, "settings.directConn"],
  ] as const)("%s %j", (mode, address, shell, system, tone, title, host, sub) => {
    const row = statusRow(mode, address, shell, system);
    expect(row.tone).toBe(tone);
    expect(row.title).toBe(title);
    expect("host" in row ? row.host : undefined).toBe(host);
    expect(row.sub).toBe(sub);
  });
});

describe("bypass list", () => {
  it.each([
    ["a domain with a trailing comma and blanks adds the domain alone", ["x.example"], " corp.example,  ", ["x.example", "corp.example"], "", true],
    ["an inner blank adds nothing and keeps the input", [], "a b", [], "a b", false],
    ["an empty text adds nothing", [], "  ", [], "  ", false],
    ["a locked entry only clears the input", [], "localhost", [], "", false],
    ["a repeat only clears the input", ["corp.example"], "corp.example", ["corp.example"], "", false],
  ])("%s", (_, entries, input, after, rest, added) => {
    const r = addBypass(entries, input);
    expect(r.entries).toEqual(after);
    expect(r.input).toBe(rest);
    expect(r.added).toBe(added);
  });
});

describe("restart notice", () => {
  it("asks for a restart only when services get the proxy and some run", () => {
    expect(noticeAfterChange(true, 2)).toBe("need");
    expect(noticeAfterChange(false, 2)).toBeNull();
    expect(noticeAfterChange(true, 0)).toBeNull();
  });
  it("the switch turned off with running services keeps the old settings", () => {
    expect(noticeAfterSwitch(false, 2)).toBe("keep");
    expect(noticeAfterSwitch(true, 2)).toBe("need");
    expect(noticeAfterSwitch(true, 0)).toBeNull();
  });
});

describe("MCP integration", () => {
  it("masks a long token and shows a short one whole", () => {
    const token = "0123456789abcdef".repeat(4);
    expect(maskToken(token)).toBe("012345…cdef");
    expect(maskToken("0123456789")).toBe("0123456789");
    expect(maskToken("0123456789ab")).toBe("0123456789ab");
  });

  it("leaves the default port out of claude and codex, never out of cursor", () => {
    const bin = "/home/u/.local/share/dev.zorvik.app/bin/zorvik-mcp";
    expect(mcpSnippet("claude", 19858, bin)).toBe(`claude mcp add zorvik -- "${bin}"`);
    expect(mcpSnippet("codex", 19858, bin)).toBe(`[mcp_servers.zorvik]\ncommand = "${bin}"`);
    expect(JSON.parse(mcpSnippet("cursor", 19858, bin))).toEqual({
      mcpServers: { zorvik: { command: bin, env: { ZORVIK_API_PORT: "19858" } } },
    });
    expect(mcpSnippet("cursor", undefined, bin)).toContain('"ZORVIK_API_PORT": "19858"');
  });

  it("names another port in every snippet", () => {
    expect(mcpSnippet("claude", 20000, "/b")).toBe('claude mcp add zorvik --env ZORVIK_API_PORT=20000 -- "/b"');
    expect(mcpSnippet("codex", 20000, "/b")).toBe(
      '[mcp_servers.zorvik]\ncommand = "/b"\n\n[mcp_servers.zorvik.env]\nZORVIK_API_PORT = "20000"',
    );
    expect(mcpSnippet("cursor", 20000, undefined)).toBe(
      '{\n  "mcpServers": {\n    "zorvik": {\n      "command": "",\n      "env": {\n        "ZORVIK_API_PORT": "20000"\n      }\n    }\n  }\n}',
    );
  });
});
