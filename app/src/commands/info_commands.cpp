#include "commands/info_commands.hpp"

#include "accent_color.hpp"
#include "config/app_config.hpp"
#include "data_folder.hpp"
#include "mcp_staging.hpp"
#include "platform/appearance.hpp"
#include "platform/exe_path.hpp"
#include "zorvik/atomic_file.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik_app::commands {
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::string path_text(const fs::path& p) { return zorvik::utf8_lossy(p.string()); }

// The copy of zorvik-mcp that ships beside the running executable (not checked).
std::string fallback_mcp_path() {
  auto exe = platform::current_exe_path();
  if (!exe || exe->parent_path().empty()) return kMcpProgramName;
  return path_text(exe->parent_path() / kMcpProgramName);
}

}  // namespace

std::string normalize_locale(const std::string& text) { return text == "en" ? "en" : "zh"; }

CommandReply engine_info(App&, const json&) {
  return ordered_json(std::string("zorvik-engine v") + kVersion + " ready");
}

CommandReply mcp_info(App& app, const json&) {
  auto state = app_state(app, "mcp_info");
  if (!state) return state.error();
  std::lock_guard lock((*state)->mutex);
  std::string bin_path = fallback_mcp_path();
  bool bin_ready = false;
  if (auto staged = staged_mcp_path()) {
    std::error_code ec;
    if (fs::is_regular_file(fs::status(*staged, ec))) {
      bin_path = path_text(*staged);
      bin_ready = true;
    }
  }
  // The token is the one the running local API accepts. A token file that went missing or
  // blank is written again with it, so that the MCP program, which reads the file, keeps
  // working; a file with other content is left as it is.
  const auto& token = (*state)->api_token;
  if (!token) return command_error("internal", "local API disabled: " + (*state)->api_disabled_reason);
  if (auto stored = read_trimmed_text((*state)->token_path); !stored || stored->empty()) {
    (void)zorvik::write_file_atomic((*state)->token_path, *token, {.mode = 0600, .create_parents = true});
  }
  ordered_json reply;
  reply["port"] = (*state)->api_port;
  reply["token"] = *token;
  reply["bin_path"] = bin_path;
  reply["bin_ready"] = bin_ready;
  return reply;
}

boost::asio::awaitable<CommandReply> read_accent_color(App&, json) {
  auto name = co_await platform::read_desktop_accent();
  AccentValues values = name ? accent_values_for_desktop(*name) : AccentValues{};
  auto color = accent_color_for(values.accent, values.aqua_variant);
  co_return color ? ordered_json(*color) : ordered_json(nullptr);
}

CommandReply reduce_transparency(App&, const json&) { return ordered_json(platform::reduce_transparency_setting()); }

CommandReply set_locale(App& app, const json& args) {
  auto state = app_state(app, "set_locale");
  if (!state) return state.error();
  auto arg = arg_string(args, "set_locale", "locale");
  if (!arg) return arg.error();
  std::string locale = normalize_locale(*arg);

  auto data = resolve_data_folder();
  if (!data) return command_error("internal", data.error().detail);
  if (auto written = write_locale_file(*data, locale); !written) {
    return command_error("internal", written.error().detail);
  }
  std::function<zorvik::Result<void>(const std::string&)> rebuild;
  {
    std::lock_guard lock((*state)->mutex);
    (*state)->locale = locale;
    rebuild = (*state)->rebuild_menus;
  }
  // The tray and the menu bar follow at once; notifications read the locale when they show.
  if (rebuild) {
    if (auto rebuilt = rebuild(locale); !rebuilt) return command_error("internal", rebuilt.error().detail);
  }
  return ordered_json(nullptr);
}

CommandReply get_locale(App& app, const json&) {
  auto state = app_state(app, "get_locale");
  if (!state) return state.error();
  return ordered_json(current_locale(**state));
}

CommandReply open_settings(App& app, const json&) {
  if (!app.shell.show_window("settings", true, true)) return command_error("settings_window_missing", "");
  return ordered_json(nullptr);
}

}  // namespace zorvik_app::commands
