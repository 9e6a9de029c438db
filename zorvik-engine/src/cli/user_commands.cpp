/*
 * Runs a tool's user-configured check or update command through /bin/sh -c, using the login
 * shell's PATH. run_user_command takes the tool's mark and refuses early when the command's
 * program word is neither a listed shell word nor found on that PATH. Updates also wait for a
 * per-source permit. The run is streamed into the action log. A check returns a parsed latest
 * version or the first output line; an update refreshes the installed version and rescans. The
 * other functions supply the word parsing, PATH lookup and output shaping these steps use.
 */
#include "zorvik/cli/user_commands.hpp"

#include <cstdlib>
#include <filesystem>

#include "cli/scan_util.hpp"
#include "cli/text_util.hpp"
#include "zorvik/cli/action_scope.hpp"
#include "zorvik/cli/latest_output.hpp"
#include "zorvik/cli/scan_job.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/proxy.hpp"
#include "zorvik/shell_env.hpp"
#include "zorvik/text.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr size_t kSummaryChars = 120;

// Recognises environment prefixes such as "LANG=C tool": "FOO_1=x" passes, while "=x", "1A=x" and
// "a-b=c" do not.
bool is_assignment(std::string_view word) {
  auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0 || cli_scan::is_ascii_digit(word[0])) return false;
  for (char c : word.substr(0, eq))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || cli_scan::is_ascii_digit(c) || c == '_')) return false;
  return true;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

CliActionError user_error(const char* code, std::string detail = "", std::optional<std::string> hint = std::nullopt) {
  return CliActionError{code, std::move(detail), std::move(hint)};
}

// The result of a finished run, as the user sees it.
Result<std::string, CliActionError> run_result(const CommandOutcome& outcome, std::chrono::seconds limit) {
  using Kind = CommandOutcome::Kind;
  // A successful exit returns stdout and stderr combined. A failed one reports "exit code N" (-1
  // when no code is known) plus the output's tail, and the tail also picks the hint through
  // classify_check_error.
  switch (outcome.kind) {
    case Kind::exited: {
      std::string text = combined_output(outcome.out, outcome.err);
      if (outcome.success) return text;
      std::string tail = output_tail(text);
      std::string detail = "exit code " + std::to_string(outcome.exit_code.value_or(-1));
      if (!tail.empty()) detail += "\n" + tail;
      return user_error("command_exit_code", std::move(detail), classify_check_error(tail));
    }
    case Kind::timed_out: return user_error("command_timeout", "sh (" + std::to_string(limit.count()) + "s)");
    case Kind::spawn_failed: return user_error("command_spawn_failed", outcome.error);
    case Kind::wait_failed: return user_error("command_spawn_failed", "等待子进程退出失败");
  }
  return user_error("command_spawn_failed");
}

}  // namespace

std::string_view to_word(UserCommandKind kind) { return kind == UserCommandKind::check ? "check" : "update"; }

// Takes the first word that is not an assignment and strips quotes from both ends: `LANG=C
// "mytool" -v` gives mytool. A word that was only quotes, or a command of only assignments, gives
// nothing. Quoted spaces are not joined.
std::optional<std::string> command_program_word(std::string_view command) {
  for (auto word : cli_text::split_words(command)) {
    if (is_assignment(word)) continue;
    while (!word.empty() && (word.front() == '\'' || word.front() == '"')) word.remove_prefix(1);
    while (!word.empty() && (word.back() == '\'' || word.back() == '"')) word.remove_suffix(1);
    if (word.empty()) return std::nullopt;
    return std::string(word);
  }
  return std::nullopt;
}

// A program word in this list is not looked up on PATH.
bool is_shell_keyword(std::string_view word) {
  static constexpr std::string_view kKeywords[] = {"(",    ".",   ":",    "[",    "{",    "cd",     "if",     "for",
                                                   "set",  "eval", "exec", "test", "while", "export", "source", "command"};
  for (auto k : kKeywords)
    if (word == k) return true;
  return false;
}

// A word holding "/" is tested as a path, with "~/" expanded from HOME (when HOME is unset, the
// literal path is tested). A bare name is looked for in each non-empty PATH folder. Only
// regular-file status is checked, not execute permission.
bool find_on_path(std::string_view word, std::string_view path_list) {
  if (word.find('/') != std::string_view::npos) {
    if (word.starts_with("~/")) {
      const char* home = std::getenv("HOME");
      return is_regular(home ? fs::path(home) / std::string(word.substr(2)) : fs::path(std::string(word)));
    }
    return is_regular(fs::path(std::string(word)));
  }
  for (auto folder : cli_scan::split_all(path_list, ':'))
    if (!folder.empty() && is_regular(fs::path(std::string(folder)) / std::string(word))) return true;
  return false;
}

