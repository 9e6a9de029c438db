/*
 * Tests the helpers that find the login PATH: reading a usable PATH line from captured environment
 * text, adding standard folders to a PATH, choosing the shell from SHELL, running that shell to
 * capture its environment, and LoginPathCell, which holds one result for every caller. A captured
 * PATH is returned as found, while a fallback built from the process's own PATH goes through
 * complete_path. Once the cell has a value, even a fallback, it never runs the shell again.
 */
#include "zorvik/shell_env.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "net_env.hpp"

namespace zorvik {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::NetEnv;
using testing::run_on;

// Only lines named exactly PATH count, and the first one wins. Empty or relative values are
// skipped, and values are trimmed of spaces, tabs and a trailing carriage return.
TEST(ShellEnv, PathFromEnvTakesTheFirstUsableLine) {
  struct Case {
    std::string env;
    std::optional<std::string> path;
  } cases[] = {
      {"Welcome!\nHOME=/h\nPATH=/a/bin:/usr/bin\nPATH=/second\n", "/a/bin:/usr/bin"},
      {"PATH=   \nPATH=relative\nPATH=\t /usr/bin:/bin  \r\n", "/usr/bin:/bin"},
      {"MYPATH=/x\nXPATH=/y\n", std::nullopt},
      {"PATH=\xc2\xa0/opt/x\xc2\xa0\n", "/opt/x"},  // trimmed of Unicode white space
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(path_from_env(c.env), c.path) << c.env;
}

TEST(ShellEnv, CompletePathAppendsMissingStandardFolders) {
  // Empty entries are dropped and duplicates are kept as given. A standard folder is added only if
  // no entry equals it exactly, so "/usr/bin/" does not stand for /usr/bin.
  EXPECT_EQ(complete_path("/usr/bin::/bin:/usr/bin"),
            "/usr/bin:/bin:/usr/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:/usr/sbin:/sbin");
  EXPECT_EQ(complete_path(""),
            "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:/usr/bin:/bin:/usr/sbin:/sbin");
  EXPECT_EQ(complete_path("/usr/bin/:/x"),
            "/usr/bin/:/x:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:/usr/bin:/bin:/usr/sbin:/sbin");
}

TEST(ShellEnv, LoginShellComesFromShell) {
  NetEnv env;
  ::setenv("SHELL", "/usr/bin/fish", 1);
  // An empty SHELL is returned unchanged, but a value that is not valid UTF-8, or no SHELL at all,
  // gives /bin/zsh.
  EXPECT_EQ(login_shell(), "/usr/bin/fish");
  ::setenv("SHELL", "", 1);
  EXPECT_EQ(login_shell(), "");
  ::setenv("SHELL", "/bin/\xff", 1);
  EXPECT_EQ(login_shell(), "/bin/zsh");
  ::unsetenv("SHELL");
  EXPECT_EQ(login_shell(), "/bin/zsh");
}

// The second case shows the retry: the shell fails only under -i, so capture runs it again with
// just -l. Byte \377 becomes the replacement character U+FFFD.
TEST(ShellEnv, CaptureRunsALoginShellAndDecodesLossily) {
  struct Case {
    const char* name;
    std::string script;
    std::string text;  // the capture
    std::string runs;  // the shell's arguments, one run a line
  } cases[] = {
      {"interactive login shell", "printf 'banner \\377\\nPATH=/login/bin\\n'\n",
       "banner \xEF\xBF\xBD\nPATH=/login/bin\n", "-l -i -c /usr/bin/env\n"},
      {"profile fails interactively",
       "case \"$2\" in -i) echo 'profile error' >&2; exit 1;; esac\nprintf 'PATH=/second/bin\\n'\n",
       "PATH=/second/bin\n", "-l -i -c /usr/bin/env\n-l -c /usr/bin/env\n"},
  };
  for (const auto& c : cases) {
    NetEnv env;
    env.shell(c.script);
    Runtime rt(2);
    auto text = run_on(rt, capture_login_env());
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, c.text) << c.name;
    EXPECT_EQ(testing::read_file(env.shell_log()), c.runs) << c.name;
  }
}

TEST(ShellEnv, CaptureGivesNothingWhenNoShellRuns) {
  NetEnv env;
  Runtime rt(2);
  ::setenv("SHELL", (env.home() / "no-such-shell").c_str(), 1);
  EXPECT_FALSE(run_on(rt, capture_login_env()));
  ::setenv("SHELL", "", 1);
  EXPECT_FALSE(run_on(rt, capture_login_env()));
  env.shell("exit 2\n");
  EXPECT_FALSE(run_on(rt, capture_login_env()));
  // Only the exit-2 shell starts, and it runs twice (interactive, then plain), yet still gives
  // nothing.
  EXPECT_EQ(env.shell_runs(), 2u);
}

TEST(ShellEnv, LoginPathIsCapturedOnceForConcurrentCallers) {
  NetEnv env;
  // The value is trimmed, and because it was captured, no standard folders are appended.
  env.shell("printf 'x\\nPATH= /login/bin:/usr/bin \\n'\n");
  Runtime rt(4);
  LoginPathCell cell;
  std::vector<std::future<std::string>> calls;
  // Eight callers on four threads share one capture, so the shell runs only once.
  for (int i = 0; i < 8; ++i) calls.push_back(asio::co_spawn(rt.executor(), cell.get(), asio::use_future));
  for (auto& f : calls) EXPECT_EQ(f.get(), "/login/bin:/usr/bin");
  EXPECT_EQ(run_on(rt, cell.get()), "/login/bin:/usr/bin");
  EXPECT_EQ(env.shell_runs(), 1u);
}

TEST(ShellEnv, LoginPathFallsBackToOwnPathWhenTheShellHangs) {
  NetEnv env;
  env.shell("while :; do :; done\n");
  ::setenv("PATH", "/own/bin::/usr/bin", 1);
  Runtime rt(2);
  // Each attempt is killed after one second, and the fallback is the own PATH run through
  // complete_path.
  LoginPathCell cell(1s);
  const std::string expected =
      "/own/bin:/usr/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:/bin:/usr/sbin:/sbin";
  EXPECT_EQ(run_on(rt, cell.get()), expected);
  const size_t runs = env.shell_runs();  // both attempts, each killed at its limit
  // The fallback stays: the shell is not asked again.
  ::setenv("PATH", "/changed", 1);
  EXPECT_EQ(run_on(rt, cell.get()), expected);
  EXPECT_EQ(env.shell_runs(), runs);
}

TEST(ShellEnv, LoginPathWithoutAPathLineFallsBack) {
  NetEnv env;
  // "no-slash" is relative and so not usable; with PATH unset, the fallback is complete_path of an
  // empty path.
  env.shell("printf 'PATH=no-slash\\n'\n");
  ::unsetenv("PATH");
  Runtime rt(2);
  LoginPathCell cell;
  EXPECT_EQ(run_on(rt, cell.get()), complete_path(""));
}

}  // namespace
}  // namespace zorvik
