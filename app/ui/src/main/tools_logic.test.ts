import { describe, expect, it } from "vitest";
import { outdated, toolRow } from "../test/tools";
import {
  agentNameMatches,
  canRemove,
  canUninstall,
  copyCommands,
  detailMenuEntries,
  doneItems,
  fileSize,
  installedByAgent,
  isRepoAddress,
  isUpdatable,
  registryPage,
  relativeDate,
  repoLink,
  sourceCounts,
  toolMenuEntries,
  updateAllBar,
  updateAllCandidates,
  visibleTools,
} from "./tools_logic";

const ids = (entries: { id?: string }[] | unknown[]) =>
  (entries as ({ id: string } | string)[]).map((e) => (typeof e === "string" ? "-" : e.id));

describe("tool filters", () => {
  const rows = [
    outdated("gh"),
    toolRow("claude", {}, { source: "npm", package: "@anthropic-ai/claude-code", bins: ["claude-agent"], agent_confidence: "known" }),
    toolRow("rg", { note: "Fast Grep" }, { source: "cargo", package: "ripgrep" }),
    toolRow("odd", {}, { source: "mystery", package: undefined }),
    toolRow("xyz", {}, { source: "standalone", package: undefined }),
  ];
  it.each([
    ["all", "", ["gh", "claude", "rg", "odd", "xyz"]],
    ["updatable", "", ["gh"]],
    ["agents", "", ["claude"]],
    ["src:cargo", "", ["rg"]],
    ["src:standalone", "", ["odd", "xyz"]], // a source outside the order counts as standalone
    ["all", "  ANTHROPIC ", ["claude"]], // package
    ["all", "agent", ["claude"]], // command names
    ["all", "grep", ["rg"]], // note
  ] as const)("%s with search %j", (filter, search, want) => {
    expect(visibleTools(rows, filter, search).map((r) => r.tool.key)).toEqual(want);
  });

  it("counts sources largest first, unknown ones under standalone", () => {
    expect(sourceCounts(rows)).toEqual([
      { source: "standalone", count: 2 },
      { source: "homebrew", count: 1 },
      { source: "npm", count: 1 },
      { source: "cargo", count: 1 },
    ]);
  });
});

describe("what a tool can do", () => {
  it("npx with an update can be updated but not uninstalled", () => {
    const npx = outdated("cowsay", { source: "npx" });
    expect(isUpdatable(npx)).toBe(true);
    expect(canUninstall(npx)).toBe(false);
    expect(ids(toolMenuEntries(npx, { checking: false, updating: false }, (k) => k))).not.toContain("uninstall");
  });

  it("a standalone tool with a path and no package offers the move to the Trash in its detail menu", () => {
    const bin = toolRow("xyz", { status: null, checkable: false }, { source: "standalone", package: undefined, path: "/home/u/.local/bin/xyz" });
    expect(canRemove(bin)).toBe(true);
    expect(ids(detailMenuEntries(bin, (k) => k))).toContain("remove");
    expect(canRemove(toolRow("gh"))).toBe(false);
  });

  it("a missing program can do nothing; a user update command makes a tool updatable", () => {
    const gone = outdated("gh", { cli_missing: true }, { update_cmd: "gh upgrade" });
    expect(isUpdatable(gone)).toBe(false);
    expect(canUninstall(gone)).toBe(false);
    expect(isUpdatable(toolRow("xyz", { update_cmd: "xyz self-update" }, { source: "standalone", package: undefined }))).toBe(true);
    // an update that no package manager can run is not updatable
    expect(isUpdatable(outdated("xyz", { source: "standalone", package: undefined }))).toBe(false);
  });

  it("the context menu offers the agent marks only without a user mark", () => {
    const menu = (kind?: "agent" | "tool") => ids(toolMenuEntries(toolRow("gh", { kind }), { checking: true, updating: false }, (k) => k));
    expect(menu()).toEqual(expect.arrayContaining(["markAgent", "markTool"]));
    expect(menu("agent")).toContain("clearKind");
    expect(menu("agent")).not.toContain("markAgent");
    const entries = toolMenuEntries(toolRow("gh"), { checking: true, updating: false }, (k) => k);
    expect(entries[0]).toMatchObject({ id: "check", disabled: true });
    const tr = (k: string, p?: Record<string, string | number>) => (p ? `${k} ${JSON.stringify(p)}` : k);
    const update = (row: ReturnType<typeof toolRow>) =>
      toolMenuEntries(row, { checking: false, updating: true }, tr).find((e) => typeof e !== "string" && e.id === "update");
    expect(update(outdated("gh"))).toEqual({ id: "update", label: 'cli.updateTo {"version":"1.1.0"}', disabled: true });
    // a user update command and no known latest version: a plain Update
    expect(update(toolRow("x", { update_cmd: "x up", status: null }, { latest: undefined }))).toMatchObject({ label: "cli.update" });
  });
});

