// Tool actions and the command runner with fake package managers on a temporary login
// PATH: each fake records its arguments and prints a line.
#include "zorvik/cli/tool_actions.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "net_env.hpp"
#include "zorvik/cli/user_commands.hpp"
#include "zorvik/engine.hpp"

namespace zorvik {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::NetEnv;
using testing::read_file;
using testing::run_on;
using testing::write_file;
using testing::write_script;

// Each row maps source, cask flag, action and package to the exact command line, or to nullopt
// where that pair has no command. The npm row with cask set shows the flag only matters for
// homebrew. The last two rows show that a package starting with a dash, or an empty one, gives no
// command.
TEST(ActionArgv, Table) {
  using A = ActionKind;
  using T = ToolSource;
  struct Case {
    T source;
    bool cask;
    A action;
    std::string package;
    std::optional<CommandLine> line;
  } cases[] = {
      {T::homebrew, true, A::update, "iterm2", CommandLine{"brew", {"upgrade", "--cask", "iterm2"}}},
      {T::homebrew, true, A::uninstall, "iterm2", CommandLine{"brew", {"uninstall", "--cask", "iterm2"}}},
      {T::homebrew, false, A::update, "gh", CommandLine{"brew", {"upgrade", "gh"}}},
      {T::homebrew, false, A::uninstall, "gh", CommandLine{"brew", {"uninstall", "gh"}}},
      {T::npm, true, A::update, "tsx", CommandLine{"npm", {"install", "-g", "tsx@latest"}}},  // cask ignored
      {T::npm, false, A::uninstall, "tsx", CommandLine{"npm", {"uninstall", "-g", "tsx"}}},
      {T::pnpm, false, A::update, "p", CommandLine{"pnpm", {"add", "-g", "p@latest"}}},
      {T::pnpm, false, A::uninstall, "p", CommandLine{"pnpm", {"remove", "-g", "p"}}},
      {T::bun, false, A::update, "b", CommandLine{"bun", {"add", "-g", "b@latest"}}},
      {T::bun, false, A::uninstall, "b", CommandLine{"bun", {"remove", "-g", "b"}}},
      {T::cargo, false, A::update, "ripgrep", CommandLine{"cargo", {"install", "ripgrep"}}},
      {T::cargo, false, A::uninstall, "ripgrep", CommandLine{"cargo", {"uninstall", "ripgrep"}}},
      {T::npx, false, A::update, "cowsay", CommandLine{"npx", {"-y", "cowsay@latest", "--version"}}},
      {T::npx, false, A::uninstall, "cowsay", std::nullopt},
      {T::pipx, false, A::update, "x", std::nullopt},
      {T::go, false, A::uninstall, "x", std::nullopt},
      {T::standalone, false, A::update, "x", std::nullopt},
      {T::npm, false, A::update, "-g", std::nullopt},
      {T::npm, false, A::update, "", std::nullopt},
  };
  // The streamed source, action and package name the failing row, since the table has no per-row
  // label.
  for (const auto& c : cases)
    EXPECT_EQ(action_argv(c.source, c.cask, c.action, c.package), c.line)
        << to_word(c.source) << " " << to_word(c.action) << " " << c.package;
}

// labelled_failure turns an outcome into a CliActionError. For exit 1 with stderr
// "a\nb\nc\nd\ne\nf\n", the detail is "npm: exit code 1" followed by the last five lines, newest
// first (f, e, d, c, b), so "a" is dropped. A missing code prints -1 and a trailing CR is
// stripped. A host-resolve error adds "resolve_failed". A timeout names the limit, as "npm
// (180s)", and wait_failed shares the spawn-failed code.
TEST(LabelledFailure, Table) {
  using K = CommandOutcome::Kind;
  // success is derived from code == 0, so an outcome with no exit code counts as a failure.
  auto exited = [](std::optional<int> code, std::string err) {
    return CommandOutcome{.kind = K::exited, .exit_code = code, .success = code == 0, .err = std::move(err)};
  };
  struct Case {
    CommandOutcome outcome;
    std::optional<CliActionError> error;
  } cases[] = {
      {exited(0, "noise"), std::nullopt},
      {exited(1, "a\nb\nc\nd\ne\nf\n"), CliActionError{"command_exit_code", "npm: exit code 1\nf\ne\nd\nc\nb", std::nullopt}},
      {exited(2, ""), CliActionError{"command_exit_code", "npm: exit code 2", std::nullopt}},
      {exited(std::nullopt, "x\r\n"), CliActionError{"command_exit_code", "npm: exit code -1\nx", std::nullopt}},
      {exited(1, "curl: (6) Could not resolve host: x\n"),
       CliActionError{"command_exit_code", "npm: exit code 1\ncurl: (6) Could not resolve host: x", "resolve_failed"}},
      {CommandOutcome{.kind = K::timed_out}, CliActionError{"command_timeout", "npm (180s)", std::nullopt}},
      {CommandOutcome{.kind = K::spawn_failed, .error = "No such file"},
       CliActionError{"command_spawn_failed", "npm: No such file", std::nullopt}},
      {CommandOutcome{.kind = K::wait_failed}, CliActionError{"command_spawn_failed", "npm: 等待子进程退出失败", std::nullopt}},
  };
  // Each row is checked against the "npm" label and a 180 s limit, which is where "npm (180s)"
  // comes from.
  for (const auto& c : cases) EXPECT_EQ(labelled_failure("npm", 180s, c.outcome), c.error) << c.outcome.err;
  // An empty tail stays empty, and one line without a newline comes back unchanged.
  EXPECT_EQ(output_tail(""), "");
  EXPECT_EQ(output_tail("one"), "one");
}

// A machine with fake package managers on the login PATH and an engine around the catalog.
class ToolActions : public ::testing::Test {
 protected:
  ToolActions() {
    // The pm folder must exist before fakes are written into it and before the login PATH names
    // it.
    fs::create_directories(pm());
    // The login shell prints a PATH with the pm folder first, so the fakes are found before any
    // real package manager.
    env_.shell("printf 'PATH=" + pm().string() + ":/usr/bin:/bin\\n'\n");
    engine_ = Engine::create(env_.home() / "data/projects.json", std::nullopt);
  }

