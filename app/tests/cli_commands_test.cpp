// The tool-inventory commands through the dispatcher, without a window: the real engine in
// a temporary home, fake package managers as scripts on a temporary login PATH, and a
// loopback registry for the update check.
#include "commands/cli_commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app_fixture.hpp"
#include "commands/own_task.hpp"
#include "http_test_server.hpp"
#include "net_env.hpp"
#include "zorvik/json_read.hpp"

namespace zorvik_app {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::AppFixture;
using zorvik::testing::read_file;
using zorvik::testing::write_file;
using zorvik::testing::write_script;
using namespace std::chrono_literals;

using testing::text;

// Arguments as the window's bridge reads them: a repeated member stays visible.
json parsed(const std::string& args) {
  // Uses the engine's own reader rather than json::parse so that repeated members survive into the
  // arguments, which the duplicate-field rejections need; a parse failure is reported and yields a
  // null value.
  auto doc = zorvik::json_read::parse_json_document(args);
  EXPECT_TRUE(doc) << args;
  return doc ? *doc : json();
}

class CliCommands : public AppFixture {
 protected:
  CliCommands() {
    // The fake managers live in pm(), and the npm prefix gets the bin and lib/node_modules layout
    // of a global install.
    fs::create_directories(pm());
    fs::create_directories(npm_prefix() / "bin");
    fs::create_directories(npm_prefix() / "lib/node_modules");
    // The script handed to net_.shell prints a PATH with the fake managers and the npm bin folder
    // ahead of /usr/bin and /bin.
    net_.shell("printf 'PATH=" + pm().string() + ":" + (npm_prefix() / "bin").string() + ":/usr/bin:/bin\\n'\n");
  }

  // The engine's tool-inventory state, which the tests read and change directly.
  zorvik::CliState& cli() { return engine->cli(); }
  fs::path pm() const { return home.root() / "pm"; }
  fs::path npm_prefix() const { return home.root() / "npm-prefix"; }
  // Each fake program appends its arguments to its own log, and runs() returns that log, so an
  // empty string means the program never ran.
  fs::path log(const std::string& program) const { return home.root() / ("log-" + program); }
  std::string runs(const std::string& program) const { return read_file(log(program)); }

  // A fake package manager: records "$*", runs `extra`, waits while a file named after its
  // last argument is in the "hold" folder, and prints a line. `npm root -g` names the fake
  // global folder.
  void fake(const std::string& program, const std::string& extra = "") {
    // The hold folder keeps a fake run open: the script loops while a file named after its last
    // argument exists there, so hold() before the run and release() after it bracket the run.
    const std::string hold = (home.root() / "hold").string();
    // The arguments are logged first, so even `npm root -g`, which answers at once with the fake
    // global folder, shows up in the log.
    write_script(pm() / program, "echo \"$*\" >> '" + log(program).string() + "'\n" +
                                     "[ \"$1\" = root ] && { echo '" + (npm_prefix() / "lib/node_modules").string() +
                                     "'; exit 0; }\n" + extra +
                                     "for last; do :; done\n"
                                     "while [ -e '" + hold + "/'\"$last\" ]; do sleep 0.05; done\n"
                                     "echo \"" + program + " done $*\"\n");
  }
  void hold(const std::string& arg) { write_file(home.root() / "hold" / arg, ""); }
  void release(const std::string& arg) { fs::remove(home.root() / "hold" / arg); }

  // A global npm package with one program, as the scan finds it.
  void npm_global(const std::string& package, const std::string& program, const std::string& version) {
    // Writes the package's package.json under the global folder and a program in the prefix's bin
    // that prints the version; calling it again with a new version is how a test makes an update
    // visible.
    write_file(npm_prefix() / "lib/node_modules" / package / "package.json",
               json{{"name", package}, {"version", version}, {"bin", {{program, "cli.js"}}}}.dump());
    write_script(npm_prefix() / "bin" / program, "echo " + version + "\n");
  }

  void add(zorvik::CliTool tool) {
    // The key is copied out before the call because the tool is moved into tools_insert in the
    // same expression, and the order in which arguments are evaluated is unspecified.
    std::string key = tool.key;
    zorvik::tools_insert(*cli().tools.lock(), key, std::move(tool));
  }
  static zorvik::CliTool tool(std::string key, zorvik::ToolSource source, std::optional<std::string> package = {},
                              std::string path = "") {
    zorvik::CliTool t;
    // The name starts out equal to the key, which is why snapshot rows show names such as npm:c:c.
    t.key = key;
    t.name = std::move(key);
    t.path = std::move(path);
    t.source = source;
    t.package = std::move(package);
    return t;
  }

  // Starts an invoke and hands back its future answer.
  std::future<InvokeReply> start(const std::string& command, json args) {
    // The promise is shared into the reply callback so it lives on while the invoke runs, and the
    // caller can check that the reply has not come yet.
    auto answer = std::make_shared<std::promise<InvokeReply>>();
    auto got = answer->get_future();
    EXPECT_TRUE(invoke_dispatch(app, command, std::move(args), [answer](InvokeReply r) { answer->set_value(r); }));
    return got;
  }

  static bool eventually(const std::function<bool()>& pred) { return zorvik::testing::eventually(pred, 60s); }

  // The value of the cli_snapshot reply, without its ok flag.
  json snapshot() { return call("cli_snapshot").value; }

