/*
 * Tests the demo content. It covers the environment variable that asks for seeding, the fixed demo
 * project, and the eight demo CLI tools whose times are derived from a clock passed in. It also
 * checks seeding and purging against the fixture's live engine. Seeding adds the project only when
 * it is absent and replaces the demo tools on each run. Purging removes the tool, user and
 * action-log entries whose keys are the demo ones, keeps the user's own entries and the project,
 * and rewrites the cache files. Purging announces one CLI event when something changed and nothing
 * when there was nothing to remove.
 */
#include "demo_data.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "zorvik/cli/records.hpp"

namespace zorvik_app {
namespace {
namespace fs = std::filesystem;
using testing::AppFixture;
using zorvik::testing::read_file;

// Milliseconds in a day: 24 × 60 × 60 × 1000 = 86,400,000.
constexpr uint64_t kDay = 86'400'000;
// 2027-01-15T08:00:00Z
constexpr uint64_t kNow = 1'800'000'000'000;

// data() dereferences the data folder the fixture set up; the destructor unsets the seed variable
// so later tests do not inherit it.
class DemoData : public AppFixture {
 protected:
  fs::path data() { return *zorvik::data_dir(); }
  void set_seed(const char* value) {
    if (value) ::setenv("ZORVIK_SEED_DEMO", value, 1);
    else ::unsetenv("ZORVIK_SEED_DEMO");
  }
  ~DemoData() override { ::unsetenv("ZORVIK_SEED_DEMO"); }
};

// Any value that is valid UTF-8, the empty string included, requests seeding; invalid UTF-8 or an
// unset variable does not.
TEST(DemoSeedVariable, SetToAnyUtf8SeedsOtherwisePurges) {
  struct Case {
    const char* value;
    bool seeds;
  };
  for (const Case& c : {Case{"1", true}, Case{"", true}, Case{"\xff\xfe", false}, Case{nullptr, false}}) {
    if (c.value) ::setenv("ZORVIK_SEED_DEMO", c.value, 1);
    else ::unsetenv("ZORVIK_SEED_DEMO");
    EXPECT_EQ(demo_seeding_requested(), c.seeds) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("ZORVIK_SEED_DEMO");
}

TEST(DemoProject, ServesItsOwnFolderOnLoopbackOnly) {
  auto p = demo_project("/data/demo-site");
  EXPECT_EQ(p.id, "demo-http");
  EXPECT_EQ(p.name, "demo-http");
  EXPECT_EQ(p.path, "/data/demo-site");
  EXPECT_EQ(p.command, "python3 -m http.server 8123 --bind 127.0.0.1");
  EXPECT_EQ(p.url, "http://127.0.0.1:8123");
  EXPECT_FALSE(p.url_auto);
  EXPECT_FALSE(p.no_ui);
  EXPECT_EQ(p.restart, zorvik::RestartPolicy::never);
  EXPECT_TRUE(p.env.empty() && p.tags.empty() && p.stacks.empty() && !p.note);
}

// Each row gives a tool's age in days. Its install time is kNow - days × kDay; for gh, 40 days
// gives 1,800,000,000,000 - 3,456,000,000 = 1,796,544,000,000.
TEST(DemoTools, EightToolsWithTheirValues) {
  auto tools = demo_tools(kNow);
  struct Row {
    std::string key, name, path, source, version, latest;
    uint64_t days;
    // Built below as the kind word, followed by "/agent name" when an agent is set.
    std::string attribution;  // kind[/agent]
    std::string agent_confidence;
  };
  const Row rows[] = {
      {"demo:brew:gh:gh", "gh", "/opt/homebrew/bin/gh", "homebrew", "2.97.0", "2.98.0", 40, "agent/Claude Code", ""},
      {"demo:npm:@anthropic-ai/claude-code:claude", "claude", "/opt/homebrew/bin/claude", "npm", "2.1.263", "2.1.263",
       10, "manual", "known"},
      {"demo:brew:ffmpeg:ffmpeg", "ffmpeg", "/opt/homebrew/bin/ffmpeg", "homebrew", "8.1.1", "", 200, "unknown", ""},
      {"demo:cargo:ripgrep:rg", "rg", "/home/demo/.cargo/bin/rg", "cargo", "14.1.1", "", 300, "inferred", ""},
      {"demo:bin:fzf:/home/demo/.local/bin", "fzf", "/home/demo/.local/bin/fzf", "standalone", "", "", 150,
       "agent/Codex", ""},
      {"demo:npm:@openai/codex:codex", "codex", "/opt/homebrew/bin/codex", "npm", "0.50.0", "0.50.0", 20, "unknown",
       "known"},
      {"demo:npm:@moonshot-ai/kimi-code:kimi", "kimi", "/opt/homebrew/bin/kimi", "npm", "1.0.6", "", 3, "unknown",
       "known"},
      {"demo:bin:amp:/home/demo/.local/bin", "amp", "/home/demo/.local/bin/amp", "standalone", "", "", 7, "unknown",
       "known"},
  };
  ASSERT_EQ(tools.size(), std::size(rows));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    ASSERT_TRUE(tools.contains(r.key));
    const auto& t = tools.at(r.key);
    EXPECT_EQ(t.name, r.name);
    EXPECT_EQ(t.path, r.path);
    EXPECT_EQ(zorvik::to_word(t.source), r.source);
    EXPECT_EQ(t.version.value_or(""), r.version);
    EXPECT_EQ(t.latest.value_or(""), r.latest);
    EXPECT_EQ(t.installed_at_ms, kNow - r.days * kDay);
    std::string attribution(zorvik::to_word(t.attribution.kind));
    if (t.attribution.agent) attribution += "/" + *t.attribution.agent;
    EXPECT_EQ(attribution, r.attribution);
    // An agent attribution is stamped at the same time as the install.
    if (t.attribution.kind == zorvik::AttributionKind::agent) {
      EXPECT_EQ(t.attribution.at_ms, t.installed_at_ms);
    }
    EXPECT_EQ(t.agent_confidence ? std::string(zorvik::to_word(*t.agent_confidence)) : "", r.agent_confidence);
    // No demo tool is a cask or is marked as missing its CLI.
    EXPECT_FALSE(t.cask || t.cli_missing);
  }
  const auto& gh = tools.at("demo:brew:gh:gh");
  EXPECT_EQ(gh.description, "GitHub's official command line tool");
  EXPECT_EQ(gh.license, "MIT");
  // The history runs newest first in 14-day steps, each at midnight UTC; the newest falls on the
  // midnight two days before kNow's day.
  EXPECT_EQ(gh.version_history, (std::vector<zorvik::VersionPoint>{{"2.98.0", "2027-01-13T00:00:00.000Z"},
                                                                    {"2.97.0", "2026-12-30T00:00:00.000Z"},
                                                                    {"2.96.0", "2026-12-16T00:00:00.000Z"},
                                                                    {"2.95.0", "2026-12-02T00:00:00.000Z"}}));
  EXPECT_EQ(tools.at("demo:npm:@anthropic-ai/claude-code:claude").bins,
            (std::vector<std::string>{"claude-agent", "claude-kit"}));
  EXPECT_EQ(tools.at("demo:cargo:ripgrep:rg").attribution.evidence, "brew install ripgrep · timing matches");
  const auto& fzf = tools.at("demo:bin:fzf:/home/demo/.local/bin");
  EXPECT_EQ(fzf.file_size, 18'874'368u);
  EXPECT_EQ(fzf.code_signed, false);
  const auto& codex = tools.at("demo:npm:@openai/codex:codex");
  EXPECT_EQ(codex.login_state, true);
  EXPECT_EQ(codex.mcp_servers, (std::vector<std::string>{"zorvik", "exa", "playwright"}));
}

// With the clock at 5 days, gh's 40-day age would fall before the epoch and is held at 0 rather
// than wrapping around, while kimi's 3 days gives 2 days.
TEST(DemoTools, ClockNearTheEpochGivesZeroTimes) {
  auto tools = demo_tools(5 * kDay);
  EXPECT_EQ(tools.at("demo:brew:gh:gh").installed_at_ms, 0u);
  EXPECT_EQ(tools.at("demo:brew:gh:gh").attribution.at_ms, 0u);
  EXPECT_EQ(tools.at("demo:npm:@moonshot-ai/kimi-code:kimi").installed_at_ms, 2 * kDay);
  const auto& history = *tools.at("demo:brew:gh:gh").version_history;
  EXPECT_EQ(history[0].iso_time, "1970-01-04T00:00:00.000Z");
  // The second history point would come 14 days before the first, so it too is held at 1970-01-01.
  EXPECT_EQ(history[1].iso_time, "1970-01-01T00:00:00.000Z");
}

// An existing demo-http project keeps its own command and stays stopped, yet seeding still writes
// the demo site's index.html.
TEST_F(DemoData, SeedingAgainKeepsTheProjectAndPurgeRemovesEveryDemoEntry) {
  // An earlier seeded start left "demo-http" behind: it is neither replaced nor started.
  zorvik::ProjectConfig earlier = demo_project(folder("earlier"));
  earlier.command = "exec sleep 600";
  ASSERT_TRUE(engine->add_project(earlier));
  set_seed("");
  seed_demo_data(runtime, engine, data());
  auto projects = engine->list_projects();
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0].config.command, "exec sleep 600");
  EXPECT_EQ(projects[0].state.status, zorvik::ServiceState::stopped);
  EXPECT_NE(read_file(data() / "demo-site" / "index.html").find("Zorvik demo"), std::string::npos);

