/*
 * Runs update, uninstall and remove actions on a catalog tool. run_tool_action reads a copy of the
 * tool and sends removals to move_tool_to_trash. For other actions it builds the package manager's
 * command with action_argv, holds the tool's action mark while the command runs, then refreshes
 * the version and rescans. Removal applies only to loose tools with an absolute path: the file
 * goes to the Trash on the blocking pool, the outcome is logged, and the tool is dropped from the
 * cache.
 */
#include "zorvik/cli/tool_actions.hpp"

#include "platform/trash.hpp"
#include "zorvik/cli/action_scope.hpp"
#include "zorvik/cli/install_evidence.hpp"
#include "zorvik/cli/scan_job.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/shell_env.hpp"
#include "zorvik/text.hpp"

namespace zorvik {
namespace asio = boost::asio;

namespace {

CliActionError action_error(const char* code, std::string detail = "") {
  return CliActionError{code, std::move(detail), std::nullopt};
}

}  // namespace

std::optional<CommandLine> action_argv(ToolSource source, bool cask, ActionKind action, const std::string& p) {
  // A package starting with '-' is refused so that it cannot be read as an option, and remove
  // never maps to a command. For example, updating npm "left-pad" gives npm install -g
  // left-pad@latest.
  if (p.empty() || p.starts_with('-') || action == ActionKind::remove) return std::nullopt;
  const bool update = action == ActionKind::update;
  const std::string latest = p + "@latest";
  switch (source) {
    case ToolSource::homebrew:
      if (cask) return CommandLine{"brew", {update ? "upgrade" : "uninstall", "--cask", p}};
      return CommandLine{"brew", {update ? "upgrade" : "uninstall", p}};
    case ToolSource::npm:
      return update ? CommandLine{"npm", {"install", "-g", latest}} : CommandLine{"npm", {"uninstall", "-g", p}};
    case ToolSource::pnpm:
      return update ? CommandLine{"pnpm", {"add", "-g", latest}} : CommandLine{"pnpm", {"remove", "-g", p}};
    case ToolSource::bun:
      return update ? CommandLine{"bun", {"add", "-g", latest}} : CommandLine{"bun", {"remove", "-g", p}};
    case ToolSource::cargo: return CommandLine{"cargo", {update ? "install" : "uninstall", p}};
    case ToolSource::npx:
      // npx has no uninstall; an update runs the latest release once with --version.
      if (update) return CommandLine{"npx", {"-y", latest, "--version"}};
      return std::nullopt;
    case ToolSource::pipx:
    case ToolSource::go:
    case ToolSource::standalone:
    case ToolSource::unknown: return std::nullopt;
  }
  return std::nullopt;
}

asio::awaitable<Result<void, CliActionError>> run_tool_action(Engine& engine, asio::thread_pool& blocking,
                                                              std::string key, ActionKind action) {
  CliState& cli = engine.cli();
  std::optional<CliTool> tool;
  {
    // A copy is read, so no lock is held across the awaits below.
    auto tools = cli.clone_tools();
    if (CliTool* t = tools_get(tools, key)) tool = std::move(*t);
  }
  if (!tool) co_return action_error("tool_not_found");
  if (action == ActionKind::remove) co_return co_await move_tool_to_trash(engine, blocking, std::move(key), std::move(*tool));

  const bool update = action == ActionKind::update;
  if (tool->cli_missing) co_return action_error(update ? "missing_tool_update" : "missing_tool_uninstall", tool->name);
  if (!tool->package) co_return action_error("no_package_semantics");
  // A package of only white space trims to empty, and action_argv then refuses it as
  // source_action_unsupported.
  const std::string package(trim_space(*tool->package));
  auto command = action_argv(tool->source, tool->cask, action, package);
  if (!command) co_return action_error("source_action_unsupported", std::string(key_source_word(tool->source)));

  // The mark is taken only after the command is known, so refusals for unsupported sources never
  // touch the busy sets. It fails while any action or check on this key runs.
  auto mark = ActionMark::take(cli, key, action);
  if (!mark) co_return action_error("action_in_progress");
  std::string kind(to_word(action));
  auto [path, result] = co_await run_package_manager_command(cli, key, std::move(kind), std::move(*command),
                                                             update ? kUpdateLimit : kUninstallLimit, tool->source);
  // The mark is released before the refresh and rescan, which therefore do not count as the
  // running action. A failed run returns without either.
  mark.reset();
  if (!result) co_return result;

  co_await refresh_tool_version(cli, key, std::move(path));
  co_await engine.scan_cli_tools(blocking);
  co_return result;
}

asio::awaitable<Result<void, CliActionError>> move_tool_to_trash(Engine& engine, asio::thread_pool& blocking,
                                                                 std::string key, CliTool tool) {
  CliState& cli = engine.cli();
  // Only standalone or unknown tools with a blank package may be removed.
  const bool loose = tool.source == ToolSource::standalone || tool.source == ToolSource::unknown;
  if (!loose || (tool.package && !trim_space(*tool.package).empty())) co_return action_error("remove_not_allowed");
  const std::string path(trim_space(tool.path));
  // The path must be absolute and hold no double quote.
  if (path.empty() || !path.starts_with('/') || path.find('"') != std::string::npos)
    co_return action_error("remove_no_path");

  auto mark = ActionMark::take(cli, key, ActionKind::remove);
  if (!mark) co_return action_error("action_in_progress");
  ActionLogRun log(cli, key, "remove");
  // The file goes to the Trash as a file: nothing is built from the path.
  auto trash = [path] { return platform::move_to_trash(path); };
  Result<void> moved = Error{"trash_failed", "trash: the Trash did not answer", std::nullopt};
  try {
    moved = co_await run_blocking(blocking, std::move(trash));
  } catch (const std::exception& e) {
    moved = Error{"trash_failed", e.what(), std::nullopt};
  }
  Result<void, CliActionError> result;
  if (!moved) {
    // What the Trash said is the removal's output.
    log.append(moved.error().detail + "\n");
    result = action_error("trash_failed", "trash: " + moved.error().detail);
  }
  // The log is finished before the mark is released, so a new action on this key cannot start
  // while this log is still open.
  log.finish(moved.ok());
  mark.reset();
  if (!result) co_return result;

  // Logs are erased only when the tool was still present. The cache is saved and the change
  // published either way, then the tools are rescanned.
  bool removed = cli.tools.with([&](ToolMap& tools) { return tools.erase(key) > 0; });
  if (removed) cli.action_logs.with([&](ActionLogMap& logs) { logs.erase(key); });
  cli.save_cache();
  cli.publish_change();
  co_await engine.scan_cli_tools(blocking);
  co_return result;
}

}  // namespace zorvik