  zorvik::testing::NetEnv net_;
};

// --- the snapshot --------------------------------------------------------------------

TEST_F(CliCommands, SnapshotOfAnEmptyCatalog) {
  // Even an empty catalog answers with every member, seq 0 and scanning false.
  EXPECT_EQ(text(call("cli_snapshot")), R"(ok {"tools":[],"seq":0,"scanning":false,"running_actions":{},"project_tools":[]})");
  cli().seq = 12;
  cli().scanning = true;
  // An array is accepted as arguments too, and seq and scanning are read live from the engine
  // state.
  EXPECT_EQ(text(call("cli_snapshot", json::array())),
            R"(ok {"tools":[],"seq":12,"scanning":true,"running_actions":{},"project_tools":[]})");
  // scanning is set back so the state is not left as if a scan were under way.
  cli().scanning = false;
}

TEST_F(CliCommands, SnapshotBytesOfAFixtureCatalog) {
  using zorvik::ToolSource;
  // Every member of a tool set, with a user entry over it.
  auto full = tool("npm:full-pkg:full", ToolSource::npm, "full-pkg", "/opt/full/bin/full");
  // The full tool fills every member, so the expected text pins each member's name, order and
  // encoding.
  full.name = "full";
  full.bins = std::vector<std::string>{"full", "fullctl"};
  full.version = "1.0.0";
  full.latest = "1.2.0";
  full.checked_at_ms = 1700000000000;
  full.repository = "https://github.com/o/full";
  full.install_cmd = "npm i -g full-pkg";
  full.installed_at_ms = 1600000000000;
  full.cask = true;
  full.agent_confidence = zorvik::AgentConfidence::known;
  full.file_size = 4096;
  full.code_signed = false;
  full.login_state = true;
  full.mcp_servers = std::vector<std::string>{"fs"};
  // The description mixes a quote, a newline, a control byte and non-ASCII letters; the expected
  // text escapes the first three and passes the letters through as they are.
  full.description = "Full \"tool\"\n\x01 ünï";
  full.license = "MIT";
  full.version_history = std::vector<zorvik::VersionPoint>{{"1.2.0", "2024-01-02T00:00:00Z"}};
  // A used_by entry without an id serialises as its name string alone, as "Loose" does in the
  // expected text.
  full.used_by = std::vector<zorvik::UsedByProject>{{"p1", "One"}, {std::nullopt, "Loose"}};
  full.cli_missing = true;
  full.attribution = {zorvik::AttributionKind::agent, "claude", "history", 1650000000000};
  add(full);
  cli().user_entries.with([](zorvik::UserEntryMap& m) {
    // The user's repo_url overrides the tool's own repository in the row: version_source and
    // source_ident name the fork, while the tool object keeps its original repository.
    m["npm:full-pkg:full"] = zorvik::CliUserEntry{.note = "n",
                                                  .pinned = true,
                                                  .check_cmd = "full --latest",
                                                  .update_cmd = "full upgrade",
                                                  .repo_url = "https://github.com/o/full-fork",
                                                  .kind = zorvik::ToolKind::tool};
  });
  // Nothing known: no version, no source, no entry.
  add(tool("standalone:bare:/home/u/bin", ToolSource::standalone, std::nullopt, "/home/u/bin/bare"));
  // A checkable tool without latest, with an action running.
  auto c = tool("npm:c:c", ToolSource::npm, "c", "/usr/local/bin/c");
  // c has a version but no latest, so its row is not_checked and still checkable through the npm
  // registry.
  c.version = "2.0.0";
  c.agent_confidence = zorvik::AgentConfidence::sniffed;
  add(c);
  // A running action shows in running_actions under the tool's key and not inside its row.
  cli().running_actions.with([](zorvik::RunningActions& m) { m["npm:c:c"] = zorvik::ActionKind::update; });
  cli().project_tools.with([](std::vector<zorvik::ProjectTools>& v) {
    v = {{"p1", "One", {{"npm:full-pkg:full", "full"}, {"npm:c:c", "c"}}}, {"p2", "Two", {}}};
  });
  cli().seq = 41;

  // Rows come out with the pinned tool first, then npm:c:c before standalone:bare. Absent optional
  // members are left out, and a tool with nothing known gets a null status and checkable false.
  const std::string expected =
      R"({"tools":[)"
      R"({"tool":{"key":"npm:full-pkg:full","name":"full","path":"/opt/full/bin/full","source":"npm","package":"full-pkg",)"
      R"("bins":["full","fullctl"],"version":"1.0.0","latest":"1.2.0","checked_at_ms":1700000000000,)"
      R"("repository":"https://github.com/o/full","install_cmd":"npm i -g full-pkg","installed_at_ms":1600000000000,)"
      R"("cask":true,"file_size":4096,"code_signed":false,"login_state":true,"mcp_servers":["fs"],)"
      R"("description":"Full \"tool\"\n\u0001 ünï","license":"MIT",)"
      R"("version_history":[{"version":"1.2.0","iso_time":"2024-01-02T00:00:00Z"}],)"
      R"("used_by":[{"id":"p1","name":"One"},"Loose"],"cli_missing":true,)"
      R"("attribution":{"kind":"agent","agent":"claude","evidence":"history","at_ms":1650000000000}},)"
      R"("status":"update_available","checkable":true,"version_source":{"GitRepo":{"host":"git_hub","repo":"o/full-fork"}},)"
      R"("source_ident":"o/full-fork","repo_url":"https://github.com/o/full-fork","note":"n","pinned":true,)"
      R"("check_cmd":"full --latest","update_cmd":"full upgrade","kind":"tool"},)"
      R"({"tool":{"key":"npm:c:c","name":"npm:c:c","path":"/usr/local/bin/c","source":"npm","package":"c","version":"2.0.0",)"
      R"("agent_confidence":"sniffed","attribution":{"kind":"unknown"}},)"
      R"("status":"not_checked","checkable":true,"version_source":"NpmRegistry","source_ident":"c","pinned":false},)"
      R"({"tool":{"key":"standalone:bare:/home/u/bin","name":"standalone:bare:/home/u/bin","path":"/home/u/bin/bare",)"
      R"("source":"standalone","version":null,"attribution":{"kind":"unknown"}},"status":null,"checkable":false,"pinned":false}],)"
      R"("seq":41,"scanning":false,"running_actions":{"npm:c:c":"update"},)"
      R"("project_tools":[{"project_id":"p1","project_name":"One","tools":[["npm:full-pkg:full","full"],["npm:c:c","c"]]},)"
      R"({"project_id":"p2","project_name":"Two","tools":[]}]})";
  auto reply = call("cli_snapshot");
  ASSERT_TRUE(reply.ok);
  // Compared as dumped text, so member order and escaping count, not just equal values.
  EXPECT_EQ(reply.value.dump(), expected);
  EXPECT_EQ(cli().seq.load(), 41u) << "reading changes nothing";
}

