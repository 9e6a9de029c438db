// The command table: one row per invoke command; the bodies live in their area files.
#include "commands/dispatcher.hpp"
#include "commands/project_commands.hpp"

namespace zorvik_app {

std::span<const CommandRow> command_table() {
  static const CommandRow kRows[] = {
      {"list_projects", commands::list_projects, nullptr},
  };
  return kRows;
}

}  // namespace zorvik_app
