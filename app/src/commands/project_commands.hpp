#pragma once
// Bodies of the project and service commands (rows of the command table).
#include "commands/dispatcher.hpp"

namespace zorvik_app::commands {

CommandReply list_projects(App& app, const nlohmann::json& args);

}  // namespace zorvik_app::commands