  // Collects the current tool keys from a copy of the engine's tool map.
  auto keys = [&] {
    std::vector<std::string> out;
    for (const auto& [k, t] : engine->cli().clone_tools()) out.push_back(k);
    return out;
  };
  EXPECT_EQ(keys().size(), 8u);
  // Seeding also writes the tools to cli-cache.json.
  EXPECT_NE(read_file(data() / "cli-cache.json").find("demo:brew:gh:gh"), std::string::npos);

  // Seeding again replaces the demo tools with fresh ones, times included.
  engine->cli().tools.with([](auto& m) {
    m["demo:brew:gh:gh"].installed_at_ms = 1;
    m["demo:brew:gh:gh"].attribution.at_ms = 1;
    m["demo:brew:gh:gh"].latest = "0.0.1";
  });
  seed_demo_data(runtime, engine, data());
  auto gh = engine->cli().clone_tools().at("demo:brew:gh:gh");
  auto now_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  // gh is 40 days old, so a fresh install time must lie within 41 days of the real clock.
  EXPECT_GT(gh.installed_at_ms.value_or(0), now_ms - 41 * kDay);
  EXPECT_EQ(gh.attribution.at_ms, gh.installed_at_ms);
  EXPECT_EQ(gh.latest, "2.98.0");
  EXPECT_EQ(keys().size(), 8u);
  EXPECT_EQ(engine->list_projects().size(), 1u);