std::string combined_output(std::string_view out, std::string_view err) {
  std::string text = utf8_lossy(out);
  std::string err_text = utf8_lossy(err);
  // stderr that is blank after trimming is dropped; otherwise it follows stdout, with a line feed
  // added between them when needed.
  if (trim_space(err_text).empty()) return text;
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  return text + err_text;
}

std::string summary_line(std::string_view text) {
  // Only the first line is used, trimmed and cut to kSummaryChars characters.
  auto line = trim_space(text.substr(0, text.find('\n')));
  return truncate_chars(line, kSummaryChars);
}

asio::awaitable<Result<std::string, CliActionError>> run_user_command(Engine& engine, asio::thread_pool& blocking,
                                                                    std::string key, UserCommandKind kind) {
  CliState& cli = engine.cli();
  const bool update = kind == UserCommandKind::update;
  // The command is read under the entries lock. With no entry, or no command for this kind, the
  // run is refused as not configured.
  std::optional<std::string> command = cli.user_entries.with([&](UserEntryMap& entries) -> std::optional<std::string> {
    CliUserEntry* e = user_entries_get(entries, key);
    if (!e) return std::nullopt;
    return update ? e->update_cmd : e->check_cmd;
  });
  if (!command) co_return user_error("user_command_not_configured");
  // This PATH serves both the program lookup and the run itself.
  const std::string path = co_await login_shell_env();
  const std::string kind_word(to_word(kind));

  // A check makes the tool busy too (without being listed among its running actions): two
  // runs of one tool would write into one action log. The mark comes before the program
  // check, whose refusal is written to that log as well.
  auto mark = ActionMark::take(cli, key, update ? std::optional(ActionKind::update) : std::nullopt);
  if (!mark) co_return user_error("action_in_progress");

  if (auto word = command_program_word(*command); word && !is_shell_keyword(*word) && !find_on_path(*word, path)) {
    auto tools = cli.clone_tools();
    const CliTool* tool = tools_get(tools, key);
    std::error_code ec;
    CliActionError refusal = user_error("command_not_found", *word);
    // When the tool's recorded path has the program's file name and exists, the refusal says the
    // program is off PATH and names that path.
    if (tool && fs::path(tool->path).filename() == *word && fs::exists(tool->path, ec))
      refusal = user_error("command_off_path", *word + ": " + tool->path);
    ActionLogRun log(cli, key, kind_word);
    log.append(refusal.detail + "\n");
    log.finish(false);
    co_return refusal;
  }

  AsyncSemaphore::Permit permit;
  // Only updates take a permit, using the source from a fresh copy; a tool gone by now runs
  // without one.
  if (update) {
    std::optional<ToolSource> source;
    {
      auto tools = cli.clone_tools();
      if (const CliTool* t = tools_get(tools, key)) source = t->source;
    }
    if (source) permit = co_await acquire_action_permit(cli, *source);
  }

  Result<std::string, CliActionError> result = std::string();
  {
    // The log is finished inside this block, before the permit and the mark are released.
    ActionLogRun log(cli, key, kind_word);
    const auto limit = update ? kUserUpdateLimit : kUserCheckLimit;
    CommandLine shell{"/bin/sh", {"-c", *command}};
    auto proxy = co_await proxy_env();
    auto outcome = co_await run_streamed_command(cli, key, std::move(shell), path, std::move(proxy), limit);
    result = run_result(outcome, limit);
    log.finish(result.ok());
  }
  permit.reset();
  mark.reset();
  if (!result) co_return result;

  const std::string output = std::move(result).value();
  if (!update) {
    // A check whose output yields a version records it, publishes the change and returns it;
    // otherwise the first line of output is returned.
    if (auto version = parse_latest_from_output(output)) {
      cli.record_check_output({{key, *version}});
      cli.publish_change();
      co_return *version;
    }
    co_return summary_line(output);
  }
  // An update refreshes the installed version with the same PATH, then rescans.
  co_await refresh_tool_version(cli, key, path);
  co_await engine.scan_cli_tools(blocking);
  co_return summary_line(output);
}

}  // namespace zorvik
