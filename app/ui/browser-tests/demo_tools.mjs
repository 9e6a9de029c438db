// The eight demo tools of the seeded desktop program, as cli_snapshot sends them.
const kDay = 86_400_000;
const home = "/home/demo";

function tool(suffix, name, path, source, pkg, bins, version, latest, days, attribution, extra = {}) {
  const now = Date.now();
  const t = { key: `demo:${suffix}`, name, path, source };
  if (pkg) t.package = pkg;
  if (bins) t.bins = bins;
  t.version = version;
  if (latest) t.latest = latest;
  t.installed_at_ms = now - days * kDay;
  Object.assign(t, extra);
  t.attribution = attribution;
  return t;
}

const isoDaysAgo = (days) => new Date(Date.now() - days * kDay).toISOString().slice(0, 10) + "T00:00:00.000Z";

function row(t, extra = {}) {
  const status = !t.version && !t.latest ? null : !t.latest ? "not_checked" : t.latest === t.version ? "up_to_date" : "update_available";
  return { tool: t, status, checkable: status !== null, pinned: false, ...extra };
}

export function demoSnapshot(seq = 3) {
  const now = Date.now();
  const tools = [
    tool("brew:gh:gh", "gh", "/opt/homebrew/bin/gh", "homebrew", "gh", null, "2.97.0", "2.98.0", 40,
      { kind: "agent", agent: "Claude Code", at_ms: now - 40 * kDay },
      {
        description: "GitHub's official command line tool",
        license: "MIT",
        version_history: [
          { version: "2.98.0", iso_time: isoDaysAgo(2) },
          { version: "2.97.0", iso_time: isoDaysAgo(16) },
          { version: "2.96.0", iso_time: isoDaysAgo(30) },
          { version: "2.95.0", iso_time: isoDaysAgo(44) },
        ],
      }),
    tool("npm:@anthropic-ai/claude-code:claude", "claude", "/opt/homebrew/bin/claude", "npm", "@anthropic-ai/claude-code",
      ["claude-agent", "claude-kit"], "2.1.263", "2.1.263", 10, { kind: "manual" }, { agent_confidence: "known" }),
    tool("brew:ffmpeg:ffmpeg", "ffmpeg", "/opt/homebrew/bin/ffmpeg", "homebrew", "ffmpeg", ["ffprobe", "ffplay", "ffserver"], "8.1.1", null, 200,
      { kind: "unknown" }),
    tool("cargo:ripgrep:rg", "rg", `${home}/.cargo/bin/rg`, "cargo", "ripgrep", ["ripgrep-all"], "14.1.1", null, 300,
      { kind: "inferred", evidence: "brew install ripgrep · timing matches" }),
    tool(`bin:fzf:${home}/.local/bin`, "fzf", `${home}/.local/bin/fzf`, "standalone", null, null, null, null, 150,
      { kind: "agent", agent: "Codex", at_ms: now - 150 * kDay }, { file_size: 18_874_368, code_signed: false }),
    tool("npm:@openai/codex:codex", "codex", "/opt/homebrew/bin/codex", "npm", "@openai/codex", null, "0.50.0", "0.50.0", 20,
      { kind: "unknown" }, { agent_confidence: "known", login_state: true, mcp_servers: ["zorvik", "exa", "playwright"] }),
    tool("npm:@moonshot-ai/kimi-code:kimi", "kimi", "/opt/homebrew/bin/kimi", "npm", "@moonshot-ai/kimi-code", null, "1.0.6", null, 3,
      { kind: "unknown" }, { agent_confidence: "known" }),
    tool(`bin:amp:${home}/.local/bin`, "amp", `${home}/.local/bin/amp`, "standalone", null, null, null, null, 7,
      { kind: "unknown" }, { agent_confidence: "known" }),
  ];
  // The catalog's order: by status rank, then newest install first.
  const rank = { null: 0, update_available: 1, up_to_date: 2, not_checked: 3, ignored: 9 };
  const rows = tools.map((t) => row(t)).sort((a, b) => rank[a.status] - rank[b.status] || b.tool.installed_at_ms - a.tool.installed_at_ms);
  return { tools: rows, seq, scanning: false, running_actions: {}, project_tools: [] };
}
