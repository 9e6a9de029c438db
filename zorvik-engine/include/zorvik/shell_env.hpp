#pragma once
// The user's login-shell environment.
//
// A program started from the desktop inherits a minimal PATH without the folders the user's
// shell profile adds. Every child we start for the user gets the login shell's PATH
// instead: login_shell_env() runs the login shell once per process, takes PATH from its
// environment and keeps it. Only PATH is handed to children; the captured environment also
// serves the automatic proxy detection (proxy.hpp), which scans it for proxy variables.
//
// Nothing here reports an error: a shell that cannot start, fails or hangs gives no capture,
// and the PATH then falls back to the program's own, completed with the standard folders.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zorvik/async_semaphore.hpp"

namespace zorvik {

// Limit of one run of the login shell.
inline constexpr std::chrono::milliseconds kLoginShellLimit{8000};

// The folders every PATH gets when the login shell's cannot be had, in this order.
inline constexpr const char* kStandardPathFolders[] = {
    "/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/local/sbin",
    "/usr/bin",          "/bin",               "/usr/sbin",      "/sbin"};

// The user's login shell: SHELL when it is set and valid UTF-8 (an empty value is returned
// as it is), else "/bin/zsh".
std::string login_shell();

// The standard output of "/usr/bin/env" run by the login shell ("-l -i -c", then, when that
// fails, "-l -c"), decoded as UTF-8 with invalid sequences replaced: NAME=VALUE lines.
// Each attempt has `limit`; a failed, killed or overrunning attempt counts as failed.
// Nothing when both fail. Not cached: each call runs the shell. Safe to run concurrently.
boost::asio::awaitable<std::optional<std::string>> capture_login_env(
    std::chrono::milliseconds limit = kLoginShellLimit);

// The value of the first line "PATH=..." whose trimmed value is non-empty and contains a
// '/', trimmed; nothing when there is none.
std::optional<std::string> path_from_env(std::string_view env);

// `path` without empty segments, with each missing standard folder appended in order.
std::string complete_path(std::string_view path);

// A once-filled cell for the login-shell PATH. The first get() captures it (the shell's
// PATH as reported, else the program's own PATH through complete_path) and every later
// get() returns the stored copy without a lock. Concurrent first callers wait for one
// capture; when the capturing caller is cancelled, a waiting one takes over.
class LoginPathCell {
 public:
  explicit LoginPathCell(std::chrono::milliseconds limit = kLoginShellLimit) : limit_(limit) {}
  boost::asio::awaitable<std::string> get();

 private:
  std::chrono::milliseconds limit_;
  AsyncMutex fill_lock_;          // held by the one caller that captures
  std::string value_;             // written once, before filled_ is set
  std::atomic<bool> filled_{false};
};

// The process-wide login-shell PATH (one LoginPathCell for the life of the process).
boost::asio::awaitable<std::string> login_shell_env();

// Test seam: forgets the process-wide PATH, so that the next login_shell_env() captures it
// again (tests that change SHELL or PATH run in one process one after another). A capture
// already under way finishes into the forgotten cell.
void reset_login_shell_env_for_testing();

}  // namespace zorvik
