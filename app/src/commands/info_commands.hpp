#pragma once
// Bodies of the information and appearance commands (rows of the command table): engine
// and MCP facts, the system's appearance, the language of the native texts and the
// settings window. Inline bodies run on the main thread; read_accent_color runs as a task
// because it waits for the desktop's settings program.
#include <string>

#include "commands/dispatcher.hpp"

namespace zorvik_app::commands {

CommandReply engine_info(App& app, const nlohmann::json& args);
CommandReply mcp_info(App& app, const nlohmann::json& args);
boost::asio::awaitable<CommandReply> read_accent_color(App& app, nlohmann::json args);
CommandReply reduce_transparency(App& app, const nlohmann::json& args);
CommandReply set_locale(App& app, const nlohmann::json& args);
CommandReply get_locale(App& app, const nlohmann::json& args);
CommandReply open_settings(App& app, const nlohmann::json& args);

// "en" for exactly "en", "zh" for every other text.
std::string normalize_locale(const std::string& text);

}  // namespace zorvik_app::commands
