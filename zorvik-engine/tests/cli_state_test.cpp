/*
 * Tests the in-memory side of the CLI state: the change counter and its event broadcast, project
 * tool lists, the one-action-per-tool registry, the agent-slot and check-error tables, demo
 * entries across scans, action logs with their size cap, events and reload, and the commit of
 * check results into the catalog. drain and seqs empty a receiver without waiting, so each test
 * counts exactly the events its own calls produced.
 */
#include "zorvik/cli/state.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"
#include "zorvik/cli/check_results.hpp"
#include "zorvik/cli/state_files.hpp"

namespace zorvik {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;

template <class T>
std::vector<T> drain(typename Broadcast<T>::Receiver& rx) {
  std::vector<T> out;
  for (auto r = rx.try_recv(); r.has_value(); r = rx.try_recv()) out.push_back(*r.value);
  return out;
}

// Keeps only the seq numbers, which tell the change events apart.
std::vector<uint64_t> seqs(Broadcast<CliEvent>::Receiver& rx) {
  std::vector<uint64_t> out;
  for (auto& e : drain<CliEvent>(rx)) out.push_back(e.seq);
  return out;
}

// A tool whose name is its key and whose path is under /bin, with nothing else set.
CliTool tool(const std::string& key) { return CliTool{.key = key, .name = key, .path = "/bin/" + key}; }

class CliStateTest : public ::testing::Test {
 protected:
  fs::path cache() const { return home_ / "data/cli-cache.json"; }
  std::unique_ptr<CliState> load() { return CliState::load(cache(), home_ / "data/cli-user.json"); }