  fs::path pm() const { return env_.home() / "pm"; }
  // Each fake appends one line per call to log-<program> under the temporary home, which runs()
  // reads back.
  fs::path log(const std::string& program) const { return env_.home() / ("log-" + program); }
  std::string runs(const std::string& program) const { return read_file(log(program)); }

  // A fake package manager: records "$*", prints a line, and, while a file named after its
  // last argument is absent in the "hold" folder, waits.
  void fake(const std::string& program, const std::string& extra = "") {
    const std::string hold = (env_.home() / "hold").string();
    // "for last; do :; done" leaves $last set to the final argument. For "npm install -g a@latest"
    // that is "a@latest", so hold("a@latest") keeps exactly that call looping until
    // release("a@latest") removes the file.
    write_script(pm() / program, "echo \"$*\" >> '" + log(program).string() + "'\n" + extra +
                                     "for last; do :; done\n"
                                     "while [ -e '" + hold + "/'\"$last\" ]; do sleep 0.05; done\n"
                                     "echo \"" + program + " done $*\"\n");
  }
  // hold and release create and delete the marker a fake polls every 0.05 s. A release lets the
  // waiting fake print its done line and exit.
  void hold(const std::string& arg) { write_file(env_.home() / "hold" / arg, ""); }
  void release(const std::string& arg) { fs::remove(env_.home() / "hold" / arg); }

  // add writes a CliTool straight into the locked catalog. A nullopt package tests tools without
  // package semantics. The empty default path means no program on disk, so a later rescan drops
  // the tool.
  void add(const std::string& key, ToolSource source, std::optional<std::string> package, bool cask = false,
           std::string path = "") {
    CliTool t{.key = key, .name = key, .path = std::move(path), .source = source, .package = std::move(package)};
    t.cask = cask;
    tools_insert(*engine_->cli().tools.lock(), key, t);
  }

  // act returns the awaitable itself, so a test can co_spawn several at once. run drives one to
  // completion with run_on.
  asio::awaitable<Result<void, CliActionError>> act(std::string key, ActionKind action) {
    return run_tool_action(*engine_, rt_.blocking_pool(), std::move(key), action);
  }
  Result<void, CliActionError> run(const std::string& key, ActionKind action) { return run_on(rt_, act(key, action)); }

