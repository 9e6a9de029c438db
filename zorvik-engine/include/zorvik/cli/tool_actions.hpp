#pragma once
// Tool actions: update or uninstall a tool through the package manager that installed it,
// or move a standalone tool's program to the Trash.
//
// run_tool_action refuses, before anything is marked or run, a missing tool, a missing
// program, a tool without package and a source without a command line for the action; it
// then marks the tool busy (refusing a second action with "action_in_progress"), runs the
// command in the source's queue, clears the mark and, on success, refreshes the tool's
// version and awaits a full rescan before it returns. Every mark and unmark announces a
// catalog change. The caller keeps the engine alive until it returns; file work of the
// rescan and the Trash run on `blocking`.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "zorvik/cli/action_runner.hpp"
#include "zorvik/cli/records.hpp"

namespace zorvik {

class Engine;

// The command line of an action on a package P (already trimmed), or none: when P is
// empty or begins with "-", for uninstall of npx tools and for pipx, go, standalone and
// unknown. Remove has no command line.
std::optional<CommandLine> action_argv(ToolSource source, bool cask, ActionKind action, const std::string& package);

boost::asio::awaitable<Result<void, CliActionError>> run_tool_action(Engine& engine, boost::asio::thread_pool& blocking,
                                                                     std::string key, ActionKind action);

// Moves the program of a standalone or unknown tool without package to the Trash (handed
// over as a file, never put into a script), drops the tool from the catalog and awaits a
// rescan. Errors: "remove_not_allowed", "remove_no_path", "action_in_progress",
// "trash_failed".
boost::asio::awaitable<Result<void, CliActionError>> move_tool_to_trash(Engine& engine,
                                                                        boost::asio::thread_pool& blocking,
                                                                        std::string key, CliTool tool);

}  // namespace zorvik