  TempHome home_;
};

TEST_F(CliStateTest, ChangeCounterAdvancesWithOrWithoutListeners) {
  auto s = load();
  s->publish_change();  // nobody listens: dropped, seq still advances
  EXPECT_EQ(s->seq.load(), 1u);
  // A receiver subscribed now sees only later events, so the first change is not in it.
  auto rx = s->cli_events.subscribe();
  s->publish_change();
  s->publish_change();
  EXPECT_EQ(seqs(rx), (std::vector<uint64_t>{2, 3}));
}

TEST_F(CliStateTest, ProjectToolsAnnounceOnlyRealChanges) {
  auto s = load();
  auto rx = s->cli_events.subscribe();
  std::vector<ProjectTools> lists{{"p", "P", {{"k1", "a"}, {"k2", "b"}}}};
  s->set_project_tools(lists);
  // A list equal to the stored one is not announced again.
  s->set_project_tools(lists);
  EXPECT_EQ(seqs(rx).size(), 1u);
  std::swap(lists[0].tools[0], lists[0].tools[1]);  // order of pairs counts
  s->set_project_tools(lists);
  // Only the reordered list produced an event, numbered 2 after the first.
  EXPECT_EQ(seqs(rx), (std::vector<uint64_t>{2}));
  EXPECT_EQ(s->project_tools.copy(), lists);
}

// A check is marked with nullopt: it takes the tool's slot like an action but is left out of
// running_actions_copy.
TEST_F(CliStateTest, OneActionPerTool) {
  auto s = load();
  EXPECT_TRUE(mark_action_running(*s, "k", ActionKind::update));
  EXPECT_FALSE(mark_action_running(*s, "k", ActionKind::uninstall));
  EXPECT_FALSE(mark_action_running(*s, "k", std::nullopt));  // a check waits its turn too
  EXPECT_EQ(running_actions_copy(s->running_actions).at("k"), ActionKind::update);  // what really runs
  EXPECT_TRUE(mark_action_running(*s, "other", ActionKind::remove));
  EXPECT_TRUE(mark_action_running(*s, "checked", std::nullopt));
  EXPECT_FALSE(mark_action_running(*s, "checked", ActionKind::update));
  clear_action_running(*s, "k");
  // Clearing an unmarked key is allowed and changes nothing.
  clear_action_running(*s, "absent");
  EXPECT_EQ(running_actions_copy(s->running_actions), (RunningActions{{"other", ActionKind::remove}}));  // checks not listed
  clear_action_running(*s, "checked");
  EXPECT_TRUE(mark_action_running(*s, "checked", ActionKind::update));
}

TEST(AgentSlot, Table) {
  using P = std::optional<std::string>;
  // Slots come from an exact name or a package, and the package decides when present: name claude
  // with the codex package gives codex, with an unknown package none; gemini is found only by
  // package, and Claude with a capital misses.
  struct Case {
    const char* name;
    P package;
    std::optional<AgentSlot> slot;
  } cases[] = {
      {"claude", {}, AgentSlot::claude},
      {"claude-code", {}, AgentSlot::claude},
      {"x", P("@anthropic-ai/claude-code"), AgentSlot::claude},
      {"claude", P("@openai/codex"), AgentSlot::codex},
      {"codex", {}, AgentSlot::codex},
      {"gemini", {}, std::nullopt},
      {"gemini", P("@google/gemini-cli"), AgentSlot::gemini},
      {"Claude", {}, std::nullopt},
      {"claude", P("other"), std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(agent_slot(c.name, c.package), c.slot) << c.name;
}

TEST(ClassifyCheckError, Table) {
  struct Case {
    const char* text;
    std::optional<std::string> hint;
  } cases[] = {
      {"GET https://API.GITHUB.COM/repos: RATE LIMIT exceeded", "github_rate_limit"},
      {"api.github.com answered 403", "github_rate_limit"},
      {"403 Forbidden", std::nullopt},
      {"connect to 127.0.0.1:443: Connection refused", "dns_hijack"},
      {"connection refused", std::nullopt},
      {"curl: (6) Could not resolve host: registry.npmjs.org", "resolve_failed"},
      {"dial tcp: lookup x: no such host", "resolve_failed"},
      {"getaddrinfo: nodename nor servname provided", "resolve_failed"},
      {"Temporary failure in name resolution", "resolve_failed"},
      {"api.github.com rate limit; could not resolve host", "github_rate_limit"},
      {"", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(classify_check_error(c.text), c.hint) << c.text;
}

TEST_F(CliStateTest, DemoEntriesSurviveScansOnlyWhenSeeding) {
  auto s = load();
  tools_insert(*s->tools.lock(), "demo:x", tool("demo:x"));
  ::setenv("ZORVIK_SEED_DEMO", "", 1);
  apply_scan_with_demo(*s, ToolMap{{"a", tool("a")}}, {});
  EXPECT_TRUE(s->clone_tools().contains("demo:x"));
  ::unsetenv("ZORVIK_SEED_DEMO");
  apply_scan_with_demo(*s, ToolMap{{"a", tool("a")}}, {});
  EXPECT_FALSE(s->clone_tools().contains("demo:x"));
}

TEST(VanishedTools, SkipsDemoNamelessAndStillPresent) {
  ToolMap previous{{"a", tool("a")}, {"b", tool("b")}, {"demo:c", tool("demo:c")}, {"d", CliTool{.key = "d"}}};
  ToolMap next{{"b", tool("b")}};
  // a vanished, b is still in next, demo:c is a demo entry and d has no name or path, so a is the
  // only candidate.
  auto out = vanished_tool_candidates(previous, next);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first, "a");
}

// --- action logs ----------------------------------------------------------------------

TEST_F(CliStateTest, ActionLogKeepsTheLastBytesAtACharacterBoundary) {
  auto s = load();
  s->start_action_log("k", "update");
  // 40000 bytes in which byte 7232 (the first kept one) is the second byte of "é".
  std::string out = std::string(7231, 'a') + "\xc3\xa9" + std::string(40000 - 7233, 'b');
  ASSERT_EQ(out.size(), 40000u);
  // Appending in 1000-byte pieces shows that the cap applies to the whole text, not to each piece.
  for (size_t i = 0; i < out.size(); i += 1000) s->append_action_log("k", std::string_view(out).substr(i, 1000));
  auto text = s->action_logs.copy().at("k").text;
  EXPECT_EQ(text, std::string(40000 - 7233, 'b'));  // starts at the next whole character

  // big is two bytes over the cap, so the kept tail would start inside the leading character; all
  // of that character is dropped, leaving one byte under the cap.
  std::string big = "\xe2\x82\xac" + std::string(CliState::kActionLogMaxBytes - 1, 'x');  // one chunk alone too large
  s->append_action_log("k", big);
  EXPECT_EQ(s->action_logs.copy().at("k").text, std::string(CliState::kActionLogMaxBytes - 1, 'x'));
}

TEST_F(CliStateTest, ActionLogEventsAndRestart) {
  auto s = load();
  auto rx = s->action_log_events.subscribe();
  s->append_action_log("k", "before start");  // no log yet: nothing
  // Finishing a log that was never started sends no event either.
  s->finish_action_log("k", true);
  s->start_action_log("k", "check");
  s->append_action_log("k", "out\n");
  s->start_action_log("other", "update");  // still running when "k" finishes
  s->append_action_log("other", "half");
  s->finish_action_log("k", false);
  auto events = drain<ActionLogEvent>(rx);
  // Five events: start k, its output, start other, its output, finish k; the calls before the
  // start added none.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].text, "");
  EXPECT_TRUE(events[0].running);
  EXPECT_EQ(events[1].text, "out\n");
  EXPECT_EQ(events[4].key, "k");
  EXPECT_FALSE(events[4].running);
  EXPECT_EQ(events[4].ok, false);

  // Reloading shows the logs were saved: k's result and other's unfinished run as they stood.
  auto again = load();  // a restart reads the logs file
  auto logs = again->action_logs.copy();
  EXPECT_EQ(logs.at("k").text, "out\n");
  EXPECT_EQ(logs.at("k").ok, false);
  EXPECT_TRUE(logs.at("other").running);
  EXPECT_EQ(logs.at("other").text, "half");

  again->start_action_log("k", "update");  // a new run empties the text
  // The restarted log runs with the new kind, no result and empty text; its own updated time is
  // reused because only the other fields are checked.
  EXPECT_EQ(again->action_logs.copy().at("k"), (CliActionLog{"update", true, std::nullopt, "", again->action_logs.copy().at("k").updated_at_ms}));
}

TEST_F(CliStateTest, ActionLogSaveFailureIsSilent) {
  fs::create_directories(home_ / "data/cli-action-logs.json/blocked");  // rename over a folder fails
  auto s = load();
  auto rx = s->action_log_events.subscribe();
  s->start_action_log("k", "remove");
  s->finish_action_log("k", true);
  // Both events still go out, and memory holds the result although nothing reached disk.
  EXPECT_EQ(drain<ActionLogEvent>(rx).size(), 2u);
  EXPECT_EQ(s->action_logs.copy().at("k").ok, true);
}

// --- check results --------------------------------------------------------------------

TEST_F(CliStateTest, CommitStoresSavesAndAnnouncesOnce) {
  auto s = load();
  CliTool t = tool("a");
  t.latest = "1.0";
  t.description = "kept";
  t.version_history = std::vector<VersionPoint>{{"1.0", "t"}};
  tools_insert(*s->tools.lock(), "a", t);
  tools_insert(*s->tools.lock(), "b", tool("b"));
  auto rx = s->cli_events.subscribe();

  // An empty result set changes nothing, so there is no event and no cache file.
  commit_cli_catalog(*s, {});
  EXPECT_TRUE(seqs(rx).empty());
  EXPECT_FALSE(fs::exists(cache()));

  tools_insert(*s->tools.lock(), "c", tool("c"));
  // Each result replaces latest, history and the check time, absent values included, while
  // description is replaced only when given; the result for gone, not in the catalog, is skipped.
  commit_cli_catalog(*s, {{"a", LatestInfo{.license = "MIT"}}, {"b", LatestInfo{.latest = "2.0", .description = "d"}},
                          {"c", LatestInfo{.latest = "3.0\a", .version_history = std::vector<VersionPoint>{{"3.0\x1b[1m", "t"}}}},
                          {"gone", LatestInfo{.latest = "9"}}});
  // All four results together produce one event.
  EXPECT_EQ(seqs(rx), (std::vector<uint64_t>{1}));
  auto tools = s->clone_tools();
  EXPECT_FALSE(tools.at("a").latest);  // an absent latest clears it
  EXPECT_EQ(tools.at("a").description, "kept");
  EXPECT_EQ(tools.at("a").license, "MIT");
  EXPECT_FALSE(tools.at("a").version_history);
  EXPECT_TRUE(tools.at("a").checked_at_ms);
  EXPECT_EQ(tools.at("b").latest, "2.0");
  EXPECT_FALSE(tools.contains("gone"));
  EXPECT_FALSE(tools.at("c").latest) << "a registry's version holding a control character is none";
  // The history point with an escape is dropped, leaving an empty list rather than none.
  EXPECT_EQ(tools.at("c").version_history, std::vector<VersionPoint>{});
  // The saved file, read back, holds the committed description.
  EXPECT_EQ(read_cache_file(cache())->at("b").description, "d");
}

TEST_F(CliStateTest, RecordCheckOutputAlwaysSavesAndAnnounces) {
  auto s = load();
  tools_insert(*s->tools.lock(), "a", tool("a"));
  auto rx = s->cli_events.subscribe();
  // Even an empty output saves the cache and counts as a change.
  s->record_check_output({});
  EXPECT_TRUE(fs::exists(cache()));
  // The unknown key gone is skipped, and a's latest is set.
  s->record_check_output({{"a", "3.1"}, {"gone", "1"}});
  EXPECT_EQ(s->clone_tools().at("a").latest, "3.1");
  s->record_check_output({{"a", std::nullopt}});
  EXPECT_FALSE(s->clone_tools().at("a").latest);
  s->record_check_output({{"a", "3.2\x1b[0m"}});
  EXPECT_FALSE(s->clone_tools().at("a").latest);
  // One event for each of the four calls, whatever each changed.
  EXPECT_EQ(seqs(rx), (std::vector<uint64_t>{1, 2, 3, 4}));
}

TEST(DemoCliTool, BuildsTheEntry) {
  // The expected install time, 7 days, equals the first argument less 3 of the second, with a day
  // of 86,400,000 ms.
  auto t = demo_cli_tool(10 * 86'400'000ull, 86'400'000ull, "brew:gh:gh", "gh", "/opt/homebrew/bin/gh", ToolSource::homebrew,
                         "gh", "2.97.0", "2.98.0", std::nullopt, 3, Attribution{AttributionKind::agent, "Claude Code"});
  // The key gets the demo: prefix, which the scan and vanished-tool tests treat as marking a demo
  // entry.
  EXPECT_EQ(t.key, "demo:brew:gh:gh");
  EXPECT_EQ(t.installed_at_ms, 7 * 86'400'000ull);
  EXPECT_EQ(t.attribution.agent, "Claude Code");
  // A demo entry starts as a present formula, never checked and with no agent confidence.
  EXPECT_FALSE(t.cask || t.cli_missing || t.checked_at_ms || t.agent_confidence);
}

}  // namespace
}  // namespace zorvik