  static void wait_until(const std::function<bool()>& ready) {
    // Polls at most 6000 times at 10 ms, about 60 s. The final ASSERT rechecks, so a timeout fails
    // the test instead of passing silently.
    for (int i = 0; i < 6000 && !ready(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(ready());
  }

  NetEnv env_;
  Runtime rt_{4};
  std::shared_ptr<Engine> engine_;
};

// For each source the test adds a tool with package " pkg ", runs the action, and compares the
// first logged argument line. "npm install -g pkg@latest" shows that the package is trimmed and
// that latest is appended for update.
TEST_F(ToolActions, UpdateAndUninstallRunThePackageManagers) {
  for (const char* p : {"npm", "pnpm", "bun", "brew", "cargo", "npx"}) fake(p);
  struct Case {
    ToolSource source;
    bool cask;
    ActionKind action;
    const char* program;
    std::string args;
  } cases[] = {
      {ToolSource::npm, false, ActionKind::update, "npm", "install -g pkg@latest"},
      {ToolSource::pnpm, false, ActionKind::uninstall, "pnpm", "remove -g pkg"},
      {ToolSource::bun, false, ActionKind::update, "bun", "add -g pkg@latest"},
      {ToolSource::homebrew, true, ActionKind::update, "brew", "upgrade --cask pkg"},
      {ToolSource::cargo, false, ActionKind::uninstall, "cargo", "uninstall pkg"},
      {ToolSource::npx, false, ActionKind::update, "npx", "-y pkg@latest --version"},
  };
  for (const auto& c : cases) {
    const std::string key = std::string(c.program) + "-tool";
    add(key, c.source, " pkg ", c.cask);  // the package is used trimmed
    fs::remove(log(c.program));           // earlier rescans probed every fake
    auto r = run(key, c.action);
    ASSERT_TRUE(r) << c.program << ": " << r.error().detail;
    std::string log = runs(c.program);
    // Only the first line is compared, because the rescan after a success may call the same fake
    // again and append more lines.
    EXPECT_EQ(log.substr(0, log.find('\n')), c.args) << c.program;
    auto action_log = engine_->cli().action_logs.copy();
    // A tool without a program on disk leaves the catalog in the rescan, and its log with it.
    EXPECT_FALSE(action_log.contains(key)) << c.program;
  }
  // Each success ran a whole rescan, which asks npm for its global folder.
  EXPECT_NE(runs("npm").find("root -g"), std::string::npos);
}

// Every case must be refused before any command runs: the table gives each error code and detail.
// The checks after the loop show that no event, action log or running entry is left behind.
TEST_F(ToolActions, RefusalsLeaveNoTrace) {
  add("missing", ToolSource::npm, "m");
  // cli_missing is set through tools.with after add, because add builds its CliTool without that
  // field.
  engine_->cli().tools.with([](ToolMap& m) { m["missing"].cli_missing = true; });
  add("nopkg", ToolSource::npm, std::nullopt);
  add("dash", ToolSource::npm, "-g");
  add("blank", ToolSource::npm, "  ");
  add("npx", ToolSource::npx, "cowsay");
  add("pipx", ToolSource::pipx, "black");
  add("bin", ToolSource::standalone, "x");
  struct Case {
    std::string key;
    ActionKind action;
    CliActionError error;
  } cases[] = {
      {"absent", ActionKind::update, {"tool_not_found", "", std::nullopt}},
      {"missing", ActionKind::update, {"missing_tool_update", "missing", std::nullopt}},
      {"missing", ActionKind::uninstall, {"missing_tool_uninstall", "missing", std::nullopt}},
      {"nopkg", ActionKind::update, {"no_package_semantics", "", std::nullopt}},
      {"dash", ActionKind::update, {"source_action_unsupported", "npm", std::nullopt}},
      {"blank", ActionKind::uninstall, {"source_action_unsupported", "npm", std::nullopt}},
      {"npx", ActionKind::uninstall, {"source_action_unsupported", "npx", std::nullopt}},
      {"pipx", ActionKind::update, {"source_action_unsupported", "pipx", std::nullopt}},
      {"bin", ActionKind::update, {"source_action_unsupported", "bin", std::nullopt}},
      {"npx", ActionKind::remove, {"remove_not_allowed", "", std::nullopt}},
  };
  // Subscribing before the loop means any announcement made by a refusal would still be waiting in
  // rx at the end.
  auto rx = engine_->cli().cli_events.subscribe();
  for (const auto& c : cases) {
    auto r = run(c.key, c.action);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error(), c.error) << c.key;
  }
  EXPECT_FALSE(rx.try_recv().has_value());
  EXPECT_TRUE(engine_->cli().action_logs.copy().empty());
  EXPECT_TRUE(engine_->cli().running_actions.copy().empty());
}

// npm and pnpm share one queue while homebrew has its own. The test holds npm's command, queues a
// pnpm action behind it, and lets a brew action run alongside. Releases happen in order so each
// future can finish.
TEST_F(ToolActions, OneCommandPerFamilyAtATime) {
  fake("npm");
  fake("brew");
  add("a", ToolSource::npm, "a");
  add("b", ToolSource::pnpm, "b");  // pnpm shares npm's queue
  add("c", ToolSource::homebrew, "c");
  fake("pnpm");
  hold("a@latest");
  hold("c");
  auto& cli = engine_->cli();

  auto first = asio::co_spawn(rt_.executor(), act("a", ActionKind::update), asio::use_future);
  // Waiting for the fake's log line proves "a" is inside npm's queue before "b" is started.
  wait_until([&] { return runs("npm").find("install -g a@latest") != std::string::npos; });
  auto second = asio::co_spawn(rt_.executor(), act("b", ActionKind::update), asio::use_future);
  // "b" is listed in running_actions while it is still waiting for the queue, not only once its
  // command runs.
  wait_until([&] { return cli.running_actions.copy().contains("b"); });
  // Another family runs next to the held npm command.
  auto third = asio::co_spawn(rt_.executor(), act("c", ActionKind::update), asio::use_future);
  wait_until([&] { return runs("brew").find("upgrade c") != std::string::npos; });
  // A tool with an action under way takes no second one.
  auto busy = run("a", ActionKind::uninstall);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, "action_in_progress");
  // An empty pnpm log proves "b" has not started, even though it is listed as running.
  EXPECT_EQ(runs("pnpm"), "");  // still waiting for npm's queue

