// The command table: one row per invoke command; the bodies live in their area files.
#include "commands/cli_commands.hpp"
#include "commands/detect_commands.hpp"
#include "commands/dispatcher.hpp"
#include "commands/info_commands.hpp"
#include "commands/network_commands.hpp"
#include "commands/project_commands.hpp"
#include "commands/terminal_commands.hpp"

namespace zorvik_app {

// Every row holds a name and exactly one body: an inline body in the second field or a task body
// in the third, with the other null; invoke_dispatch picks how to run the command from which one
// is set.
std::span<const CommandRow> command_table() {
  using namespace commands;
  // A function-local static array, built once on first call, so the span returned below stays
  // valid for the rest of the program.
  static const CommandRow kRows[] = {
      {"list_projects", list_projects, nullptr},
      {"start_service", nullptr, start_service},
      {"stop_service", nullptr, stop_service},
      {"restart_service", nullptr, restart_service},
      {"restart_running_services", nullptr, restart_running_services},
      {"tail_logs", tail_logs, nullptr},
      {"clear_project_logs", clear_project_logs, nullptr},
      {"live_detail", live_detail, nullptr},
      {"add_project", nullptr, add_project},
      {"update_project", nullptr, update_project},
      {"remove_project", nullptr, remove_project},
      {"detect_project_command", detect_project_command, nullptr},
      {"detect_subprojects", detect_subprojects, nullptr},
      {"path_is_dir", path_is_dir, nullptr},
      {"engine_info", engine_info, nullptr},
      {"mcp_info", mcp_info, nullptr},
      {"read_accent_color", nullptr, read_accent_color},
      {"reduce_transparency", reduce_transparency, nullptr},
      {"set_locale", set_locale, nullptr},
      {"get_locale", get_locale, nullptr},
      {"open_settings", open_settings, nullptr},
      {"cli_snapshot", cli_snapshot, nullptr},
      {"cli_set_user", cli_set_user, nullptr},
      {"cli_run_action", nullptr, cli_run_action},
      {"cli_run_user_command", nullptr, cli_run_user_command},
      {"cli_fetch_help", nullptr, cli_fetch_help},
      {"cli_check_updates", nullptr, cli_check_updates},
      {"cli_rescan", nullptr, cli_rescan},
      {"cli_action_log", cli_action_log, nullptr},
      {"terminal_list", terminal_list, nullptr},
      {"terminal_set_default", terminal_set_default, nullptr},
      {"terminal_open", nullptr, terminal_open},
      {"get_network_settings", nullptr, get_network_settings},
      {"set_network_settings", nullptr, set_network_settings},
      {"test_proxy", nullptr, test_proxy},
  };
  // invoke_dispatch scans these rows in order and stops at the first matching name, so if a name
  // were repeated only its first row would ever run.
  return kRows;
}

}  // namespace zorvik_app
