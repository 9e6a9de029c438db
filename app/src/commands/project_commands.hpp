#pragma once
// Bodies of the project, service and project-editing commands (rows of the command table).
// Inline bodies run on the main thread and only copy or clear under engine locks; task
// bodies await the engine on the run time.
#include "commands/dispatcher.hpp"

namespace zorvik_app::commands {

CommandReply list_projects(App& app, const nlohmann::json& args);
boost::asio::awaitable<CommandReply> start_service(App& app, nlohmann::json args);
boost::asio::awaitable<CommandReply> stop_service(App& app, nlohmann::json args);
boost::asio::awaitable<CommandReply> restart_service(App& app, nlohmann::json args);
boost::asio::awaitable<CommandReply> restart_running_services(App& app, nlohmann::json args);
CommandReply tail_logs(App& app, const nlohmann::json& args);
CommandReply clear_project_logs(App& app, const nlohmann::json& args);
CommandReply live_detail(App& app, const nlohmann::json& args);

boost::asio::awaitable<CommandReply> add_project(App& app, nlohmann::json args);
boost::asio::awaitable<CommandReply> update_project(App& app, nlohmann::json args);
boost::asio::awaitable<CommandReply> remove_project(App& app, nlohmann::json args);

// The `config` argument as a ProjectConfig: an object only (the positional array form is not
// accepted); the reader's message on failure.
zorvik::Result<zorvik::ProjectConfig, std::string> read_project_config(const nlohmann::json& value);

}  // namespace zorvik_app::commands