  release("a@latest");
  // first completes once a@latest is released, and second can only start after that, so the order
  // of these gets matters.
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  release("c");
  EXPECT_TRUE(third.get());
  // The rescans after each action may ask pnpm for its version too.
  EXPECT_NE(("\n" + runs("pnpm")).find("\nadd -g b@latest\n"), std::string::npos) << runs("pnpm");
  EXPECT_TRUE(cli.running_actions.copy().empty());
}

// A tool with a run under way takes no second one, a user check included: two runs would
// write into one action log and close each other's state.
TEST_F(ToolActions, CheckAndActionNeverRunTogether) {
  fake("npm");
  add("a", ToolSource::npm, "a");
  const std::string check_hold = (env_.home() / "hold/check").string();
  engine_->cli().user_entries.with([&](UserEntryMap& m) {
    // The check loops while check_hold exists, then prints "latest 9.9.9". The update command only
    // echoes.
    m["a"].check_cmd = "while [ -e '" + check_hold + "' ]; do sleep 0.05; done; echo latest 9.9.9";
    m["a"].update_cmd = "echo updated";
  });
  auto& cli = engine_->cli();
  auto check = [&] { return run_on(rt_, run_user_command(*engine_, rt_.blocking_pool(), "a", UserCommandKind::check)); };
  auto log_of_a = [&] { return cli.action_logs.copy().at("a"); };

  // A check during an update.
  hold("a@latest");
  auto update = asio::co_spawn(rt_.executor(), act("a", ActionKind::update), asio::use_future);
  wait_until([&] { return runs("npm").find("install -g a@latest") != std::string::npos; });
  // A refused check must leave the update's log open and unchanged, and must record no latest
  // version.
  auto refused = check();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "action_in_progress");
  EXPECT_EQ(log_of_a().kind, "update");
  EXPECT_TRUE(log_of_a().running);
  EXPECT_EQ(cli.clone_tools().at("a").latest, std::nullopt);
  release("a@latest");
  // The update's own log closes with its result; the rescan then drops the tool without a
  // program, and its log with it.
  EXPECT_TRUE(update.get());