  // The user's own gh, an override of the demo gh and an action log of a demo tool.
  zorvik::CliTool own{.key = "brew:gh:gh", .name = "gh", .path = "/usr/bin/gh"};
  engine->cli().tools.with([&](auto& m) { m[own.key] = own; });
  engine->cli().user_entries.with([](auto& m) {
    m["demo:brew:gh:gh"].note = "mine";
    m["brew:gh:gh"].note = "kept";
  });
  engine->cli().action_logs.with([](auto& m) { m["demo:brew:gh:gh"] = zorvik::CliActionLog{}; });

  set_seed(nullptr);
  // Subscribing before the purge lets the test count the events it sends: exactly one.
  auto rx = engine->cli().cli_events.subscribe();
  purge_demo_data(engine->cli());
  EXPECT_EQ(keys(), std::vector<std::string>{"brew:gh:gh"});
  auto entries = engine->cli().user_entries.copy();
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries.contains("brew:gh:gh"));
  EXPECT_TRUE(engine->cli().action_logs.copy().empty());
  // No "demo:" text is left in either file on disk.
  EXPECT_EQ(read_file(data() / "cli-cache.json").find("demo:"), std::string::npos);
  EXPECT_EQ(read_file(data() / "cli-user.json").find("demo:"), std::string::npos);
  EXPECT_TRUE(rx.try_recv().has_value());
  EXPECT_FALSE(rx.try_recv().has_value()) << "one change only";

  // Nothing left: a second purge writes and announces nothing.
  fs::remove(data() / "cli-cache.json");
  purge_demo_data(engine->cli());
  EXPECT_FALSE(fs::exists(data() / "cli-cache.json"));
  EXPECT_FALSE(rx.try_recv().has_value());
  // The demo project stays a project like any other.
  EXPECT_EQ(engine->list_projects().size(), 1u);
}

}  // namespace
}  // namespace zorvik_app
