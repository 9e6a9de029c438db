#pragma once
// What the tool actions and the user's own commands share: the action queues that let one
// command per package-manager family run at a time, the streamed command runner that
// copies a child's output live into the tool's action log under a time limit, the failure
// texts of a run, and the complete run of one package-manager command.
//
// Children are started by the process layer (own process group, stdin /dev/null, the
// program's environment with PATH and the proxy variables set on top, the whole group
// killed at the limit). The coroutines run on the run time and never block a thread; the
// queues wait without a limit and in arrival order.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zorvik/async_semaphore.hpp"
#include "zorvik/cli/records.hpp"
#include "zorvik/cli/state.hpp"
#include "zorvik/result.hpp"

namespace zorvik {

// The error of a tool action or user command: a fixed snake_case code, a detail (may be
// empty) and an optional hint ("github_rate_limit", "dns_hijack", "resolve_failed").
using CliActionError = Error;

// Time limits of the catalog's commands.
inline constexpr std::chrono::seconds kUpdateLimit{1800};
inline constexpr std::chrono::seconds kUninstallLimit{180};
inline constexpr std::chrono::seconds kRemoveLimit{10};
inline constexpr std::chrono::seconds kUserCheckLimit{30};
inline constexpr std::chrono::seconds kUserUpdateLimit{300};

// A program (a bare name found on the child's PATH, or a path) and its arguments.
struct CommandLine {
  std::string program;
  std::vector<std::string> args;
  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

struct CommandOutcome {
  enum class Kind { exited, timed_out, spawn_failed, wait_failed };
  Kind kind = Kind::spawn_failed;
  std::optional<int> exit_code;  // exited: absent when a signal ended the child
  bool success = false;          // exited with code 0
  std::string out;               // all bytes of each stream, in the order read
  std::string err;
  std::string error;  // spawn_failed: the system's text
};

// The permit of the tool's queue: npm, pnpm, bun and npx share one, Homebrew and cargo
// have one each; pipx, go, standalone and unknown take none (returns an empty permit at
// once). Waits for the permit otherwise. The permit is given back when destroyed.
boost::asio::awaitable<AsyncSemaphore::Permit> acquire_action_permit(CliState& catalog, ToolSource source);

// Runs `command` with PATH = `path` and then the `proxy` pairs set on top of the program's
// environment, appending every read of its output (decoded by itself, invalid or cut
// sequences replaced) to the key's action log while it runs. The limit counts from the
// start; when it passes the whole group is killed and the outcome is timed_out (output so
// far stays in the log). Neither starts nor finishes the action log.
boost::asio::awaitable<CommandOutcome> run_streamed_command(CliState& catalog, std::string key, CommandLine command,
                                                            std::string path,
                                                            std::vector<std::pair<std::string, std::string>> proxy,
                                                            std::chrono::seconds limit);

// The last five lines of `text`, the last first, joined by "\n" ("\r" before "\n" dropped;
// a final "\n" starts no line).
std::string output_tail(std::string_view text);

// None for a successful exit; else "command_exit_code" ("{program}: exit code {N}" and the
// stderr tail, with a hint from it), "command_timeout" ("{program} ({limit}s)") or
// "command_spawn_failed" ("{program}: {system text}").
std::optional<CliActionError> labelled_failure(const std::string& program, std::chrono::seconds limit,
                                               const CommandOutcome& outcome);

// One update or uninstall: waits for the source's queue, starts the action log (kind
// "update" or "uninstall"), runs the command with the login PATH and the proxy variables,
// finishes the log with the result, and gives the permit back. Returns the PATH it ran
// with and the result. The log holds the command's output only, never the failure text.
boost::asio::awaitable<std::pair<std::string, Result<void, CliActionError>>> run_package_manager_command(
    CliState& catalog, std::string key, std::string kind, CommandLine command, std::chrono::seconds limit,
    ToolSource source);

}  // namespace zorvik