// --- the user's overrides --------------------------------------------------------------

TEST_F(CliCommands, EveryPatchMemberAndClearFlag) {
  // A known tool, so every patch in the table is accepted.
  add(tool("t", zorvik::ToolSource::npm, "t"));
  struct Case {
    const char* before;  // the entry before, "" for none
    const char* patch;
    const char* after;   // the entry afterwards
  };
  // The table shows these rules. A null member leaves the field alone, and a blank string, even
  // one of non-ASCII spaces only, removes the field. A non-blank string is kept with its spaces,
  // and false removes pinned or ignored. A clear flag wins over a value given with it, and unknown
  // members are dropped, also inside the ai attribution.
  const Case cases[] = {
      {"", R"({})", R"({})"},
      {R"({"note":"old"})", R"({"note":null,"pinned":null,"kind":null,"attribution":null})", R"({"note":"old"})"},
      {"", R"({"note":"  word  "})", R"({"note":"  word  "})"},
      {R"({"note":"old"})", R"({"note":"   "})", R"({})"},
      {R"({"note":"old"})", R"({"note":""})", R"({})"},
      {R"({"note":"old"})", "{\"note\":\"\\u3000\\u00a0\\t\\n\"}", R"({})"},
      {"", R"({"attribution":"mine"})", R"({"attribution":"mine"})"},
      {"", R"({"attribution":{"mine":null}})", R"({"attribution":"mine"})"},
      {"", R"({"attribution":{"ai":{}}})", R"({"attribution":{"ai":{}}})"},
      {"", R"({"attribution":{"ai":{"agent":null}}})", R"({"attribution":{"ai":{}}})"},
      {"", R"({"attribution":{"ai":{"agent":"Claude","extra":1}}})", R"({"attribution":{"ai":{"agent":"Claude"}}})"},
      {"", R"({"attribution":{"ai":{"agent":""}}})", R"({"attribution":{"ai":{"agent":""}}})"},
      {R"({"attribution":"mine"})", R"({"attribution":{"ai":{"agent":"x"}},"clear_attribution":true})", R"({})"},
      {R"({"attribution":"mine"})", R"({"clear_attribution":false})", R"({"attribution":"mine"})"},
      {R"({"attribution":"mine"})", R"({"clear_attribution":true})", R"({})"},
      {"", R"({"check_cmd":" t --latest "})", R"({"check_cmd":" t --latest "})"},
      {R"({"check_cmd":"c"})", R"({"check_cmd":" "})", R"({})"},
      {"", R"({"update_cmd":"t upgrade"})", R"({"update_cmd":"t upgrade"})"},
      {R"({"update_cmd":"u"})", R"({"update_cmd":""})", R"({})"},
      {"", R"({"repo_url":"https://github.com/o/t"})", R"({"repo_url":"https://github.com/o/t"})"},
      {R"({"repo_url":"https://github.com/o/t"})", R"({"repo_url":"  "})", R"({})"},
      {"", R"({"kind":"agent"})", R"({"kind":"agent"})"},
      {"", R"({"kind":{"tool":null}})", R"({"kind":"tool"})"},
      {R"({"kind":"tool"})", R"({"kind":"agent","clear_kind":true})", R"({})"},
      {R"({"kind":"tool"})", R"({"clear_kind":false})", R"({"kind":"tool"})"},
      {"", R"({"ignored":true})", R"({"ignored":true})"},
      {R"({"ignored":true})", R"({"ignored":false})", R"({})"},
      {"", R"({"pinned":true})", R"({"pinned":true})"},
      {R"({"pinned":true,"note":"n"})", R"({"pinned":false})", R"({"note":"n"})"},
      {R"({"note":"n"})", R"({"color":"red","note2":"x"})", R"({"note":"n"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    cli().user_entries.with([&](zorvik::UserEntryMap& m) {
      // Each case starts from its own before state, so no case leaks into the next.
      m.clear();
      if (*c.before) m["t"] = *zorvik::user_entry_from_json(json::parse(c.before));
    });
    uint64_t seq = cli().seq;
    EXPECT_EQ(text(call("cli_set_user", parsed(std::string(R"({"key":"t","patch":)") + c.patch + "}"))), "ok null");
    auto entries = cli().user_entries.copy();
    ASSERT_TRUE(entries.contains("t"));
    // Compared as text, so the entry must serialise to exactly the expected members and nothing
    // else.
    EXPECT_EQ(zorvik::to_json(entries.at("t")).dump(), c.after);
    EXPECT_EQ(cli().seq.load(), seq + 1) << "every accepted call counts one change";
    // The file holds what memory holds.
    auto saved = json::parse(read_file(*cli().user_path()));
    EXPECT_EQ(saved["entries"]["t"], json::parse(c.after)) << saved.dump();
  }
}

TEST_F(CliCommands, PatchRejectionsChangeNothing) {
  add(tool("t", zorvik::ToolSource::npm, "t"));
  // Rejection texts follow one form: the argument name, the command, then what the patch reader
  // found.
  const std::string prefix = "invalid args `patch` for command `cli_set_user`: ";
  struct Case {
    std::string args;
    std::string rejection;
  };
  // Besides type errors, a repeated member anywhere in the patch, even an unknown one, is refused,
  // which is why parsed keeps duplicates.
  const Case cases[] = {
      // The positional array form is not accepted.
      {R"({"key":"t","patch":[null,null,null,null,null,null,null,null,null,true]})",
       prefix + "invalid type: sequence, expected struct CliUserPatch"},
      {R"({"key":"t","patch":null})", prefix + "invalid type: null, expected struct CliUserPatch"},
      {R"({"key":"t","patch":"pinned"})", prefix + "invalid type: string \"pinned\", expected struct CliUserPatch"},
      {R"({"key":"t"})", "command cli_set_user missing required key patch"},
      {R"({"patch":{}})", "command cli_set_user missing required key key"},
      {R"({"key":7,"patch":{}})", "invalid args `key` for command `cli_set_user`: invalid type: integer `7`, expected a string"},
      {R"({"key":"t","patch":{"note":5}})", prefix + "invalid type: integer `5`, expected a string"},
      {R"({"key":"t","patch":{"repo_url":["x"]}})", prefix + "invalid type: sequence, expected a string"},
      {R"({"key":"t","patch":{"pinned":"yes"}})", prefix + "invalid type: string \"yes\", expected a boolean"},
      {R"({"key":"t","patch":{"clear_kind":1}})", prefix + "invalid type: integer `1`, expected a boolean"},
      {R"({"key":"t","patch":{"attribution":"ai"}})", prefix + "invalid type: unit variant, expected struct variant"},
      {R"({"key":"t","patch":{"attribution":"robot"}})", prefix + "unknown variant `robot`, expected `mine` or `ai`"},
      {R"({"key":"t","patch":{"attribution":{"robot":{}}}})", prefix + "unknown variant `robot`, expected `mine` or `ai`"},
      {R"({"key":"t","patch":{"attribution":{"ai":"x"}}})",
       prefix + "invalid type: string \"x\", expected struct variant UserAttribution::ai"},
      {R"({"key":"t","patch":{"attribution":{"ai":{},"mine":null}}})", prefix + "invalid type: map, expected map with a single key"},
      {R"({"key":"t","patch":{"attribution":{"mine":1}}})", prefix + "invalid type: integer `1`, expected unit variant"},
      {R"({"key":"t","patch":{"attribution":{"ai":{"agent":3}}}})", prefix + "invalid type: integer `3`, expected a string"},
      {R"({"key":"t","patch":{"attribution":5}})", prefix + "invalid type: integer `5`, expected enum UserAttribution"},
      {R"({"key":"t","patch":{"kind":"robot"}})", prefix + "unknown variant `robot`, expected `agent` or `tool`"},
      {R"({"key":"t","patch":{"kind":{"agent":true}}})", prefix + "invalid type: boolean `true`, expected unit variant"},
      {R"({"key":"t","patch":{"note":"a","note":"b"}})", prefix + "duplicate field `note`"},
      {R"({"key":"t","patch":{"pinned":true,"x":1,"x":2}})", prefix + "duplicate field `x`"},
      {R"({"key":"t","patch":{"attribution":{"ai":{"agent":"a","agent":"b"}}}})", prefix + "duplicate field `agent`"},
      {R"({"key":"t","patch":{"kind":{"tool":null,"tool":null}}})", prefix + "duplicate field `tool`"},
  };
  for (const auto& c : cases) {
    // Each rejection is a whole error text as a JSON string, not a code object.
    EXPECT_EQ(text(call("cli_set_user", parsed(c.args))), "err " + json(c.rejection).dump()) << c.args;
  }
  // After all the rejections nothing was stored, counted or written to disk.
  EXPECT_TRUE(cli().user_entries.copy().empty());
  EXPECT_EQ(cli().seq.load(), 0u);
  EXPECT_FALSE(fs::exists(*cli().user_path()));
}

TEST_F(CliCommands, UnknownKeysAndPinnedRowsFirst) {
  add(tool("a", zorvik::ToolSource::standalone));
  add(tool("z", zorvik::ToolSource::standalone));
  // For an unknown key, a patch with a note, or even with clear_kind false, is refused with
  // tool_not_found and changes nothing.
  EXPECT_EQ(text(call("cli_set_user", {{"key", "ghost"}, {"patch", {{"note", "x"}}}})),
            R"(err {"code":"tool_not_found","detail":""})");
  EXPECT_EQ(text(call("cli_set_user", {{"key", "ghost"}, {"patch", {{"clear_kind", false}}}})),
            R"(err {"code":"tool_not_found","detail":""})");
  EXPECT_TRUE(cli().user_entries.copy().empty());
  EXPECT_EQ(cli().seq.load(), 0u);

  // An empty patch is accepted for any key and leaves a default entry there.
  EXPECT_EQ(text(call("cli_set_user", {{"key", "ghost"}, {"patch", {{"note", nullptr}, {"pinned", nullptr}}}})), "ok null");
  // The stored entry serialises as an empty object, and the accepted call still counts one change.
  EXPECT_EQ(zorvik::to_json(cli().user_entries.copy().at("ghost")).dump(), "{}");
  EXPECT_EQ(cli().seq.load(), 1u);

  // Pinning a tool without an entry creates one; the row moves to the front.
  auto rx = cli().cli_events.subscribe();
  // Before pinning, a sorts ahead of z.
  EXPECT_EQ(snapshot()["tools"][0]["tool"]["key"], "a");
  EXPECT_EQ(text(call("cli_set_user", {{"key", "z"}, {"patch", {{"pinned", true}}}})), "ok null");
  // The pin publishes an event carrying the new seq, 2 after the ghost patch's 1; try_recv does
  // not wait, so the event must already be there when the call answers.
  auto event = rx.try_recv();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event.value->seq, 2u);
  auto rows = snapshot()["tools"];
  EXPECT_EQ(rows[0]["tool"]["key"], "z");
  EXPECT_EQ(rows[0]["pinned"], true);
  EXPECT_EQ(rows[1]["pinned"], false);
  EXPECT_EQ(json::parse(read_file(*cli().user_path()))["entries"]["z"], json::parse(R"({"pinned":true})"));
}

