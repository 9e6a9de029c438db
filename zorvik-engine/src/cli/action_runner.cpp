/*
 * Runs a tool's package-manager command as a child process, streams its output into the tool's
 * action log, and turns the outcome into a labelled error. Commands from npm-style sources,
 * Homebrew and cargo first wait for a permit from their source's semaphore in CliState. Other
 * sources run without waiting. run_package_manager_command ties the steps in order: permit,
 * login-shell PATH, log start, proxy variables, streamed run, failure label, log close, then
 * permit release.
 */
#include "zorvik/cli/action_runner.hpp"

#include "cli/scan_util.hpp"
#include "zorvik/cli/action_scope.hpp"
#include "zorvik/process.hpp"
#include "zorvik/proxy.hpp"
#include "zorvik/shell_env.hpp"
#include "zorvik/text.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace asio = boost::asio;

namespace {

// npm, pnpm, bun and npx share npm_queue. A null result means the source has no queue.
AsyncSemaphore* queue_of(CliState& catalog, ToolSource source) {
  switch (source) {
    case ToolSource::npm:
    case ToolSource::pnpm:
    case ToolSource::bun:
    case ToolSource::npx: return &catalog.npm_queue;
    case ToolSource::homebrew: return &catalog.brew_queue;
    case ToolSource::cargo: return &catalog.cargo_queue;
    case ToolSource::pipx:
    case ToolSource::go:
    case ToolSource::standalone:
    case ToolSource::unknown: return nullptr;
  }
  // Reached only with a value outside the enumeration.
  return nullptr;
}

}  // namespace

asio::awaitable<AsyncSemaphore::Permit> acquire_action_permit(CliState& catalog, ToolSource source) {
  AsyncSemaphore* queue = queue_of(catalog, source);
  // A source without a queue gets an empty Permit and never waits.
  if (!queue) co_return AsyncSemaphore::Permit{};
  co_return co_await queue->acquire();
}

asio::awaitable<CommandOutcome> run_streamed_command(CliState& catalog, std::string key, CommandLine command,
                                                     std::string path,
                                                     std::vector<std::pair<std::string, std::string>> proxy,
                                                     std::chrono::seconds limit) {
  CommandOutcome outcome;
  // The program is looked up on the PATH the child gets, not on ours.
  auto program = cli_scan::find_executable(command.program, path);
  if (!program) {
    // No process is started; only the error text is set.
    outcome.error = "No such file or directory (os error 2)";
    co_return outcome;
  }
  ProcessSpec spec{.program = std::move(*program), .args = std::move(command.args)};
  // spec.env gets PATH first, then each proxy pair in the order given.
  spec.env.emplace_back("PATH", std::move(path));
  for (auto& pair : proxy) spec.env.push_back(std::move(pair));
  // The callback copies key but holds catalog by reference, so catalog must outlive the run.
  // Chunks from either stream are made valid UTF-8 and appended to the log.
  OutputChunkFn to_log = [&catalog, key](OutputStream, std::string_view chunk) {
    catalog.append_action_log(key, utf8_lossy(chunk));
  };
  auto ran = co_await run_process_streamed(std::move(spec), limit, std::move(to_log));
  if (!ran) {
    outcome.error = ran.error().detail;
    co_return outcome;
  }
  // A timed-out run copies no exit code and no output.
  if (ran->timed_out) {
    outcome.kind = CommandOutcome::Kind::timed_out;
    co_return outcome;
  }
  outcome.kind = CommandOutcome::Kind::exited;
  // A process ended by a signal leaves exit_code empty, and labelled_failure then prints -1.
  if (ran->signal == 0) outcome.exit_code = ran->exit_code;
  outcome.success = ran->success();
  outcome.out = std::move(ran->out);
  outcome.err = std::move(ran->err);
  co_return outcome;
}

// Joins up to five of the last lines with newlines, newest first: "a\nb\nc" gives "c\nb\na".
std::string output_tail(std::string_view text) {
  auto lines = split_lines(text);
  std::string out;
  size_t taken = 0;
  for (auto it = lines.rbegin(); it != lines.rend() && taken < 5; ++it, ++taken) {
    if (taken) out += '\n';
    out.append(*it);
  }
  return out;
}

std::optional<CliActionError> labelled_failure(const std::string& program, std::chrono::seconds limit,
                                               const CommandOutcome& outcome) {
  using Kind = CommandOutcome::Kind;
  switch (outcome.kind) {
    case Kind::exited: {
      if (outcome.success) return std::nullopt;
      // Only stderr feeds the tail, and the same tail is passed to classify_check_error. Example
      // detail: "npm: exit code 1" followed by that tail.
      std::string tail = output_tail(utf8_lossy(outcome.err));
      std::string detail = program + ": exit code " + std::to_string(outcome.exit_code.value_or(-1));
      if (!tail.empty()) detail += "\n" + tail;
      return CliActionError{"command_exit_code", std::move(detail), classify_check_error(tail)};
    }
    case Kind::timed_out:
      return CliActionError{"command_timeout", program + " (" + std::to_string(limit.count()) + "s)", std::nullopt};
    case Kind::spawn_failed:
      return CliActionError{"command_spawn_failed", program + ": " + outcome.error, std::nullopt};
    case Kind::wait_failed:
      // A failed wait is reported under the same code as a failed spawn.
      return CliActionError{"command_spawn_failed", program + ": 等待子进程退出失败", std::nullopt};
  }
  // Reached only with a kind outside the enumeration.
  return std::nullopt;
}

asio::awaitable<std::pair<std::string, Result<void, CliActionError>>> run_package_manager_command(
    CliState& catalog, std::string key, std::string kind, CommandLine command, std::chrono::seconds limit,
    ToolSource source) {
  // The permit is held until the log is finished, so the next command of the queue starts
  // its log only after this one's is closed.
  auto permit = co_await acquire_action_permit(catalog, source);
  // The PATH from the login shell is both given to the child and returned to the caller alongside
  // the result.
  std::string path = co_await login_shell_env();
  ActionLogRun log(catalog, key, kind);
  auto proxy = co_await proxy_env();
  const std::string program = command.program;
  auto outcome = co_await run_streamed_command(catalog, key, std::move(command), path, std::move(proxy), limit);
  auto failure = labelled_failure(program, limit, outcome);
  // If an exception escapes before this line, ActionLogRun's destructor closes the log as failed.
  log.finish(!failure);
  permit.reset();
  Result<void, CliActionError> result;
  if (failure) result = std::move(*failure);
  co_return std::pair{std::move(path), std::move(result)};
}

}  // namespace zorvik
