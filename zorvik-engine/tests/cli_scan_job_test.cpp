// The scan job over a fixture machine: fake package managers and tools on a temporary
// login PATH, agent files and shell history in a temporary HOME.
#include "zorvik/cli/scan_job.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <sstream>
#include <thread>

#include "net_env.hpp"
#include "zorvik/cli/install_evidence.hpp"
#include "zorvik/engine.hpp"

namespace zorvik {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::NetEnv;
using testing::read_file;
using testing::write_file;
using testing::write_script;
using S = std::optional<std::string>;

// Each test gets fresh NetEnv folders with npm's global folder, ~/.local/bin and ~/.cargo/bin
// created. env_.shell is given a script printing the fixture's PATH line, and an engine whose
// project file lies in the temporary folder.
class ScanJob : public ::testing::Test {
 protected:
  ScanJob() {
    fs::create_directories(npm_root());
    fs::create_directories(local_bin());
    fs::create_directories(cargo_bin());
    ::unsetenv("CARGO_HOME");
    ::unsetenv("ZORVIK_SEED_DEMO");
    env_.shell("printf 'PATH=" + login_path() + "\\n'\n");
    engine_ = Engine::create(env_.home() / "data/projects.json", std::nullopt);
  }

  // The fixture's HOME is a subfolder; npm's prefix sits beside it, outside HOME.
  fs::path home() const { return env_.home() / "home"; }
  fs::path npm_root() const { return env_.home() / "npm/lib/node_modules"; }
  fs::path npm_bin() const { return env_.home() / "npm/bin"; }
  fs::path local_bin() const { return home() / ".local/bin"; }
  fs::path cargo_bin() const { return home() / ".cargo/bin"; }
  std::string login_path() const {
    // npm's bin comes first, then cargo's and ~/.local/bin, then the system folders.
    return npm_bin().string() + ":" + cargo_bin().string() + ":" + local_bin().string() + ":/usr/bin:/bin";
  }

  // A fake npm whose "root -g" names the fixture's global folder; `wait_for`, when given,
  // makes it log each run and wait until that file exists.
  void fake_npm(const std::string& wait_for = "") {
    // With wait_for, "npm root" appends one line to runs_log and polls every 0.05 s until that
    // file exists, so tests can count and hold npm runs.
    std::string wait = wait_for.empty() ? ""
                                        : "echo root >> '" + runs_log().string() + "'\nwhile [ ! -e '" + wait_for +
                                              "' ]; do sleep 0.05; done\n";
    // Only "root" and "--version" get an answer; any other first argument prints nothing.
    write_script(npm_bin() / "npm",
                 "case \"$1\" in root) " + wait + "echo '" + npm_root().string() + "';; --version) echo 10.2.0;; esac\n");
  }
  fs::path runs_log() const { return env_.home() / "npm-runs.log"; }

  // Lays out a global npm package: a manifest with name, version and a one-entry bin map, a
  // cli.js, and a link to it in npm's bin. cli.js prints "never", which no expectation accepts as
  // a version.
  void npm_package(const std::string& name, const std::string& version, const std::string& bin) {
    auto folder = npm_root() / name;
    write_file(folder / "package.json",
               R"({"name":")" + name + R"(","version":")" + version + R"(","bin":{")" + bin + R"(":"cli.js"}})");
    write_script(folder / "cli.js", "echo never\n");
    fs::create_symlink(folder / "cli.js", npm_bin() / bin);
  }

  // Nothing runs until the awaitable is spawned by wait().
  asio::awaitable<void> scan() { return engine_->scan_cli_tools(rt_.blocking_pool()); }
  // use_future plus get() blocks the test thread until the coroutine ends and rethrows anything it
  // threw.
  void wait(asio::awaitable<void> task) { asio::co_spawn(rt_.executor(), std::move(task), asio::use_future).get(); }

