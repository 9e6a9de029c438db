#include "zorvik/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <chrono>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "net_env.hpp"
#include "zorvik/descriptors.hpp"
#include "zorvik/runtime.hpp"

namespace zorvik {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::run_on;

Result<ProcessOutput> run_sh(Runtime& rt, const std::string& script, std::chrono::milliseconds limit = 60s,
                             std::vector<std::pair<std::string, std::string>> env = {}) {
  return run_on(rt, run_process(ProcessSpec{"/bin/sh", {"-c", script}, std::nullopt, std::move(env)}, limit));
}

TEST(Process, CollectsOutputAndExitStatus) {
  Runtime rt(2);
  struct Case {
    std::string script;
    std::string out, err;
    int exit_code, signal;
  } cases[] = {
      {"echo hello; echo oops >&2", "hello\n", "oops\n", 0, 0},
      {"printf 'a\\nb'; exit 3", "a\nb", "", 3, 0},
      {"kill -TERM $$", "", "", -1, SIGTERM},
  };
  for (const auto& c : cases) {
    auto r = run_sh(rt, c.script);
    ASSERT_TRUE(r.ok()) << c.script;
    EXPECT_EQ(r->out, c.out) << c.script;
    EXPECT_EQ(r->err, c.err) << c.script;
    EXPECT_EQ(r->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(r->signal, c.signal) << c.script;
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->success(), c.exit_code == 0) << c.script;
  }
}

// The child must not inherit our descriptors, ignored signals, blocked signals or stdin,
// and must lead a process group of its own.
TEST(Process, ChildStartsClean) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);  // the run time's threads inherit it
  {
    Runtime rt(2);
    auto r = run_sh(rt,
                    "cat; echo stdin-closed;"
                    "echo pgid=$(awk '{print $5}' /proc/$$/stat) pid=$$;"
                    // grep reads its own masks: the shell's own flicker while it forks.
                    "grep -E '^(SigIgn|SigBlk)' /proc/self/status;"
                    "exec ls /proc/self/fd");
    ASSERT_TRUE(r.ok());
    std::string out = r->out;
    EXPECT_NE(out.find("stdin-closed\n"), std::string::npos) << out;
    auto pgid = out.substr(out.find("pgid=") + 5, out.find(' ', out.find("pgid=")) - out.find("pgid=") - 5);
    auto pid = out.substr(out.find("pid=") + 4, out.find('\n', out.find("pid=")) - out.find("pid=") - 4);
    EXPECT_EQ(pgid, pid) << out;
    auto mask = [&](const std::string& key) {
      auto pos = out.find(key + ":\t");
      return pos == std::string::npos ? ~0ull : std::stoull(out.substr(pos + key.size() + 2, 16), nullptr, 16);
    };
    EXPECT_EQ(mask("SigBlk") & (1ull << (SIGUSR1 - 1)), 0u) << out;
    EXPECT_EQ(mask("SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << out;
    // ls sees its three standard descriptors and the folder it opened, nothing else.
    EXPECT_NE(out.find("0\n1\n2\n3\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("\n4\n"), std::string::npos) << out;
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::close(leaked);
}

// Issue 36: the program raises its soft descriptor limit to the hard one; a child gets the
// limit the program was started with, as it would have without us. The child's own hard
// limit is ours.
TEST(Process, ChildGetsTheDescriptorLimitTheProgramStartedWith) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max == RLIM_INFINITY) GTEST_SKIP() << "no hard descriptor limit";
  // The limit we were started with, or half the hard one when they are the same (children
  // of later tests get this limit too).
  rlimit started = before;
  if (before.rlim_cur == before.rlim_max) started.rlim_cur = before.rlim_max / 2;
  if (started.rlim_cur < 64) GTEST_SKIP() << "hard descriptor limit too low";
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &started), 0);
  ASSERT_TRUE(raise_descriptor_limit());
  EXPECT_EQ(descriptor_limit(), static_cast<size_t>(before.rlim_max));
  {
    Runtime rt(2);
    auto r = run_sh(rt, "ulimit -S -n; ulimit -H -n");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out, std::to_string(started.rlim_cur) + "\n" + std::to_string(before.rlim_max) + "\n");
  }
  ::setrlimit(RLIMIT_NOFILE, &before);
}

