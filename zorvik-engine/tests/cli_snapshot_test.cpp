/*
 * Tests how a catalog entry becomes a display row: which registry or repository a tool's latest
 * version is looked up from, how the row's status and shown identity follow from version, latest
 * and the user's entry, and how cli_snapshot orders rows and copies the counter, scan flag,
 * running actions and project lists out of a CliState. build_tool_row is called either with no
 * user entry or with one that overrides attribution, kind and repository.
 */
#include "zorvik/cli/snapshot.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {
using K = VersionSource::Kind;
using S = std::optional<std::string>;

// Sets only the fields the source and status rules read, and the name doubles as the key.
CliTool make(std::string name, ToolSource source, S package, S version, S latest, std::optional<uint64_t> installed = {}) {
  CliTool t;
  t.key = name;
  t.name = std::move(name);
  t.source = source;
  t.package = std::move(package);
  t.version = std::move(version);
  t.latest = std::move(latest);
  t.installed_at_ms = installed;
  return t;
}

TEST(ResolveVersionSource, Rules) {
  // A cask differs from a formula only by the cask flag, and repo_tool has no package, so only its
  // repository can name a source.
  auto cask = make("app", ToolSource::homebrew, S("app"), {}, {});
  cask.cask = true;
  auto repo_tool = make("tool", ToolSource::standalone, {}, {}, {});
  repo_tool.repository = "https://github.com/o/tool.git";
  // Expected: a package is looked up in its manager's registry, but a pipx package named codex
  // gets no source; a blank package counts as none, letting the known agent name fall back to npm;
  // a GitHub URL loses its .git suffix; a readable override beats the package while an unreadable
  // one is ignored.
  struct Case {
    const char* what;
    CliTool tool;
    S override_;
    std::optional<VersionSource> expected;
  } cases[] = {
      {"formula", make("gh", ToolSource::homebrew, S("gh"), {}, {}), {}, VersionSource::of(K::brew_api)},
      {"cask", cask, {}, VersionSource::of(K::brew_cask_api)},
      {"pnpm", make("x", ToolSource::pnpm, S("x"), {}, {}), {}, VersionSource::of(K::npm_registry)},
      {"cargo", make("rg", ToolSource::cargo, S("ripgrep"), {}, {}), {}, VersionSource::of(K::crates_io)},
      {"pipx agent", make("codex", ToolSource::pipx, S("codex"), {}, {}), {}, std::nullopt},
      {"blank package", make("codex", ToolSource::pipx, S("  "), {}, {}), {}, VersionSource::of(K::npm_registry)},
      {"known agent", make("claude", ToolSource::standalone, {}, {}, {}), {}, VersionSource::of(K::npm_registry)},
      {"own repository", repo_tool, {}, VersionSource::git({GitHost::git_hub, "o/tool"})},
      {"override", make("gh", ToolSource::homebrew, S("gh"), {}, {}), S("https://cnb.cool/g/s/n"),
       VersionSource::git({GitHost::cnb, "g/s/n"})},
      {"bad override", make("gh", ToolSource::homebrew, S("gh"), {}, {}), S("not a repo"), VersionSource::of(K::brew_api)},
      {"nothing", make("x", ToolSource::standalone, {}, {}, {}), {}, std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(resolve_version_source(c.tool, c.override_), c.expected) << c.what;
}

TEST(BuildToolRow, StatusAndOverlay) {
  // Every row here has an npm package, so each gets a version source and the rows differ only in
  // version and latest.
  auto npm = [](S v, S l) { return make("x", ToolSource::npm, S("@s/x"), std::move(v), std::move(l)); };
  // String order would get these wrong: 1.2.9 must be older than 1.2.10 and 2.0 newer than
  // 1.99.99; with no version there is no status, with no latest it is not_checked.
  struct Case {
    const char* what;
    CliTool tool;
    std::optional<ToolStatus> status;
  } cases[] = {
      {"older", npm("1.2.9", "1.2.10"), ToolStatus::update_available},
      {"equal", npm("1.0.0", "1.0.0"), ToolStatus::up_to_date},
      {"newer", npm("2.0", "1.99.99"), ToolStatus::up_to_date},
      {"latest only", npm({}, "1"), std::nullopt},
      {"version only", npm("1", {}), ToolStatus::not_checked},
      {"no source", make("x", ToolSource::go, S("x"), S("1"), {}), std::nullopt},
  };
  for (auto& c : cases) {
    auto row = build_tool_row(c.tool, nullptr);
    EXPECT_EQ(row.status, c.status) << c.what;
    // A row is checkable exactly when a version source was found.
    EXPECT_EQ(row.checkable, row.version_source.has_value()) << c.what;
  }
  auto plain = build_tool_row(npm("1", "2"), nullptr);
  EXPECT_EQ(plain.source_ident, "@s/x");
  EXPECT_FALSE(build_tool_row(make("x", ToolSource::go, S("x"), {}, {}), nullptr).checkable);

  // agent has no package, so its source identity and version source can come only from the known
  // name codex.
  CliTool agent = make("codex", ToolSource::standalone, {}, S("1"), S("2"));
  agent.agent_confidence = AgentConfidence::known;
  agent.repository = "https://github.com/openai/codex";
  CliUserEntry entry{.note = "n", .attribution = UserAttribution{true, "Claude"}, .ignored = true, .pinned = true,
                     .repo_url = "   ", .kind = ToolKind::tool};
  // The entry overrides the row: ignored beats the update the versions show, the user attribution
  // becomes manual_ai naming Claude, kind tool clears the agent confidence, and the blank repo_url
  // is skipped when choosing a source.
  auto row = build_tool_row(agent, &entry);
  EXPECT_EQ(row.status, ToolStatus::ignored);
  EXPECT_EQ(row.tool.attribution, (Attribution{AttributionKind::manual_ai, "Claude"}));
  EXPECT_FALSE(row.tool.agent_confidence);
  EXPECT_EQ(row.version_source, VersionSource::of(K::npm_registry));  // blank override ignored
  EXPECT_EQ(row.source_ident, "@openai/codex");
  EXPECT_EQ(row.repo_url, "   ");  // but shown as stored
  EXPECT_TRUE(row.pinned);
  EXPECT_EQ(row.note, "n");

  // A default UserAttribution yields a plain manual attribution, kind agent sets the confidence to
  // manual, and an SSH-style URL gives owner/repo as the identity.
  CliUserEntry mine{.attribution = UserAttribution{}, .repo_url = "git@github.com:me/fork.git", .kind = ToolKind::agent};
  auto row2 = build_tool_row(agent, &mine);
  EXPECT_EQ(row2.tool.attribution, (Attribution{AttributionKind::manual}));
  EXPECT_EQ(row2.tool.agent_confidence, AgentConfidence::manual);
  EXPECT_EQ(row2.source_ident, "me/fork");
}

TEST(CliSnapshotTest, SortsRowsAndCopiesTheRest) {
  // Without file paths the state reads and writes nothing, so it starts empty.
  CliState state(std::nullopt, std::nullopt);
  EXPECT_TRUE(cli_snapshot(state).tools.empty());
  {
    auto tools = state.tools.lock();
    // Install times 20, 20 and 10 decide the order among the update rows; the user entries below
    // pin pinned-plain and ignore ignored.
    for (auto t : {make("old-update", ToolSource::npm, S("a"), S("1"), S("2"), 10),
                   make("new-update", ToolSource::npm, S("b"), S("1"), S("2"), 20),
                   make("Zed", ToolSource::npm, S("c"), S("1"), S("2"), 20),
                   make("current", ToolSource::npm, S("d"), S("2"), S("2"), 99),
                   make("unchecked", ToolSource::npm, S("e"), S("1"), {}),
                   make("pinned-plain", ToolSource::go, {}, {}, {}),
                   make("ignored", ToolSource::npm, S("f"), S("1"), S("2"), 50),
                   make("loose", ToolSource::go, {}, {}, {})})
      tools_insert(*tools, t.key, t);
  }
  *state.user_entries.lock() = {{"pinned-plain", CliUserEntry{.pinned = true}},
                                {"ignored", CliUserEntry{.ignored = true}},
                                {"no-such-tool", CliUserEntry{.pinned = true}}};
  state.scanning = true;
  // publish_change makes seq 1 and the project-list change makes it 2; the expected seq shows that
  // marking the action adds nothing.
  state.publish_change();
  (void)mark_action_running(state, "current", ActionKind::update);
  state.set_project_tools({{"p", "P", {{"current", "current"}}}});

  auto snap = cli_snapshot(state);
  std::vector<std::string> names;
  for (auto& r : snap.tools) names.push_back(r.tool.name);
  // The pinned row comes first, then updates with the later install first (Zed ahead of new-update
  // though both are 20), then up to date, not checked, ignored, and the go tool with no source
  // last.
  EXPECT_EQ(names, (std::vector<std::string>{"pinned-plain", "Zed", "new-update", "old-update", "current", "unchecked",
                                             "ignored", "loose"}));
  EXPECT_EQ(snap.seq, 2u);
  EXPECT_TRUE(snap.scanning);
  EXPECT_EQ(snap.running_actions.at("current"), ActionKind::update);
  ASSERT_EQ(snap.project_tools.size(), 1u);
}

}  // namespace
}  // namespace zorvik