  NetEnv env_;
  Runtime rt_{2};
  // Declared last, so the engine is destroyed before the runtime and the temporary folders.
  std::shared_ptr<Engine> engine_;
};

// What the expectations compare of a scanned tool.
struct Row {
  ToolSource source;
  S package, version;
  std::optional<AgentConfidence> agent;
  std::optional<bool> login_state;
  std::optional<std::vector<std::string>> mcp_servers;
  AttributionKind attribution = AttributionKind::unknown;
  friend bool operator==(const Row&, const Row&) = default;
  // Used by gtest in failure messages; login_state and mcp_servers are not printed.
  friend std::ostream& operator<<(std::ostream& o, const Row& r) {
    return o << to_word(r.source) << "/" << r.package.value_or("-") << "/" << r.version.value_or("-") << "/"
             << (r.agent ? to_word(*r.agent) : "-") << "/" << to_word(r.attribution);
  }
};

std::map<std::string, Row> rows(const ToolMap& tools) {
  std::map<std::string, Row> out;
  for (const auto& [key, t] : tools)
    out[key] = Row{t.source, t.package, t.version, t.agent_confidence, t.login_state, t.mcp_servers, t.attribution.kind};
  return out;
}

TEST_F(ScanJob, FullScanOfAFixtureMachine) {
  // typescript is expected as inferred because ~/.bash_history holds its global install.
  // claude-code is expected as a known agent with login_state true and the two mcpServers names.
  fake_npm();
  npm_package("typescript", "5.4.0", "tsc");
  npm_package("@anthropic-ai/claude-code", "1.0.3", "claude");
  // cargo itself is no installed crate: the non-empty bin map of its folder leaves it out.
  write_script(cargo_bin() / "cargo", "case \"$1\" in install) printf 'ripgrep v14.1.0:\\n    rg\\n';; esac\n");
  write_script(cargo_bin() / "rg", "echo 'ripgrep 14.1.0'\n");
  write_script(local_bin() / "mytool", "case \"$1\" in --version) echo 'mytool 1.2.3';; esac\n");
  // quiet prints nothing, so its expected version stays empty.
  write_script(local_bin() / "quiet", "exit 0\n");
  write_file(home() / ".claude.json", R"({"mcpServers":{"fs":{},"git":{}}})");
  write_file(home() / ".claude/.credentials.json", "{}");
  write_file(home() / ".bash_history", "npm install -g typescript\n");

  // Subscribing before the scan makes sure its announcement is not missed.
  auto rx = engine_->cli().cli_events.subscribe();
  wait(scan());

  // Standalone keys carry the full path, while npm and cargo keys are built with an empty path.
  const std::string mytool_key = tool_key(ToolSource::standalone, std::nullopt, "mytool", (local_bin() / "mytool").string());
  const std::string quiet_key = tool_key(ToolSource::standalone, std::nullopt, "quiet", (local_bin() / "quiet").string());
  auto tools = engine_->cli().clone_tools();
  std::map<std::string, Row> expected{
      {tool_key(ToolSource::npm, "typescript", "tsc", ""),
       {ToolSource::npm, "typescript", "5.4.0", {}, {}, {}, AttributionKind::inferred}},
      {tool_key(ToolSource::npm, "@anthropic-ai/claude-code", "claude", ""),
       {ToolSource::npm, "@anthropic-ai/claude-code", "1.0.3", AgentConfidence::known, true,
        std::vector<std::string>{"fs", "git"}}},
      {tool_key(ToolSource::cargo, "ripgrep", "rg", ""), {ToolSource::cargo, "ripgrep", "14.1.0"}},
      {mytool_key, {ToolSource::standalone, {}, "1.2.3"}},
      {quiet_key, {ToolSource::standalone, {}, {}}},
  };
  EXPECT_EQ(rows(tools), expected);
  EXPECT_EQ(tools[mytool_key].file_size, fs::file_size(local_bin() / "mytool"));
  EXPECT_EQ(tools[mytool_key].code_signed, std::nullopt);  // a script is never given to codesign
  EXPECT_EQ(tools[mytool_key].version_history, std::vector<VersionPoint>{});

  // One announcement, and the catalog is on disk.
  ASSERT_TRUE(rx.try_recv().has_value());
  EXPECT_FALSE(rx.try_recv().has_value());
  EXPECT_TRUE(fs::exists(*engine_->cli().cache_path()));
  EXPECT_FALSE(engine_->cli().scanning.load());

  // The same machine scanned again changes nothing and announces nothing.
  wait(scan());
  EXPECT_FALSE(rx.try_recv().has_value());
  EXPECT_EQ(engine_->cli().clone_tools(), tools);
}

// The tools no package manager's answer can change are probed while npm answers; tools in
// npm's and cargo's folders, whose versions the answers give, are never run; early and
// later probes together stay within the limit of probes in flight.
TEST_F(ScanJob, ProbesBeginWhileTheToolsThatNeedNoAnswerWait) {
  const fs::path marker = env_.home() / "probed", ran = env_.home() / "ran.log", running = env_.home() / "running",
                 counts = env_.home() / "counts";
  fs::create_directories(running);
  // npm answers once a probe has run, or after 5 s, and says which.
  write_script(npm_bin() / "npm", "case \"$1\" in root) i=0; while [ ! -e '" + marker.string() +
                                      "' ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done\n"
                                      "  if [ -e '" + marker.string() + "' ]; then echo early; else echo late; fi >> '" +
                                      runs_log().string() + "'\n  echo '" + npm_root().string() + "';; esac\n");
  npm_package("typescript", "5.4.0", "tsc");
  // Replacing the packages' programs with loggers makes any run of tsc or rg show up in ran.log.
  write_script(npm_root() / "typescript/cli.js", "echo tsc >> '" + ran.string() + "'\n");
  write_script(cargo_bin() / "cargo", "case \"$1\" in install) printf 'ripgrep v14.1.0:\\n    rg\\n';; esac\n");
  write_script(cargo_bin() / "rg", "echo rg >> '" + ran.string() + "'\necho 'ripgrep 14.1.0'\n");
  // Probing first creates the marker, so an "early" log proves a probe ran before npm answered.
  write_script(local_bin() / "first", "touch '" + marker.string() + "'\necho 'first 1.0.0'\n");
  // Standalone tools beside the npm-like prefix "other" are probed only after npm's answer.
  const fs::path other_bin = env_.home() / "other/bin";
  // An npm-like lib/node_modules beside other/bin makes o0..o9 tools that must wait for npm's
  // answer.
  fs::create_directories(env_.home() / "other/lib/node_modules");
  // Each counting probe marks itself running, appends how many are running now, then holds for 0.1
  // s, so the largest count bounds probes in flight.
  auto counting = [&](const std::string& name) {
    return "touch '" + (running / name).string() + "'\nls '" + running.string() + "' | wc -l >> '" + counts.string() +
           "'\nsleep 0.1\nrm '" + (running / name).string() + "'\necho '" + name + " 2.0.0'\n";
  };
  for (int i = 0; i < 10; ++i) {
    write_script(local_bin() / ("l" + std::to_string(i)), counting("l" + std::to_string(i)));
    write_script(other_bin / ("o" + std::to_string(i)), counting("o" + std::to_string(i)));
  }
  env_.shell("printf 'PATH=" + login_path() + ":" + other_bin.string() + "\\n'\n");

  wait(scan());

  EXPECT_EQ(read_file(runs_log()), "early\n");
  EXPECT_FALSE(fs::exists(ran)) << read_file(ran);
  int most = 0, seen = 0;
  std::istringstream in(read_file(counts));
  for (int n; in >> n; ++seen) most = std::max(most, n);
  // 10 l and 10 o probes each ran exactly once: 20 counts.
  EXPECT_EQ(seen, 20);
  EXPECT_LE(most, static_cast<int>(kProbesInFlight));
  auto tools = engine_->cli().clone_tools();
  // 23 = tsc + rg + first + 10 l tools + 10 o tools.
  EXPECT_EQ(tools.size(), 23u);
  for (const auto& [key, t] : tools) {
    // tsc and rg get their versions from npm's and cargo's answers, since ran.log stays absent;
    // every other tool gets its version from the probe's output.
    const std::string expected = t.name == "tsc" ? "5.4.0" : t.name == "rg" ? "14.1.0" : t.name == "first" ? "1.0.0" : "2.0.0";
    EXPECT_EQ(t.version, expected) << key;
  }
}

// A version that holds a control character (an escape sequence, a NUL, a bell) is no
// version, wherever the scan read it; the program of such a package is not run to ask.
TEST_F(ScanJob, AVersionHoldingAControlCharacterIsNoVersionInEverySource) {
  const fs::path ran = env_.home() / "ran.log";
  // Every program logs its own path, so any run of one shows in ran.log.
  auto program = [&](const fs::path& p) { write_script(p, "echo \"$0\" >> '" + ran.string() + "'\necho 'x 9.9.9'\n"); };
  auto manifest = [](const std::string& name, const std::string& version) {
    return R"({"name":")" + name + R"(","version":")" + version + R"(","bin":{")" + name + R"(":"cli.js"}})";
  };
  auto linked = [&](const std::string& name, const fs::path& target) {
    program(target);
    fs::create_symlink(target, local_bin() / name);
  };
  // Kept raw so the JSON escapes reach package.json and are decoded by the reader.
  const std::string json_version = R"(1.0.0\u001b[31m\u0000\u0007)";  // as package.json writes it

  fake_npm();
  npm_package("evil-npm", json_version, "evil-npm");
  program(npm_root() / "evil-npm/cli.js");
  // The npx cache: a package run once with npx.
  const fs::path npx = home() / ".npm/_npx/0a1b2c";
  write_file(npx / "package.json", R"({"dependencies":{"evilpkg":"^1.0.0"}})");
  write_file(npx / "node_modules/evilpkg/package.json", manifest("evilpkg", json_version));
  program(npx / "node_modules/.bin/evilpkg");
  // pnpm and Homebrew name the version in the path of the link's target.
  linked("evil-pnpm", home() / ".local/share/pnpm/.pnpm/evil-pnpm@1.0.0\x1b[31m/node_modules/evil-pnpm/cli.js");
  linked("evil-brew", env_.home() / "opt/homebrew/Cellar/evil-brew/2.0\a/bin/evil-brew");
  const fs::path bun = home() / ".bun/install/global/node_modules/evil-bun";
  write_file(bun / "package.json", manifest("evil-bun", json_version));
  linked("evil-bun", bun / "cli.js");
  const fs::path venv = home() / ".local/pipx/venvs/evil-pipx";
  write_file(venv / "pipx_metadata.json",
             R"({"main_package":{"package":"evil-pipx","package_version":"24.1.0\u009b"}})");
  linked("evil-pipx", venv / "bin/evil-pipx");
  write_script(cargo_bin() / "cargo", "case \"$1\" in install) printf 'evil-crate v1.0.0\\000\\007:\\n    evil-crate\\n';; esac\n");
  program(cargo_bin() / "evil-crate");
  const fs::path go_bin = home() / "go/bin", go_tool = env_.home() / "go-tool";
  program(go_bin / "evil-go");
  // The fake go answers "version" with a tab-separated module line whose version is followed by an
  // escape sequence.
  write_script(go_tool / "go", "case \"$1\" in version) printf '\\tmod\\texample.com/evil-go\\tv3.1.0\\033[2J\\th1:x\\n';; esac\n");
  // PATH gains go's bin folder and the folder holding the fake go.
  env_.shell("printf 'PATH=" + login_path() + ":" + go_bin.string() + ":" + go_tool.string() + "\\n'\n");

  wait(scan());

  struct Case {
    std::string name;
    ToolSource source;
    S package;
  };
  // Each source must still be recognized with its package; only the version is dropped.
  const std::vector<Case> cases{
      {"evil-npm", ToolSource::npm, "evil-npm"},          {"evilpkg", ToolSource::npx, "evilpkg"},
      {"evil-pnpm", ToolSource::pnpm, "evil-pnpm"},       {"evil-brew", ToolSource::homebrew, "evil-brew"},
      {"evil-bun", ToolSource::bun, "evil-bun"},          {"evil-pipx", ToolSource::pipx, "evil-pipx"},
      {"evil-crate", ToolSource::cargo, "evil-crate"},    {"evil-go", ToolSource::go, "example.com/evil-go"},
  };
  auto tools = engine_->cli().clone_tools();
  for (const auto& c : cases) {
    // Looked up by name, since keys differ from source to source.
    auto it = std::find_if(tools.begin(), tools.end(), [&](const auto& kv) { return kv.second.name == c.name; });
    ASSERT_NE(it, tools.end()) << c.name;
    EXPECT_EQ(it->second.source, c.source) << c.name;
    EXPECT_EQ(it->second.package, c.package) << c.name;
    EXPECT_EQ(it->second.version, std::nullopt) << c.name;
  }
  EXPECT_FALSE(fs::exists(ran)) << read_file(ran);
}

TEST_F(ScanJob, CallsDuringAScanGiveExactlyOneMore) {
  const fs::path release = env_.home() / "release";
  fake_npm(release.string());
  auto lines = [&] {
    std::string log = read_file(runs_log());
    return std::count(log.begin(), log.end(), '\n');
  };

  auto first = asio::co_spawn(rt_.executor(), scan(), asio::use_future);
  // Polls up to 3000 × 10 ms = 30 s until the first npm run is logged, so the scan is known to be
  // held.
  for (int i = 0; i < 3000 && lines() < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(lines(), 1);
  EXPECT_TRUE(engine_->cli().scanning.load());
  // While scanning, each call returns at once; only the pending rescan is noted.
  for (int i = 0; i < 3; ++i) wait(scan());  // each returns at once
  EXPECT_EQ(lines(), 1);

  write_file(release, "");
  // Three calls during the scan produce exactly one extra scan, so npm runs twice in all.
  first.get();  // the first call ends after its one extra scan
  EXPECT_EQ(lines(), 2);
  EXPECT_FALSE(engine_->cli().scanning.load());
  EXPECT_FALSE(engine_->cli().rescan_pending.load());

  // With no scan running, a call scans at once and returns after it: a third npm run.
  wait(scan());  // a call after the scan ended starts a new one at once
  EXPECT_EQ(lines(), 3);
}

TEST_F(ScanJob, KnownSignaturesSkipUnchangedExecutables) {
  // Index 1 (size changed) and 2 (no size) are expected candidates. Index 0 matches its known
  // size, and 3 to 6 have a package, npm source, a code_signed value already set or an empty path.
  std::vector<ScanEntry> entries{
      {.name = "same", .path = "/b/same", .source = ToolSource::standalone, .file_size = 10},
      {.name = "grown", .path = "/b/grown", .source = ToolSource::standalone, .file_size = 11},
      {.name = "nosize", .path = "/b/nosize", .source = ToolSource::unknown},
      {.name = "pkg", .path = "/b/pkg", .source = ToolSource::standalone, .package = "p"},
      {.name = "npm", .path = "/b/npm", .source = ToolSource::npm},
      {.name = "known", .path = "/b/known", .source = ToolSource::standalone, .code_signed = false},
      {.name = "nopath", .path = "", .source = ToolSource::standalone},
  };
  ToolMap catalog;
  // Catalog tool under the key a standalone scan entry gets, recorded as signed with the given
  // size.
  auto signed_tool = [&](const ScanEntry& e, uint64_t size) {
    CliTool t{.key = tool_key(e.source, std::nullopt, e.name, e.path), .name = e.name, .path = e.path};
    t.file_size = size;
    t.code_signed = true;
    catalog[t.key] = t;
  };
  signed_tool(entries[0], 10);
  signed_tool(entries[1], 10);
  catalog["bin:unsigned:/b"] = CliTool{.key = "bin:unsigned:/b", .file_size = 10};  // no code_signed: not known
  // Only catalog tools with code_signed set are known, so the unsigned one is left out.
  auto known = known_signatures(catalog);
  EXPECT_EQ(known.size(), 2u);
  EXPECT_EQ(codesign_candidates(entries, known),
            (std::vector<std::pair<size_t, std::string>>{{1, "/b/grown"}, {2, "/b/nosize"}}));
}

TEST_F(ScanJob, RefreshStoresOnlyAChangedVersion) {
  // The tool prints "t" followed by the contents of v, so editing v changes its version without
  // rewriting the script.
  auto tool = write_script(local_bin() / "t", "echo \"t $(cat '" + (env_.home() / "v").string() + "')\"\n");
  write_file(env_.home() / "v", "1.0.0");
  auto& cli = engine_->cli();
  // Each lock() guard lives only to the end of its statement, so the two inserts lock separately.
  tools_insert(*cli.tools.lock(), "bin:t:x", CliTool{.key = "bin:t:x", .name = "t", .path = tool.string(), .version = "1.0.0"});
  tools_insert(*cli.tools.lock(), "bin:nopath:x", CliTool{.key = "bin:nopath:x", .name = "nopath"});
  auto rx = cli.cli_events.subscribe();

  // An unchanged version, a tool without a path and an absent key all leave no event and no cache
  // file.
  wait(refresh_tool_version(cli, "bin:t:x", login_path()));  // unchanged
  wait(refresh_tool_version(cli, "bin:nopath:x", login_path()));
  wait(refresh_tool_version(cli, "absent", login_path()));
  EXPECT_FALSE(rx.try_recv().has_value());
  EXPECT_FALSE(fs::exists(*cli.cache_path()));

  write_file(env_.home() / "v", "1.1.0");
  // Only a changed version is stored, announced and written to the cache.
  wait(refresh_tool_version(cli, "bin:t:x", login_path()));
  EXPECT_EQ(cli.clone_tools()["bin:t:x"].version, S("1.1.0"));
  EXPECT_TRUE(rx.try_recv().has_value());
  EXPECT_TRUE(fs::exists(*cli.cache_path()));
}

}  // namespace
}  // namespace zorvik
