#pragma once
// Bodies of the network settings commands behind the settings window's Network pane: read
// the stored settings with what they resolve to, store new ones (with "network-changed" to
// every page), and try a proxy out. All are task commands: they probe the login shell, write
// a file or wait on the network.
#include "commands/dispatcher.hpp"

namespace zorvik_app::commands {

boost::asio::awaitable<CommandReply> get_network_settings(App& app, nlohmann::json args);
boost::asio::awaitable<CommandReply> set_network_settings(App& app, nlohmann::json args);
boost::asio::awaitable<CommandReply> test_proxy(App& app, nlohmann::json args);

}  // namespace zorvik_app::commands
