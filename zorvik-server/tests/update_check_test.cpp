/*
 * Tests how update checks choose tools, merge registry answers and store them. The `row` helper
 * builds snapshot rows for `build_check_groups`, and the `selected` helper flattens the resulting
 * groups into a key list. `merge_check_results` is tested on its own. The `UpdateCheck` fixture
 * then runs `check_updates` against a stub registry. The fixture subscribes to CLI events before
 * any run, so `events_seen` counts what each run publishes; in these tests, each run that stored
 * answers published exactly one event.
 */
#include "zorvik/registry/update_check.hpp"

#include <gtest/gtest.h>

#include "registry_env.hpp"
#include "zorvik/engine.hpp"

namespace zorvik {
namespace {

using testing::RegistryEnv;
using testing::RegistryStub;
using testing::StubReply;
using testing::StubRequest;
using Kind = VersionSource::Kind;
using Keys = std::optional<std::vector<std::string>>;

// Leaving `checked` empty makes a row that was never checked, so only the key filter, the source
// and the identifier decide whether it is selected.
ToolRow row(std::string key, std::optional<VersionSource> source, std::optional<std::string> ident,
            std::optional<uint64_t> checked = {}) {
  ToolRow r;
  r.tool.key = std::move(key);
  r.tool.checked_at_ms = checked;
  r.version_source = std::move(source);
  r.source_ident = std::move(ident);
  return r;
}

// The keys the groups hold, in group order.
std::vector<std::string> selected(const CheckGroups& groups) {
  std::vector<std::string> out;
  for (const auto& [source, ids] : groups)
    for (const auto& [id, keys] : ids) out.insert(out.end(), keys.begin(), keys.end());
  return out;
}

// The freshness edge: with now at 100,000,000, "fresh" is one millisecond inside the window and is
// skipped, while "stale" sits exactly at the window's age and is selected. A check time in the
// future counts as fresh. Rows without a source, or with an absent or blank identifier, are never
// chosen, even when forced.
TEST(CheckGroups, SelectsByKeysFreshnessSourceAndIdentifier) {
  const uint64_t now = 100'000'000;
  const auto npm = VersionSource::of(Kind::npm_registry);
  CliSnapshot snap;
  snap.tools = {row("npm:a", npm, "a"),
                row("pnpm:a", npm, "a"),
                row("fresh", npm, "f", now - kFreshnessWindowMs + 1),
                row("stale", npm, "s", now - kFreshnessWindowMs),
                row("future", npm, "u", now + 5),
                row("nosource", std::nullopt, "x"),
                row("noident", npm, std::nullopt),
                row("blank", npm, " \t"),
                row("brew:gh", VersionSource::of(Kind::brew_api), "gh")};
  struct Case {
    const char* what;
    Keys keys;
    bool force;
    std::vector<std::string> expected;
  } cases[] = {
      {"every tool", std::nullopt, false, {"npm:a", "pnpm:a", "stale", "brew:gh"}},
      {"forced", std::nullopt, true, {"npm:a", "pnpm:a", "fresh", "stale", "future", "brew:gh"}},
      {"empty list", std::vector<std::string>{}, true, {}},
      {"listed keys", std::vector<std::string>{"brew:gh", "gone", "fresh"}, false, {"brew:gh"}},
  };
  // In the listed-keys case, the unknown key "gone" is ignored and the listed key "fresh" is still
  // skipped, because listing a key does not override freshness; only `force` does.
  for (const auto& c : cases) EXPECT_EQ(selected(build_check_groups(snap, c.keys, c.force, now)), c.expected) << c.what;

  auto groups = build_check_groups(snap, std::nullopt, false, now);
  // Tools whose source and identifier are equal share one entry, so a single lookup serves both
  // keys.
  EXPECT_EQ(groups.at(npm).at("a"), (std::vector<std::string>{"npm:a", "pnpm:a"})) << "one identifier, both tools";
}

// Entries already in `results` survive the merge, which gives a size of 4: "old" plus the three
// keys that got an answer. An identifier answered with nullopt stores an empty `LatestInfo`, while
// an identifier missing from the answer adds nothing.
TEST(CheckGroups, MergeCopiesAnswersToEveryKey) {
  std::map<std::string, LatestInfo> results{{"old", LatestInfo{"1"}}};
  IdentifierMap ids{{"a", {"npm:a", "pnpm:a"}}, {"gone", {"npm:gone"}}, {"failed", {"npm:failed"}}};
  LookupAnswer answer{{"a", LatestInfo{"2.0.0"}}, {"gone", std::nullopt}};
  merge_check_results(results, ids, answer);
  EXPECT_EQ(results.size(), 4u);
  EXPECT_EQ(results["npm:a"].latest, "2.0.0");
  EXPECT_EQ(results["pnpm:a"].latest, "2.0.0");
  EXPECT_EQ(results["npm:gone"], LatestInfo{}) << "not found: the all-absent answer";
  EXPECT_FALSE(results.count("npm:failed"));
}

class UpdateCheck : public ::testing::Test {
 protected:
  // The engine reads its projects file from the stub home. Subscribing here, before any run, means
  // every event a run publishes is queued for `events_seen`.
  UpdateCheck() {
    engine = Engine::create(env.home().root() / "data/projects.json", std::nullopt);
    events = engine->cli().cli_events.subscribe();
  }