TEST(Process, EnvironmentIsOursWithLaterSettingsWinning) {
  Runtime rt(2);
  ::setenv("ZORVIK_PROCESS_TEST_KEEP", "kept", 1);
  ::setenv("ZORVIK_PROCESS_TEST_OVER", "old", 1);
  auto r = run_sh(rt, "echo $ZORVIK_PROCESS_TEST_KEEP $ZORVIK_PROCESS_TEST_OVER $ZORVIK_PROCESS_TEST_NEW", 60s,
                  {{"ZORVIK_PROCESS_TEST_OVER", "first"},
                   {"ZORVIK_PROCESS_TEST_NEW", "new"},
                   {"ZORVIK_PROCESS_TEST_OVER", "second"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "kept second new\n");
  ::unsetenv("ZORVIK_PROCESS_TEST_KEEP");
  ::unsetenv("ZORVIK_PROCESS_TEST_OVER");
}

TEST(Process, TimeLimitKillsTheWholeGroup) {
  Runtime rt(2);
  // A grandchild holds the output pipe open, so only killing the group ends the run: also
  // when the child itself has already exited.
  for (const std::string script : {"sleep 300 & echo $!; wait", "sleep 300 & echo $!"}) {
    auto r = run_sh(rt, script, 2s);
    ASSERT_TRUE(r.ok()) << script;
    EXPECT_TRUE(r->timed_out) << script;
    EXPECT_FALSE(r->success()) << script;
    pid_t grandchild = std::stoi(r->out);
    // Killed with the group; init reaps it soon after.
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_lives(grandchild); })) << script;
  }
}

TEST(Process, CancellingTheWaitKillsAndReapsTheChild) {
  testing::TempHome home;
  Runtime rt(2);
  const auto pid_file = home / "pid";
  // The second branch wins once the child is surely running, which cancels the first.
  auto child_started = [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (testing::read_file(pid_file).find('\n') == std::string::npos) {
      timer.expires_after(20ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
  };
  auto race = [&]() -> asio::awaitable<size_t> {
    ProcessSpec spec{"/bin/sh", {"-c", "echo $$ > '" + pid_file.string() + "'; exec sleep 300"}, std::nullopt, {}};
    auto winner = co_await on_own_strand(run_process(std::move(spec), 600s) || child_started());
    co_return winner.index();
  };
  EXPECT_EQ(run_on(rt, race()), 1u);
  pid_t child = std::stoi(testing::read_file(pid_file));
  EXPECT_TRUE(::kill(child, 0) != 0 && errno == ESRCH);  // killed and already reaped
}

TEST(Process, SpawnFailuresAreErrors) {
  Runtime rt(2);
  ProcessSpec missing{"/nonexistent/program", {}, std::nullopt, {}};
  ProcessSpec bad_cwd{"/bin/sh", {"-c", "true"}, std::filesystem::path("/nonexistent/folder"), {}};
  ProcessSpec not_on_path{"zorvik-no-such-tool", {}, std::nullopt, {}};
  for (const auto& spec : {missing, bad_cwd, not_on_path}) {
    auto r = run_on(rt, run_process(spec, 60s));
    ASSERT_FALSE(r.ok()) << spec.program;
    EXPECT_EQ(r.error().code, "spawn_failed");
    EXPECT_NE(r.error().detail.find("No such file or directory"), std::string::npos) << r.error().detail;
  }
}

TEST(Process, OutputBeyondTheCapIsDroppedWithoutBlockingTheChild) {
  Runtime rt(2);
  auto r = run_on(rt, run_process(ProcessSpec{"/bin/sh", {"-c", "head -c 1000000 /dev/zero; echo done >&2"},
                                              std::nullopt, {}},
                                  60s, 1000));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out.size(), 1000u);
  EXPECT_EQ(r->err, "done\n");
  EXPECT_TRUE(r->success());
}

}  // namespace
}  // namespace zorvik

namespace zorvik {
namespace {

// Waits (bounded) until the detached child has ended, then reaps it.
std::optional<int> wait_detached(const DetachedChild& child) {
  for (int i = 0; i < 6000; ++i) {
    if (auto code = reap_child(child.pid)) return code;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

TEST(Process, DetachedChildLeadsItsOwnSessionInItsFolder) {
  testing::TempHome home;
  auto report = home.root() / "report";
  // The child writes what it sees to a file: its output goes nowhere.
  auto child = spawn_detached({.program = "/bin/sh",
                               .args = {"-c", "echo out; echo err >&2; "
                                              "echo $(awk '{print $6}' /proc/$$/stat) $$ $(pwd) > \"$REPORT\""},
                               .cwd = home.root(),
                               .env = {{"REPORT", report.string()}}});
  ASSERT_TRUE(child.ok()) << child.error().detail;
  EXPECT_EQ(wait_detached(*child), 0);
  ::close(child->exit_fd);
  std::ifstream in(report);
  std::string sid, pid, cwd;
  in >> sid >> pid >> cwd;
  EXPECT_EQ(sid, pid) << "the child leads a new session";
  EXPECT_EQ(cwd, home.root().string());

  auto failing = spawn_detached({.program = "/bin/sh", .args = {"-c", "exit 3"}});
  ASSERT_TRUE(failing.ok());
  EXPECT_EQ(wait_detached(*failing), 3);
  ::close(failing->exit_fd);

  auto missing = spawn_detached({.program = "/bin/sh", .cwd = home.root() / "gone"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().detail, "spawn /bin/sh: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zorvik
