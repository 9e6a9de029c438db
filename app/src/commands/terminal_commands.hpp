#pragma once
// Bodies of the terminal commands (rows of the command table): the terminal applications
// found on this machine, the default one, and opening a folder in it.
#include <chrono>

#include "commands/dispatcher.hpp"

namespace zorvik_app::commands {

// How long terminal_open watches a started launcher: one that ends with a failure within
// this time is reported; one that is still running then counts as opened.
inline constexpr std::chrono::milliseconds kLauncherWatch{1500};

CommandReply terminal_list(App& app, const nlohmann::json& args);
CommandReply terminal_set_default(App& app, const nlohmann::json& args);
boost::asio::awaitable<CommandReply> terminal_open(App& app, nlohmann::json args);

}  // namespace zorvik_app::commands