  void add(const std::string& key, ToolSource source, std::optional<std::string> package,
           std::function<void(CliTool&)> edit = {}) {
    CliTool t;
    t.key = key;
    // The tool name is the text after the last colon, so "npm:@openai/codex:codex" gives "codex".
    t.name = key.substr(key.rfind(':') + 1);
    t.path = "/usr/bin/" + t.name;
    t.source = source;
    t.package = std::move(package);
    if (edit) edit(t);
    engine->cli().tools.with([&](ToolMap& m) { tools_insert(m, key, std::move(t)); });
  }
  CliTool tool(const std::string& key) {
    return engine->cli().tools.with([&](ToolMap& m) { return *tools_get(m, key); });
  }
  // Blocks until the whole check finishes on `rt`; the lambda returns true only so the awaitable
  // has a value for `run_on`.
  void run(std::shared_ptr<RegistrySettings> settings, Keys keys, bool force) {
    testing::run_on(rt, [](auto e, auto s, Keys k, bool f) -> boost::asio::awaitable<bool> {
      co_await check_updates(std::move(e), std::move(s), std::move(k), f);
      co_return true;
    }(engine, std::move(settings), std::move(keys), force));
  }
  // Drains the receiver without waiting, so a second call counts only events published after the
  // first.
  size_t events_seen() {
    size_t n = 0;
    while (events.try_recv().has_value()) ++n;
    return n;
  }
  std::filesystem::path cache() const { return env.home().root() / "data/cli-cache.json"; }