describe("dates, sizes and addresses", () => {
  const now = new Date(2026, 11, 13, 12).getTime();
  it.each([
    [now + 5_000, "cli.relToday", undefined],
    [now - 86_400_000 + 1, "cli.relToday", undefined],
    [now - 86_400_000, "cli.relYesterday", undefined],
    [now - 29 * 86_400_000, "cli.relDaysAgo", { n: 29 }],
    [new Date(2026, 2, 5, 12).getTime(), "cli.relDate", { m: 3, d: 5 }],
    [new Date(2025, 11, 31, 12).getTime(), "cli.relDateYear", { y: 2025, m: 12, d: 31 }],
  ])("relative date of %s", (time, key, params) => {
    expect(relativeDate(time, now)).toEqual(params ? { key, params } : { key });
  });

  it.each([
    [undefined, "—"],
    [-1, "—"],
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [18_874_368, "18.0 MB"],
    [150 * 1024 * 1024, "150 MB"],
    [5 * 1024 ** 5, "5120 TB"],
  ])("size %s", (bytes, want) => expect(fileSize(bytes)).toBe(want));

  it.each([
    ["https://github.com/cli/cli", true],
    ["git@github.com:cli/cli.git", true],
    ["gitlab.example.org/group/tool", true],
    ["owner/repo", false], // no host part
    ["https://github", false],
    ["github.com/cli/cli?x=1", false],
  ])("repository rule %s", (addr, ok) => expect(isRepoAddress(addr)).toBe(ok));

  it("builds registry and release links", () => {
    expect(repoLink("github.com/cli/cli/")).toBe("https://github.com/cli/cli/releases");
    expect(repoLink("https://cnb.cool/org/tool")).toBe("https://cnb.cool/org/tool/-/releases");
    expect(repoLink("http://git.example.org/x/y")).toBe("http://git.example.org/x/y");
    expect(registryPage(toolRow("gh", {}, { cask: true }))).toBe("https://formulae.brew.sh/cask/gh");
    expect(registryPage(toolRow("c", {}, { source: "bun", package: "@scope/c" }))).toBe("https://www.npmjs.com/package/@scope/c");
    expect(registryPage(toolRow("x", { repo_url: "github.com/a/x" }, { source: "standalone", package: undefined }))).toBe(
      "https://github.com/a/x/releases",
    );
    expect(registryPage(toolRow("x", {}, { source: "standalone", package: undefined }))).toBeNull();
  });
});

describe("copyable commands", () => {
  it.each([
    ["homebrew", true, ["brew install --cask p", "brew upgrade --cask p", "brew uninstall --cask p"]],
    ["npm", false, ["npm install -g p@latest", "npm install -g p@latest", "npm uninstall -g p"]],
    ["pnpm", false, ["pnpm add -g p", "pnpm add -g p@latest", "pnpm remove -g p"]],
    ["cargo", false, ["cargo install p", "cargo install p", "cargo uninstall p"]],
    ["npx", false, ["npx -y p@latest"]],
    ["pipx", false, []],
  ])("%s", (source, cask, want) => {
    const row = toolRow("t", {}, { source, package: "p", cask: cask || undefined });
    expect(copyCommands(row).map((c) => c.command)).toEqual(want);
  });

  it("adds reinstall, check and self-update", () => {
    const row = toolRow("x", { check_cmd: "x --version", update_cmd: "x up" }, {
      source: "standalone",
      package: undefined,
      repository: "github.com/a/x",
      install_cmd: "curl -fsSL x.sh | sh",
    });
    expect(copyCommands(row)).toEqual([
      { label: "cli.cmdReinstall", command: "curl -fsSL x.sh | sh" },
      { label: "cli.cmdCheck", command: "x --version" },
      { label: "cli.cmdSelfUpdate", command: "x up" },
    ]);
  });
});