TEST_F(CliCommands, RepositoryChangeClearsLatest) {
  const std::string own = "https://github.com/o/t";
  struct Case {
    const char* what;
    std::optional<std::string> repository;  // the tool's own
    std::optional<std::string> entry_repo;  // the user's before
    json patch;
    bool cleared;
  };
  // The effective repository is the user's repo_url if set, else the tool's own, and latest is
  // cleared only when that changes. The comparison is on exact text, so a trailing slash counts as
  // a change, and a patch without repo_url clears nothing.
  const Case cases[] = {
      {"same as the tool's own", own, std::nullopt, {{"repo_url", own}}, false},
      {"another address", own, std::nullopt, {{"repo_url", "https://github.com/o/fork"}}, true},
      {"the user's removed, the tool's differs", own, "https://github.com/o/fork", {{"repo_url", ""}}, true},
      {"the user's removed, the tool's is the same", own, own, {{"repo_url", " "}}, false},
      {"the same again", std::nullopt, "https://x.org/a/b", {{"repo_url", "https://x.org/a/b"}}, false},
      {"blank on nothing", std::nullopt, std::nullopt, {{"repo_url", "  "}}, false},
      {"a first address without own", std::nullopt, std::nullopt, {{"repo_url", "https://x.org/a/b"}}, true},
      {"differs by a trailing slash", own, std::nullopt, {{"repo_url", own + "/"}}, true},
      {"not given", own, "https://github.com/o/fork", {{"note", "n"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case adds t again with a latest and a check time, so a cleared pair shows the earlier
    // check result was dropped.
    auto t = tool("t", zorvik::ToolSource::standalone, std::nullopt, "/opt/t");
    t.repository = c.repository;
    t.version = "1.0.0";
    t.latest = "1.1.0";
    t.checked_at_ms = 5;
    add(t);
    cli().user_entries.with([&](zorvik::UserEntryMap& m) {
      m.clear();
      if (c.entry_repo) m["t"].repo_url = c.entry_repo;
    });
    ASSERT_EQ(text(call("cli_set_user", {{"key", "t"}, {"patch", c.patch}})), "ok null");
    auto now = cli().clone_tools().at("t");
    // latest and checked_at_ms are cleared together, and the row of a cleared tool goes back to
    // not_checked.
    EXPECT_EQ(!now.latest, c.cleared);
    EXPECT_EQ(!now.checked_at_ms, c.cleared);
    auto row = snapshot()["tools"][0];
    if (c.cleared) {
      EXPECT_EQ(row["status"], "not_checked") << row.dump();
    }
  }
}

// --- the tool actions --------------------------------------------------------------------

TEST_F(CliCommands, WordArgumentsAreCheckedFirst) {
  // npm is faked so that any action getting past the argument checks would leave a line in its
  // log.
  fake("npm");
  add(tool("t", zorvik::ToolSource::npm, "t"));
  struct Case {
    const char* command;
    json args;
    std::string reply;
  };
  // Action and kind names match exactly and in lower case, and a bad action is reported before the
  // key is looked up: ghost with a bad action gets unknown_action, not tool_not_found. Missing or
  // mistyped arguments answer a plain error string instead of a code object.
  const Case cases[] = {
      {"cli_run_action", {{"key", "t"}, {"action", "Update"}}, R"(err {"code":"unknown_action","detail":"Update"})"},
      {"cli_run_action", {{"key", "ghost"}, {"action", "upgrade"}}, R"(err {"code":"unknown_action","detail":"upgrade"})"},
      {"cli_run_action", {{"key", "t"}, {"action", ""}}, R"(err {"code":"unknown_action","detail":""})"},
      {"cli_run_user_command", {{"key", "t"}, {"kind", ""}}, R"(err {"code":"unknown_command_kind","detail":""})"},
      {"cli_run_user_command", {{"key", "t"}, {"kind", "Check"}}, R"(err {"code":"unknown_command_kind","detail":"Check"})"},
      {"cli_run_action", {{"key", "t"}}, R"(err "command cli_run_action missing required key action")"},
      {"cli_run_action", {{"action", "update"}}, R"(err "command cli_run_action missing required key key")"},
      {"cli_run_action", {{"key", "t"}, {"action", 1}},
       R"(err "invalid args `action` for command `cli_run_action`: invalid type: integer `1`, expected a string")"},
      {"cli_run_user_command", {{"key", "t"}}, R"(err "command cli_run_user_command missing required key kind")"},
      {"cli_fetch_help", json::object(), R"(err "command cli_fetch_help missing required key key")"},
      {"cli_action_log", json::object(), R"(err "command cli_action_log missing required key key")"},
      {"cli_check_updates", {{"key", 5}},
       R"(err "invalid args `key` for command `cli_check_updates`: invalid type: integer `5`, expected a string")"},
      {"cli_action_log", {{"key", "t"}}, "ok null"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(call(c.command, c.args)), c.reply) << c.command << " " << c.args.dump();
  // None of the refused calls ran npm or created a log.
  EXPECT_EQ(runs("npm"), "");
  EXPECT_TRUE(cli().action_logs.copy().empty());
}

TEST_F(CliCommands, ErrorsOfTheWorkWithTheirHints) {
  using zorvik::ToolSource;
  // The extra line makes npm fail with a network-style message only when its third argument is
  // broken@latest, as in `install -g broken@latest`.
  fake("npm", "[ \"$3\" = broken@latest ] && { echo 'curl: (6) Could not resolve host: registry' >&2; exit 1; }\n");
  // helpless exits 0 and prints nothing, and the help request answers that with help_unavailable.
  write_script(home.root() / "bin/helpless", "exit 0\n");
  // offtool lives outside the login PATH, so a check command naming it is reported as
  // command_off_path with the path the tool is registered under.
  write_script(home.root() / "bin/offtool", "echo 1.0\n");
  add(tool("offpath", ToolSource::standalone, std::nullopt, (home.root() / "bin/offtool").string()));
  add(tool("nopkg", ToolSource::npm));
  add(tool("pipx", ToolSource::pipx, "black"));
  add(tool("npx", ToolSource::npx, "cowsay"));
  add(tool("cargo", ToolSource::cargo, "ripgrep"));  // no cargo on the PATH
  add(tool("broken", ToolSource::npm, "broken"));
  add(tool("nobin", ToolSource::standalone));
  add(tool("helpless", ToolSource::standalone, std::nullopt, (home.root() / "bin/helpless").string()));
  add(tool("rel", ToolSource::standalone, std::nullopt, "relative/tool"));
  auto gone = tool("gone", ToolSource::npm, "gone");
  gone.cli_missing = true;
  add(gone);
  // Only user commands are set here; cargo has a check command but no update command, which gives
  // the user_command_not_configured case.
  cli().user_entries.with([](zorvik::UserEntryMap& m) {
    m["broken"].check_cmd = "no-such-checker --latest";
    m["broken"].update_cmd = "npm install -g broken@latest";
    m["offpath"].check_cmd = "offtool --latest";
    m["cargo"].check_cmd = "sh -c 'echo rate limit exceeded for api.github.com >&2; exit 4'";
  });
  struct Case {
    const char* command;
    json args;
    std::string reply;
  };
  // Each case hits one refusal: an unknown tool, a tool marked missing, no package, or a source
  // the action does not support. remove is refused for the npx tool and for a relative path. A
  // failed command's stderr joins the detail, and the known messages add a hint such as
  // resolve_failed or github_rate_limit.
  const Case cases[] = {
      {"cli_run_action", {{"key", "ghost"}, {"action", "update"}}, R"(err {"code":"tool_not_found","detail":""})"},
      {"cli_run_action", {{"key", "gone"}, {"action", "update"}}, R"(err {"code":"missing_tool_update","detail":"gone"})"},
      {"cli_run_action", {{"key", "gone"}, {"action", "uninstall"}},
       R"(err {"code":"missing_tool_uninstall","detail":"gone"})"},
      {"cli_run_action", {{"key", "nopkg"}, {"action", "update"}}, R"(err {"code":"no_package_semantics","detail":""})"},
      {"cli_run_action", {{"key", "pipx"}, {"action", "update"}},
       R"(err {"code":"source_action_unsupported","detail":"pipx"})"},
      {"cli_run_action", {{"key", "npx"}, {"action", "uninstall"}},
       R"(err {"code":"source_action_unsupported","detail":"npx"})"},
      {"cli_run_action", {{"key", "npx"}, {"action", "remove"}}, R"(err {"code":"remove_not_allowed","detail":""})"},
      {"cli_run_action", {{"key", "rel"}, {"action", "remove"}}, R"(err {"code":"remove_no_path","detail":""})"},
      {"cli_run_action", {{"key", "broken"}, {"action", "update"}},
       R"(err {"code":"command_exit_code","detail":"npm: exit code 1\ncurl: (6) Could not resolve host: registry","hint":"resolve_failed"})"},
      {"cli_run_user_command", {{"key", "nopkg"}, {"kind", "check"}},
       R"(err {"code":"user_command_not_configured","detail":""})"},
      {"cli_run_user_command", {{"key", "ghost"}, {"kind", "update"}},
       R"(err {"code":"user_command_not_configured","detail":""})"},
      {"cli_run_user_command", {{"key", "cargo"}, {"kind", "update"}},
       R"(err {"code":"user_command_not_configured","detail":""})"},
      {"cli_run_user_command", {{"key", "broken"}, {"kind", "check"}},
       R"(err {"code":"command_not_found","detail":"no-such-checker"})"},
      {"cli_run_user_command", {{"key", "offpath"}, {"kind", "check"}},
       R"(err {"code":"command_off_path","detail":"offtool: )" + (home.root() / "bin/offtool").string() + R"("})"},
      {"cli_run_user_command", {{"key", "cargo"}, {"kind", "check"}},
       R"(err {"code":"command_exit_code","detail":"exit code 4\nrate limit exceeded for api.github.com","hint":"github_rate_limit"})"},
      {"cli_fetch_help", {{"key", "ghost"}}, R"(err {"code":"tool_not_found","detail":""})"},
      {"cli_fetch_help", {{"key", "nobin"}}, R"(err {"code":"tool_no_binary","detail":""})"},
      {"cli_fetch_help", {{"key", "helpless"}}, R"(err {"code":"help_unavailable","detail":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(call(c.command, c.args)), c.reply) << c.command << " " << c.args.dump();
  // The package manager ran for the one action that got that far.
  EXPECT_EQ(runs("npm"), "install -g broken@latest\n");

  // A cargo update: the program is not on the PATH.
  auto spawn = call("cli_run_action", {{"key", "cargo"}, {"action", "update"}});
  ASSERT_FALSE(spawn.ok);
  EXPECT_EQ(spawn.value["code"], "command_spawn_failed") << spawn.value.dump();
  // Only the start of the detail, the program name, is fixed.
  EXPECT_EQ(spawn.value["detail"].get<std::string>().rfind("cargo: ", 0), 0u) << spawn.value.dump();
  // The spawn failure leaves no running mark behind.
  EXPECT_TRUE(cli().running_actions.copy().empty());
}

TEST_F(CliCommands, ActionWaitsForItsEndAndItsLogGrows) {
  // The fake npm prints "working" before its hold loop, so the log has text while the update is
  // still held.
  fake("npm", "echo working\n");
  npm_global("pkg", "pkgtool", "1.0.0");
  // The scan is started and answered at once; the tool comes from the fake npm folder.
  auto rx = cli().cli_events.subscribe();
  // cli_rescan answers true when it starts a scan, and the scan goes on after the reply.
  EXPECT_EQ(text(call("cli_rescan")), "ok true");
  // The scan keys the global package's program as npm:pkg:pkgtool.
  ASSERT_TRUE(eventually([&] { return !cli().scanning && cli().clone_tools().contains("npm:pkg:pkgtool"); }));
  const std::string key = "npm:pkg:pkgtool";

  // The update installs pkg@latest as its last argument, so holding that name keeps the update
  // running until release.
  hold("pkg@latest");
  auto update = start("cli_run_action", {{"key", key}, {"action", "update"}});
  ASSERT_TRUE(eventually([&] { return runs("npm").find("install -g pkg@latest") != std::string::npos; }));
  // Waiting for the log text, not just the npm call, makes sure the output has been read before
  // the checks below.
  ASSERT_TRUE(eventually([&] { return call("cli_action_log", {{"key", key}}).value.value("text", "") == "working\n"; }));
  // While it runs: the log, the running mark, and a second action refused.
  auto during = call("cli_action_log", {{"key", key}}).value;
  std::vector<std::string> members;
  for (auto it = during.begin(); it != during.end(); ++it) members.push_back(it.key());
  // The members of a log come in a fixed order, and ok stays null while the action runs.
  EXPECT_EQ(members, (std::vector<std::string>{"kind", "running", "ok", "text", "updated_at_ms"}));
  EXPECT_EQ(during["kind"], "update");
  EXPECT_EQ(during["running"], true);
  EXPECT_TRUE(during["ok"].is_null());
  EXPECT_EQ(snapshot()["running_actions"].dump(), R"({"npm:pkg:pkgtool":"update"})");
  // One action per tool at a time: a second action is refused at once rather than queued.
  EXPECT_EQ(text(call("cli_run_action", {{"key", key}, {"action", "uninstall"}})),
            R"(err {"code":"action_in_progress","detail":""})");
  // The user's own check of the same tool waits for no queue, but is refused as well and
  // leaves the update's log alone.
  ASSERT_EQ(text(call("cli_set_user", {{"key", key}, {"patch", {{"check_cmd", "echo pkgtool 9.9.9"}}}})), "ok null");
  EXPECT_EQ(text(call("cli_run_user_command", {{"key", key}, {"kind", "check"}})),
            R"(err {"code":"action_in_progress","detail":""})");
  EXPECT_EQ(call("cli_action_log", {{"key", key}}).value, during);
  // The update's reply is still pending after 200 ms, because the command answers only once the
  // action has ended.
  EXPECT_EQ(update.wait_for(200ms), std::future_status::timeout) << "the reply waits for the end";

  // The new version is written before the release, so the refresh after the update finds 1.1.0.
  npm_global("pkg", "pkgtool", "1.1.0");
  release("pkg@latest");
  ASSERT_EQ(update.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(text(update.get()), "ok null");
  // The reply came after the version refresh and the rescan.
  auto after = call("cli_action_log", {{"key", key}}).value;
  EXPECT_EQ(after["running"], false);
  EXPECT_EQ(after["ok"], true);
  EXPECT_EQ(after["text"], "working\nnpm done install -g pkg@latest\n");
  // The end time is not earlier than the time seen during the run.
  EXPECT_GE(after["updated_at_ms"].get<uint64_t>(), during["updated_at_ms"].get<uint64_t>());
  auto snap = snapshot();
  EXPECT_EQ(snap["running_actions"].dump(), "{}");
  // The catalog already holds 1.1.0 when the reply arrives, so the refresh happened before the
  // answer.
  EXPECT_EQ(cli().clone_tools().at(key).version, "1.1.0");
  // The log is kept on disk for the next start.
  EXPECT_NE(read_file(*cli().action_logs_path()).find("npm done install -g pkg@latest"), std::string::npos);

  // A failed uninstall leaves its log, ended and failed.
  write_script(pm() / "npm", "[ \"$1\" = uninstall ] && { echo partial; exit 2; }\n");
  auto failed = call("cli_run_action", {{"key", key}, {"action", "uninstall"}});
  // partial went to stdout, so it reaches the log but not the error detail.
  EXPECT_EQ(text(failed), R"(err {"code":"command_exit_code","detail":"npm: exit code 2"})");
  auto failed_log = call("cli_action_log", {{"key", key}}).value;
  // The time is removed so the rest can be compared as exact text.
  failed_log.erase("updated_at_ms");
  EXPECT_EQ(failed_log.dump(), R"({"kind":"uninstall","running":false,"ok":false,"text":"partial\n"})");
  EXPECT_TRUE(cli().running_actions.copy().empty());
}

TEST_F(CliCommands, UserCommandsAndHelpAnswerTheirText) {
  // The script prints its usage only for --help, and the help reply is checked as starting with
  // that text.
  write_script(pm() / "mytool", "case \"$1\" in --help) printf 'Usage: mytool [options]\\n  -v  verbose\\n';; esac\n");
  add(tool("mytool", zorvik::ToolSource::standalone, std::nullopt, (pm() / "mytool").string()));
  cli().user_entries.with([&](zorvik::UserEntryMap& m) {
    m["mytool"].check_cmd = "echo mytool 2.3.4";
    // The update command writes to both streams, and the reply below is the stdout line alone,
    // trimmed.
    m["mytool"].update_cmd = "echo updated; echo note >&2";
  });
  auto help = call("cli_fetch_help", {{"key", "mytool"}});
  ASSERT_TRUE(help.ok) << help.value.dump();
  EXPECT_EQ(help.value.get<std::string>().rfind("Usage: mytool [options]\n  -v  verbose\n", 0), 0u) << help.value.dump();

  // The check answers the version taken from the output "mytool 2.3.4", keeps the full output in
  // the log and stores the version as the tool's latest.
  EXPECT_EQ(text(call("cli_run_user_command", {{"key", "mytool"}, {"kind", "check"}})), R"(ok "2.3.4")");
  auto check_log = call("cli_action_log", {{"key", "mytool"}}).value;
  EXPECT_EQ(check_log["kind"], "check");
  EXPECT_EQ(check_log["running"], false);
  EXPECT_EQ(check_log["ok"], true);
  EXPECT_EQ(check_log["text"], "mytool 2.3.4\n");
  EXPECT_EQ(cli().clone_tools().at("mytool").latest, "2.3.4");

  auto updated = call("cli_run_user_command", {{"key", "mytool"}, {"kind", "update"}});
  ASSERT_TRUE(updated.ok) << updated.value.dump();
  EXPECT_EQ(updated.value, "updated");
}

TEST_F(CliCommands, RescanIsStartedOnce) {
  fake("npm");
  hold("-g");  // `npm root -g` is held below, so the scan stays under way
  // This npm only logs its arguments and then waits on hold/-g for every call, in place of the
  // general fake.
  write_script(pm() / "npm", "echo \"$*\" >> '" + log("npm").string() + "'\nwhile [ -e '" +
                                 (home.root() / "hold/-g").string() + "' ]; do sleep 0.05; done\n");
  EXPECT_EQ(text(call("cli_rescan")), "ok true");
  // Once npm has logged root -g, the scan is known to be under way.
  ASSERT_TRUE(eventually([&] { return runs("npm").find("root -g") != std::string::npos; }));
  EXPECT_TRUE(snapshot()["scanning"].get<bool>());
  // While a scan runs, cli_rescan answers false and starts nothing.
  EXPECT_EQ(text(call("cli_rescan")), "ok false");
  EXPECT_EQ(text(call("cli_rescan")), "ok false");
  release("-g");
  ASSERT_TRUE(eventually([&] { return !cli().scanning.load(); }));
  // Nothing was queued by the refused calls: one scan asked npm for its folder.
  std::string log = runs("npm");
  size_t asked = 0;
  // Counts each occurrence of "root -g" in the log, searching on from one past the last match.
  for (size_t at = log.find("root -g"); at != std::string::npos; at = log.find("root -g", at + 1)) ++asked;
  EXPECT_EQ(asked, 1u) << log;
  // The finished scan catalogued the fake npm itself, under a key built from its folder.
  EXPECT_TRUE(cli().clone_tools().contains("bin:npm:" + pm().string())) << snapshot().dump();
}

TEST_F(CliCommands, UpdateCheckIsStartedAndForced) {
  // The loopback registry answers every request with version 9.0.0, and the environment variable
  // points npm registry lookups at it.
  zorvik::testing::HttpTestServer registry(200, "OK", R"({"version":"9.0.0"})");
  ::setenv("ZORVIK_NPM_REGISTRY", registry.url("").c_str(), 1);
  auto recent = tool("npm:pkg:pkg", zorvik::ToolSource::npm, "pkg", "/usr/local/bin/pkg");
  recent.version = "1.0.0";
  recent.latest = "1.0.0";
  recent.checked_at_ms = zorvik::now_ms() - 60'000;  // a minute ago
  add(recent);
  auto other = tool("npm:other:other", zorvik::ToolSource::npm, "other", "/usr/local/bin/other");
  other.version = "1.0.0";
  add(other);
  // The engine's use count at rest, so the end can wait until every check job has let go of it.
  const long idle_handles = engine.use_count();

  // One key: only that tool.
  EXPECT_EQ(text(call("cli_check_updates", {{"key", "npm:other:other"}})), "ok null");
  // The check answers null at once and its result arrives later, so the latest value is polled.
  ASSERT_TRUE(eventually([&] { return cli().clone_tools().at("npm:other:other").latest == "9.0.0"; }));
  // A single-key check leaves the other tool alone.
  EXPECT_EQ(cli().clone_tools().at("npm:pkg:pkg").latest, "1.0.0");
  // A key no tool has: nothing to check.
  EXPECT_EQ(text(call("cli_check_updates", {{"key", "ghost"}})), "ok null");
  // No key (or null): every tool, also the one checked a minute ago.
  EXPECT_EQ(text(call("cli_check_updates", {{"key", nullptr}})), "ok null");
  ASSERT_TRUE(eventually([&] { return cli().clone_tools().at("npm:pkg:pkg").latest == "9.0.0"; }));
  auto row = snapshot()["tools"][0];
  // With latest 9.0.0 over version 1.0.0, the row turns update_available.
  EXPECT_EQ(row["status"], "update_available");
  // The jobs hand their results back from the process-wide registry pool, which outlives
  // this run time: wait until every job has ended and let go of the engine.
  ASSERT_TRUE(eventually([&] { return engine.use_count() == idle_handles; }));
  ::unsetenv("ZORVIK_NPM_REGISTRY");
}

// --- the inner task -------------------------------------------------------------------------

TEST(AwaitOwnTask, ValueOrNothingWhenTheTaskDies) {
  zorvik::Runtime rt(2, 1);
  // wait_for runs await_own_task in a coroutine on the run time and blocks on its future, so each
  // case gets the optional result directly.
  auto wait_for = [&](auto work) {
    // body captures nothing and takes the work as a parameter, so the work is kept in the
    // coroutine frame and outlives the temporary lambda.
    auto body = [](boost::asio::any_io_executor ex, decltype(work) w) -> boost::asio::awaitable<std::optional<int>> {
      co_return co_await commands::await_own_task<int>(ex, std::move(w));
    };
    return boost::asio::co_spawn(rt.executor(), body(rt.executor(), std::move(work)), boost::asio::use_future).get();
  };
  EXPECT_EQ(wait_for([]() -> boost::asio::awaitable<int> { co_return 7; }), 7);
  EXPECT_EQ(wait_for([]() -> boost::asio::awaitable<int> {
              // A task that throws comes back as an empty optional instead of passing the
              // exception on.
              throw std::runtime_error("probe crashed");
              co_return 0;
            }),
            std::nullopt);
  rt.stop();
}

}  // namespace
}  // namespace zorvik_app
