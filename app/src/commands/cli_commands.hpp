#pragma once
// Bodies of the tool-inventory commands (rows of the command table): the snapshot, the
// user's overrides, and the tool actions with their logs.
//
// Inline bodies run on the main thread and hold a catalog lock only to copy or change one
// entry. Task bodies that wait for catalog work run that work as a task of its own and
// wait for its one result, so the work always runs to its end even when nobody waits any
// more; the update check and the scan are started and answered at once.
#include <boost/asio/awaitable.hpp>

#include "commands/dispatcher.hpp"
#include "zorvik/cli/records.hpp"
#include "zorvik/cli/snapshot.hpp"

namespace zorvik_app::commands {

CommandReply cli_snapshot(App& app, const nlohmann::json& args);
CommandReply cli_set_user(App& app, const nlohmann::json& args);
boost::asio::awaitable<CommandReply> cli_run_action(App& app, nlohmann::json args);
boost::asio::awaitable<CommandReply> cli_run_user_command(App& app, nlohmann::json args);
boost::asio::awaitable<CommandReply> cli_fetch_help(App& app, nlohmann::json args);
boost::asio::awaitable<CommandReply> cli_check_updates(App& app, nlohmann::json args);
boost::asio::awaitable<CommandReply> cli_rescan(App& app, nlohmann::json args);
CommandReply cli_action_log(App& app, const nlohmann::json& args);

// The snapshot document: members in their declared order, optional ones left out when
// absent (`status` and the tool's `version` are written as null).
nlohmann::ordered_json cli_snapshot_document(const zorvik::CliSnapshot& snapshot);

// The `patch` argument as a CliUserPatch: an object only (the positional array form is not
// accepted); absent and null members are unchanged parts, unknown members are ignored, a
// repeated member is refused. The reader's message on failure.
zorvik::Result<zorvik::CliUserPatch, std::string> read_user_patch(const nlohmann::json& value);

}  // namespace zorvik_app::commands