  // Members are destroyed in reverse order, so the engine and runtime go before `env` and its home
  // directory.
  RegistryEnv env;
  Runtime rt{2, 2};
  std::shared_ptr<Engine> engine;
  Broadcast<CliEvent>::Receiver events;
};

TEST_F(UpdateCheck, StoresEveryAnswerInOneCommit) {
  RegistryStub stub([](const StubRequest& r) {
    if (r.target == "/npm/@openai%2Fcodex")
      return StubReply{200, R"({"dist-tags":{"latest":"0.51.0"},"description":"Codex","time":{"0.51.0":"2025-11-01"}})"};
    if (r.target == "/npm/gone") return StubReply{404, "{}"};
    if (r.target == "/crates/ripgrep") return StubReply{200, R"({"crate":{"max_stable_version":"14.1.1","license":"MIT"}})"};
    if (r.target == "/brew/gh.json") return StubReply{200, R"({"versions":{"stable":"2.98.0"}})"};
    return StubReply{500, "{}"};
  });
  env.point_at(stub.url());
  add("npm:@openai/codex:codex", ToolSource::npm, "@openai/codex");
  add("pnpm:@openai/codex:codex", ToolSource::pnpm, "@openai/codex");
  // A 404 is an answer: it clears `latest` and `version_history` but still stamps the check time.
  add("npm:gone:gone", ToolSource::npm, "gone", [](CliTool& t) {
    t.latest = "1.0.0";
    t.version_history = std::vector<VersionPoint>{{"1.0.0", "2020"}};
  });
  // The 500 reply leaves this tool untouched. Its check time of 1 is far outside the window, which
  // is why the second run retries it.
  add("npm:broken:broken", ToolSource::npm, "broken", [](CliTool& t) {
    t.latest = "3.0.0";
    t.checked_at_ms = 1;
  });
  add("cargo:ripgrep:rg", ToolSource::cargo, "ripgrep", [](CliTool& t) { t.description = "kept"; });
  add("brew:gh:gh", ToolSource::homebrew, "gh");
  // Being marked as ignored does not exclude a tool from the lookup.
  engine->cli().user_entries.with([](UserEntryMap& m) { m["brew:gh:gh"].ignored = true; });

  run(registry_settings(), std::nullopt, false);

  for (const char* key : {"npm:@openai/codex:codex", "pnpm:@openai/codex:codex"}) {
    CliTool t = tool(key);
    EXPECT_EQ(t.latest, "0.51.0") << key;
    EXPECT_EQ(t.description, "Codex") << key;
    EXPECT_TRUE(t.checked_at_ms) << key;
  }
  auto t = stub.targets();
  EXPECT_EQ(std::count(t.begin(), t.end(), "/npm/@openai%2Fcodex"), 1) << "one request for the shared package";
  CliTool gone = tool("npm:gone:gone");
  EXPECT_FALSE(gone.latest);
  EXPECT_FALSE(gone.version_history);
  EXPECT_TRUE(gone.checked_at_ms) << "not found is an answer";
  CliTool broken = tool("npm:broken:broken");
  EXPECT_EQ(broken.latest, "3.0.0");
  EXPECT_EQ(broken.checked_at_ms, 1u) << "a failed lookup leaves the tool as it was";
  EXPECT_EQ(tool("cargo:ripgrep:rg").description, "kept");
  EXPECT_EQ(tool("cargo:ripgrep:rg").license, "MIT");
  EXPECT_EQ(tool("brew:gh:gh").latest, "2.98.0") << "ignored tools are still looked up";
  EXPECT_EQ(events_seen(), 1u);
  EXPECT_NE(testing::read_file(cache()).find("0.51.0"), std::string::npos);

  // Within the freshness window nothing is asked again, unless forced.
  size_t before = stub.requests().size();
  run(registry_settings(), std::nullopt, false);
  // Every other tool was stamped moments ago, so only the failed npm lookup is sent again, and
  // because it fails once more, no event is published.
  EXPECT_EQ(stub.requests().size(), before + 1) << "only the failed lookup is retried";
  EXPECT_EQ(events_seen(), 0u);
  // Forcing with one listed key bypasses freshness for that key alone, giving exactly one request.
  run(registry_settings(), std::vector<std::string>{"brew:gh:gh"}, true);
  EXPECT_EQ(stub.requests().size(), before + 2);
  EXPECT_EQ(stub.targets().back(), "/brew/gh.json");
  EXPECT_EQ(events_seen(), 1u);
}

TEST_F(UpdateCheck, NoAnswerStoresNothing) {
  RegistryStub stub([](const StubRequest&) { return StubReply{503, "{}"}; });
  env.point_at(stub.url());
  add("npm:a:a", ToolSource::npm, "a");
  add("brew:b:b", ToolSource::homebrew, "b");
  run(registry_settings(), std::nullopt, true);
  // Each tool gets one request. Because every reply is 503, nothing is stamped, no event is sent
  // and no cache file is written.
  EXPECT_EQ(stub.requests().size(), 2u);
  EXPECT_FALSE(tool("npm:a:a").checked_at_ms);
  EXPECT_EQ(events_seen(), 0u);
  EXPECT_FALSE(std::filesystem::exists(cache()));
  run(registry_settings(), std::vector<std::string>{}, true);
  EXPECT_EQ(stub.requests().size(), 2u) << "an empty key list checks nothing";
}

TEST_F(UpdateCheck, GroupsAndLookupsInFlightAreBounded) {
  RegistryStub stub([](const StubRequest& r) {
    StubReply reply{200, R"({"version":"1.0.0","tag_name":"v1.0.0","versions":{"stable":"1.0.0"},
                            "crate":{"newest_version":"1.0.0"}})"};
    // The longer delay for the other routes keeps those groups open while npm lookups overlap, so
    // the concurrency bounds below are really exercised.
    reply.delay = std::chrono::milliseconds(r.target.starts_with("/npm/") ? 150 : 400);
    return reply;
  });
  env.point_at(stub.url());
  for (int i = 0; i < 12; ++i) add("npm:p" + std::to_string(i) + ":p", ToolSource::npm, "p" + std::to_string(i));
  for (int i = 0; i < 8; ++i)
    add("bin:r" + std::to_string(i) + ":/x", ToolSource::standalone, std::nullopt,
        [i](CliTool& t) { t.repository = "https://github.com/o/r" + std::to_string(i); });
  run(registry_settings(), std::nullopt, true);

  // 20 requests: one for each of the 12 npm packages and one for each of the 8 repositories.
  EXPECT_EQ(stub.requests().size(), 20u);
  EXPECT_LE(stub.max_in_flight("npm"), kLookupsInFlight);
  EXPECT_GE(stub.max_in_flight("npm"), 2u) << "lookups of a group overlap";
  EXPECT_LE(stub.max_in_flight("gh"), kGroupsAtOnce) << "each repository is a group";
  // The total in flight can be at most the number of groups at once times the lookups each group
  // may run.
  EXPECT_LE(stub.max_in_flight_total(), kGroupsAtOnce * kLookupsInFlight);
  EXPECT_EQ(tool("npm:p11:p").latest, "1.0.0");
  EXPECT_EQ(tool("bin:r7:/x").latest, "1.0.0");
  EXPECT_EQ(events_seen(), 1u);
}

}  // namespace
}  // namespace zorvik
