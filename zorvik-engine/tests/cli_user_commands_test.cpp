/*
 * Tests how user-configured check and update commands for CLI tools are run: how the program word
 * is picked out of a command line, how stdout and stderr are joined and summarised, and what
 * run_user_command returns, stores and logs. The UserCommands fixture gives each test a NetEnv
 * home, a login PATH that puts its own login-bin folder first, an Engine and a two-thread Runtime.
 * A test registers a tool with tool(), sets its commands with commands(), then calls run(), which
 * waits on run_user_command through run_on. It then reads the result, the tool map, action_logs or
 * running_actions back from the engine.
 */
#include "zorvik/cli/user_commands.hpp"

#include <gtest/gtest.h>

#include "net_env.hpp"
#include "zorvik/engine.hpp"

namespace zorvik {
namespace {
namespace fs = std::filesystem;
using testing::NetEnv;
using testing::read_file;
using testing::run_on;
using testing::write_file;
using testing::write_script;
using S = std::optional<std::string>;

// Leading NAME=value words are skipped before the program is taken. A word whose part before '='
// is not a plain name, because it starts with a digit or holds a hyphen, is itself the program, as
// with '1=x' and 'A-B=1'. Quotes are removed, but 'my tool' gives only my. Blank input,
// assignments only, or an empty quoted word give no program.
TEST(CommandProgramWord, Table) {
  struct Case {
    std::string command;
    S word;
  } cases[] = {
      {"FOO=1 BAR=2 mytool --latest", "mytool"},
      {"'my tool' x", "my"},
      {"\"mytool\" --v", "mytool"},
      {"2to3 x", "2to3"},
      {"1=x run", "1=x"},
      {"A-B=1 x", "A-B=1"},
      {"(cd dir; make)", "(cd"},
      {"   \t ", std::nullopt},
      {"FOO=1", std::nullopt},
      {"'' x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(command_program_word(c.command), c.word) << c.command;
  // Keywords match only as whole words, so '(cd', the program word of a subshell, is not one;
  // ProgramCheckAndFailures shows that such a word is then looked up and not found.
  for (const char* k : {"cd", "export", "eval", "(", "{", "command"}) EXPECT_TRUE(is_shell_keyword(k)) << k;
  EXPECT_FALSE(is_shell_keyword("(cd"));
}

// combined_output puts stderr after stdout and adds a newline only when stdout lacks one, so "a\n"
// and "b" give "a\nb". summary_line trims the first line and cuts it to 120 characters, so 200 x's
// give 120.
TEST(CombinedOutput, Table) {
  EXPECT_EQ(combined_output("1.2.3", "warning\n"), "1.2.3\nwarning\n");
  EXPECT_EQ(combined_output("a\n", "b"), "a\nb");
  EXPECT_EQ(combined_output("", "b"), "b");
  EXPECT_EQ(combined_output("a", " \n\t"), "a");  // blank stderr does not count
  EXPECT_EQ(summary_line("  first line  \nsecond"), "first line");
  EXPECT_EQ(summary_line(std::string(200, 'x')), std::string(120, 'x'));
  EXPECT_EQ(summary_line(""), "");
}

// env_ is declared first, so it is built before rt_ and engine_ and destroyed after them. The
// constructor creates login-bin before the shell step prints a PATH naming it, so scripts written
// there are found by name.
class UserCommands : public ::testing::Test {
 protected:
  UserCommands() {
    fs::create_directories(bin());
    env_.shell("printf 'PATH=" + bin().string() + ":/usr/bin:/bin\\n'\n");
    engine_ = Engine::create(env_.home() / "data/projects.json", std::nullopt);
  }
  fs::path bin() const { return env_.home() / "login-bin"; }

  // Inserts a CliTool straight into the locked tool map, with the key also used as its name. The
  // path may be empty, and the source decides how the tool is treated.
  void tool(const std::string& key, ToolSource source, const std::string& path) {
    tools_insert(*engine_->cli().tools.lock(), key, CliTool{.key = key, .name = key, .path = path, .source = source});
  }
  // m[key] creates the entry when it is absent. Both commands are set together, so passing
  // std::nullopt clears one.
  void commands(const std::string& key, S check, S update) {
    engine_->cli().user_entries.with([&](UserEntryMap& m) {
      m[key].check_cmd = std::move(check);
      m[key].update_cmd = std::move(update);
    });
  }
  // Runs the coroutine on rt_, with rt_'s blocking pool for the command, and waits for it, so each
  // test reads the outcome synchronously.
  Result<std::string, CliActionError> run(const std::string& key, UserCommandKind kind) {
    return run_on(rt_, run_user_command(*engine_, rt_.blocking_pool(), key, kind));
  }

  NetEnv env_;
  Runtime rt_{2};
  std::shared_ptr<Engine> engine_;
};

// The FOO=1 prefix is skipped to find mytool in login-bin. The version printed after "latest" is
// returned and stored with a check time, one cli_events message is sent, and the full stdout is
// logged as a successful check.
TEST_F(UserCommands, CheckRecordsTheLatestVersionItPrints) {
  write_script(bin() / "mytool", "echo \"current 1.0.0\"; echo \"latest: 1.4.0\"\n");
  tool("t", ToolSource::standalone, (bin() / "mytool").string());
  commands("t", "FOO=1 mytool --check", std::nullopt);
  // Subscribing before the run is what lets try_recv see the event the run sends.
  auto rx = engine_->cli().cli_events.subscribe();
  auto r = run("t", UserCommandKind::check);
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(*r, "1.4.0");
  auto stored = engine_->cli().clone_tools().at("t");
  EXPECT_EQ(stored.latest, S("1.4.0"));
  EXPECT_TRUE(stored.checked_at_ms);
  EXPECT_TRUE(rx.try_recv().has_value());
  auto log = engine_->cli().action_logs.copy().at("t");
  EXPECT_EQ(log.kind, "check");
  EXPECT_EQ(log.ok, true);
  EXPECT_EQ(log.text, "current 1.0.0\nlatest: 1.4.0\n");
}

// Output with no version gives its trimmed first line and leaves latest unset.
TEST_F(UserCommands, OutputWithoutVersionGivesItsFirstLine) {
  tool("t", ToolSource::standalone, "");
  commands("t", "echo '  all good  '; echo second", std::nullopt);
  auto r = run("t", UserCommandKind::check);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "all good");
  EXPECT_EQ(engine_->cli().clone_tools().at("t").latest, std::nullopt);

  commands("t", "   ", std::nullopt);  // no program word: runs, prints nothing
  auto blank = run("t", UserCommandKind::check);
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, "");
}

// Expected outcomes by case. A program found only outside the login PATH gives command_off_path
// with its path. An unknown word gives command_not_found with that word. ~/bin/hometool reaches
// the script under the env's home/bin. A non-zero exit puts the exit code, then stderr, then
// stdout in the detail, adding resolve_failed. A kill by signal reports exit code -1. A missing
// command or a missing entry gives user_command_not_configured with empty detail.
TEST_F(UserCommands, ProgramCheckAndFailures) {
  write_script(env_.home() / "elsewhere/offpath", "echo x\n");
  write_script(env_.home() / "home/bin/hometool", "echo 'v 2.0.1'\n");
  tool("off", ToolSource::standalone, (env_.home() / "elsewhere/offpath").string());
  commands("off", "offpath --latest", std::nullopt);
  commands("none", "nosuchtool x", std::nullopt);
  commands("paren", "(cd /tmp; make)", std::nullopt);
  commands("home", "~/bin/hometool", std::nullopt);
  commands("fails", "echo a; echo 'Could not resolve host: x' >&2; exit 4", std::nullopt);
  commands("sig", "eval 'kill -9 $$'", std::nullopt);
  commands("nocmd", std::nullopt, std::nullopt);

  struct Case {
    std::string key;
    Result<std::string, CliActionError> result;
  } cases[] = {
      {"off", CliActionError{"command_off_path", "offpath: " + (env_.home() / "elsewhere/offpath").string(), std::nullopt}},
      {"none", CliActionError{"command_not_found", "nosuchtool", std::nullopt}},
      {"paren", CliActionError{"command_not_found", "(cd", std::nullopt}},
      {"home", std::string("2.0.1")},
      {"fails", CliActionError{"command_exit_code", "exit code 4\nCould not resolve host: x\na", "resolve_failed"}},
      {"sig", CliActionError{"command_exit_code", "exit code -1", std::nullopt}},
      {"nocmd", CliActionError{"user_command_not_configured", "", std::nullopt}},
      {"absent", CliActionError{"user_command_not_configured", "", std::nullopt}},
  };
  // Outcomes are compared by success first, then by value or by the whole error, so every field of
  // the error must match.
  for (const auto& c : cases) {
    auto r = run(c.key, UserCommandKind::check);
    ASSERT_EQ(r.ok(), c.result.ok()) << c.key;
    if (r.ok())
      EXPECT_EQ(*r, *c.result) << c.key;
    else
      EXPECT_EQ(r.error(), c.result.error()) << c.key;
  }
  // A refused program is recorded in the log; an unconfigured command leaves none.
  auto logs = engine_->cli().action_logs.copy();
  // A refused program still logs its word as a failed action.
  EXPECT_EQ(logs.at("none").text, "nosuchtool\n");
  EXPECT_EQ(logs.at("none").ok, false);
  EXPECT_FALSE(logs.contains("nocmd"));
}

// While running_actions holds the key, an update is refused with action_in_progress and writes no
// log. Once the map is cleared, the update returns its output's line, removes its own running
// entry and triggers a rescan.
TEST_F(UserCommands, UpdateMarksTheToolAndRescans) {
  tool("t", ToolSource::npm, "");
  commands("t", std::nullopt, "echo updated to 3.0.0");
  engine_->cli().running_actions.with([](RunningActions& m) { m["t"] = ActionKind::update; });
  auto busy = run("t", UserCommandKind::update);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, "action_in_progress");
  EXPECT_FALSE(engine_->cli().action_logs.copy().contains("t"));
  engine_->cli().running_actions.with([](RunningActions& m) { m.clear(); });

  auto r = run("t", UserCommandKind::update);
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(*r, "updated to 3.0.0");
  EXPECT_TRUE(engine_->cli().running_actions.copy().empty());
  // The rescan after the update dropped the tool without a program.
  EXPECT_FALSE(engine_->cli().clone_tools().contains("t"));
}

}  // namespace
}  // namespace zorvik