  // An action, and the user's update, during a check.
  add("a", ToolSource::npm, "a");
  // The tool is re-added because the rescan after the update dropped it. The marker makes the next
  // check wait.
  write_file(check_hold, "");
  auto checking = asio::co_spawn(rt_.executor(), run_user_command(*engine_, rt_.blocking_pool(), "a", UserCommandKind::check),
                                 asio::use_future);
  // The check's progress is seen through its action log, because a check never appears in
  // running_actions.
  wait_until([&] { return cli.action_logs.copy().contains("a"); });
  for (auto kind : {ActionKind::update, ActionKind::uninstall}) {
    auto busy = run("a", kind);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().code, "action_in_progress");
  }
  // A user-defined update is refused the same way as a built-in action while the check holds the
  // key.
  auto user_update = run_on(rt_, run_user_command(*engine_, rt_.blocking_pool(), "a", UserCommandKind::update));
  ASSERT_FALSE(user_update);
  EXPECT_EQ(user_update.error().code, "action_in_progress");
  EXPECT_TRUE(cli.running_actions.copy().empty());  // a check is not listed as an action
  fs::remove(check_hold);
  auto checked = checking.get();
  ASSERT_TRUE(checked) << checked.error().detail;
  // "9.9.9" is the version taken from the check's "latest 9.9.9" output.
  EXPECT_EQ(*checked, "9.9.9");
  EXPECT_EQ(log_of_a().kind, "check");
  EXPECT_EQ(log_of_a().ok, true);
  // Once the check finishes the key is free, so a second check succeeds.
  EXPECT_TRUE(check());  // free again
}

TEST_F(ToolActions, OutputStreamsIntoTheActionLog) {
  // The fake writes stdout, stderr, stdout and exits 3. The error detail keeps only the stderr
  // tail, "two".
  write_script(pm() / "npm", "printf 'one\\n'; printf 'two\\n' >&2; printf 'three\\n'; exit 3\n");
  add("t", ToolSource::npm, "t");
  auto rx = engine_->cli().action_log_events.subscribe();
  auto r = run("t", ActionKind::update);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (CliActionError{"command_exit_code", "npm: exit code 3\ntwo", std::nullopt}));

  std::vector<ActionLogEvent> events;
  // The first event opens the log as running with empty text, the last closes it with ok false,
  // and those between carry output chunks.
  for (auto e = rx.try_recv(); e.has_value(); e = rx.try_recv()) events.push_back(*e.value);
  ASSERT_GE(events.size(), 3u);
  EXPECT_TRUE(events.front().running);
  EXPECT_EQ(events.front().text, "");
  EXPECT_FALSE(events.back().running);
  EXPECT_EQ(events.back().ok, false);
  std::string streamed;
  for (size_t i = 1; i + 1 < events.size(); ++i) streamed += events[i].text;
  // Size and containment are checked instead of exact order, because stdout and stderr arrive
  // through separate streams and may interleave differently.
  EXPECT_EQ(streamed.size(), std::string("one\ntwo\nthree\n").size());
  for (const char* line : {"one\n", "two\n", "three\n"}) EXPECT_NE(streamed.find(line), std::string::npos);

  auto log = engine_->cli().action_logs.copy().at("t");
  // The log holds only streamed output; the failure detail is not appended to it.
  EXPECT_EQ(log.text, streamed);  // the failure text is not in the log
  EXPECT_EQ(log.ok, false);
  EXPECT_NE(read_file(*engine_->cli().action_logs_path()).find("three"), std::string::npos);  // kept on disk
}