describe("agent names", () => {
  it.each([
    ["Claude Code", "claude", true],
    ["claude", "claude-code", true],
    ["ClaudeCode", "claude code", true],
    ["Codex", "codex", true],
    ["cod", "codex", true], // three characters begin the other
    ["co", "codex", false], // too short a prefix
    ["Claude Code", "cline", false],
    ["c", "c", false],
    ["kimi-cli", "kimi", true],
    ["gpt 4", "gpt 5", false],
  ])("%j against %j", (a, b, want) => expect(agentNameMatches(a, b)).toBe(want));

  it("finds the tools that an agent installed", () => {
    const claude = toolRow("claude", {}, { agent_confidence: "known" });
    const rows = [
      claude,
      toolRow("gh", {}, { attribution: { kind: "agent", agent: "Claude Code" } }),
      toolRow("jq", {}, { attribution: { kind: "manual_ai", agent: "claude" } }),
      toolRow("fd", {}, { attribution: { kind: "agent", agent: "Codex" } }),
    ];
    expect(installedByAgent(rows, claude).map((r) => r.tool.key)).toEqual(["gh", "jq"]);
  });
});

describe("update all", () => {
  const rows = [outdated("a"), outdated("b"), outdated("c", { source: "standalone", package: undefined }), toolRow("d")];

  it("offers candidates only under Updatable and Agents without search text", () => {
    expect(updateAllCandidates(rows, "updatable", "").map((c) => c.key)).toEqual(["a", "b"]);
    expect(updateAllCandidates(rows, "all", "")).toEqual([]);
    expect(updateAllCandidates(rows, "updatable", "a")).toEqual([]);
  });

  it("stays hidden with one candidate, shows standby from two", () => {
    const one = updateAllCandidates(rows.slice(0, 1), "updatable", "");
    expect(updateAllBar({ phase: "idle" }, one, rows).mode).toBe("hidden");
    const two = updateAllCandidates(rows, "updatable", "");
    expect(updateAllBar({ phase: "idle" }, two, rows)).toMatchObject({ mode: "standby", candidates: two });
  });

  it("after a run: drops failures of tools that are no longer updatable, then returns to standby", () => {
    const results = [
      { key: "a", name: "a", from: "1.0.0", to: "1.1.0", ok: true },
      { key: "b", name: "b", from: "1.0.0", to: null, ok: false, reason: "boom" },
    ];
    const run = { phase: "done" as const, keys: ["a", "b"], results };
    const stillOld = [toolRow("a"), outdated("b")];
    expect(updateAllBar(run, [], stillOld)).toMatchObject({ mode: "partial", failed: [results[1]], updated: [results[0]] });
    const bFixedElsewhere = [toolRow("a"), toolRow("b")];
    expect(updateAllBar(run, [], bFixedElsewhere)).toEqual({ mode: "hidden", reset: true });
    // a run without failures stays until closed
    expect(updateAllBar({ ...run, results: [results[0]] }, [], stillOld).mode).toBe("done");
    // two candidates, one of them new: back to standby
    const fresh = [{ key: "b", name: "b", version: "1.0.0" }, { key: "e", name: "e", version: "2.0" }];
    expect(updateAllBar(run, fresh, stillOld)).toMatchObject({ mode: "standby", reset: true });
  });

  it("lists the updated tools with their versions", () => {
    expect(
      doneItems([
        { key: "a", name: "a", from: "1.0", to: "1.1", ok: true },
        { key: "b", name: "b", from: null, to: "2.0", ok: true },
        { key: "c", name: "c", from: "3.0", to: "3.0", ok: true },
        { key: "d", name: "d", from: "1", to: null, ok: false },
      ]),
    ).toEqual(["a 1.0 → 1.1", "b → 2.0"]);
  });
});