TEST_F(ToolActions, TimeLimitKillsTheWholeGroup) {
  const fs::path pid_file = env_.home() / "child.pid";
  // The script starts a background sleep 60 and records its pid. Only killing the whole process
  // group stops that grandchild when the 1 s limit expires.
  write_script(pm() / "npm", "echo started\nsleep 60 & echo $! > '" + pid_file.string() + "'\nwait\n");
  auto& cli = engine_->cli();
  // The log for "k" is opened first, so the output streamed before the timeout can be read back
  // afterwards.
  cli.start_action_log("k", "update");
  std::string path = pm().string() + ":/usr/bin:/bin";
  CommandLine line{"npm", {"install"}};
  auto outcome = run_on(rt_, run_streamed_command(cli, "k", line, path, {}, 1s));
  EXPECT_EQ(outcome.kind, CommandOutcome::Kind::timed_out);
  EXPECT_EQ(labelled_failure("npm", 1s, outcome), (CliActionError{"command_timeout", "npm (1s)", std::nullopt}));
  EXPECT_EQ(cli.action_logs.copy().at("k").text, "started\n");  // output so far stays

  std::string pid = read_file(pid_file);
  // Drops the newline echo added after the pid.
  pid.erase(pid.find_last_not_of("\n") + 1);
  auto alive = [&] {
    std::string stat = read_file("/proc/" + pid + "/stat");
    auto paren = stat.rfind(')');
    // The state letter follows the last ')' of /proc/<pid>/stat, and a 'Z' counts as gone. A
    // missing file gives no ')' and so also counts as gone.
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
  };
  // Allows up to 500 × 10 ms, 5 s, for the killed process to disappear.
  for (int i = 0; i < 500 && alive(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive());

  // A program not found on PATH gives spawn_failed, not an exit code.
  auto missing = run_on(rt_, run_streamed_command(cli, "k", CommandLine{"no-such-pm", {}}, path, {}, 1s));
  EXPECT_EQ(missing.kind, CommandOutcome::Kind::spawn_failed);
}

TEST_F(ToolActions, RemovalMovesTheProgramToTheTrash) {
  const fs::path program = env_.home() / "tools/mytool";
  write_script(program, "echo hi\n");
  // The path is padded with spaces and the package is blank, so removal must trim the path and
  // must not depend on a package.
  add("bin:mytool", ToolSource::standalone, "  ", false, " " + program.string() + " ");
  // A log planted in advance shows that a successful removal deletes it too.
  engine_->cli().action_logs.with([](ActionLogMap& m) { m["bin:mytool"] = CliActionLog{.kind = "update"}; });
  auto r = run("bin:mytool", ActionKind::remove);
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_FALSE(fs::exists(program));
  const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
  EXPECT_EQ(read_file(trash / "files/mytool"), "#!/bin/sh\necho hi\n");
  EXPECT_TRUE(fs::exists(trash / "info/mytool.trashinfo"));
  EXPECT_FALSE(engine_->cli().clone_tools().contains("bin:mytool"));
  EXPECT_FALSE(engine_->cli().action_logs.copy().contains("bin:mytool"));

  struct Case {
    std::string path;
    ToolSource source;
    std::string code;
  } refusals[] = {
      {"/tmp/with\"quote", ToolSource::standalone, "remove_no_path"},
      {"relative/tool", ToolSource::unknown, "remove_no_path"},
      {"   ", ToolSource::standalone, "remove_no_path"},
      {program.string(), ToolSource::npm, "remove_not_allowed"},
  };
  // Each refusal reuses key "x", which add overwrites. A quoted, relative or blank path gives
  // remove_no_path, and a non-standalone source gives remove_not_allowed even for a real file.
  for (const auto& c : refusals) {
    add("x", c.source, std::nullopt, false, c.path);
    auto refused = run("x", ActionKind::remove);
    ASSERT_FALSE(refused) << c.path;
    EXPECT_EQ(refused.error().code, c.code) << c.path;
  }

  // A file the Trash cannot take: the failure is reported and the tool stays.
  add("gone", ToolSource::standalone, std::nullopt, false, (env_.home() / "nothing-here").string());
  // A path with no file fails in the Trash step: the error is trash_failed, the log is closed with
  // ok false, and the tool stays in the catalog.
  auto failed = run("gone", ActionKind::remove);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "trash_failed");
  EXPECT_EQ(engine_->cli().action_logs.copy().at("gone").ok, false);
  EXPECT_TRUE(engine_->cli().clone_tools().contains("gone"));
}

}  // namespace
}  // namespace zorvik
