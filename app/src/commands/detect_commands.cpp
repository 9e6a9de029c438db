/*
 * Answers the add dialog's folder questions by passing the given path through project_folder to
 * the detection helpers. A path for which names_no_file is true is answered at once with null, []
 * or false without touching the file system.
 */
#include "commands/detect_commands.hpp"

#include <filesystem>

#include "zorvik/project_detect.hpp"
#include "zorvik/project_folder.hpp"

namespace zorvik_app::commands {

using nlohmann::ordered_json;

CommandReply detect_project_command(App&, const nlohmann::json& args) {
  auto path = arg_string(args, "detect_project_command", "path");
  if (!path) return path.error();
  if (names_no_file(*path)) return ordered_json(nullptr);
  auto found = zorvik::detect_project(zorvik::project_folder(*path));
  return found ? zorvik::detected_command_to_json(*found) : ordered_json(nullptr);
}

CommandReply detect_subprojects(App&, const nlohmann::json& args) {
  auto path = arg_string(args, "detect_subprojects", "path");
  if (!path) return path.error();
  auto out = ordered_json::array();
  if (names_no_file(*path)) return out;
  for (const auto& found : zorvik::find_subprojects(zorvik::project_folder(*path)))
    out.push_back(zorvik::detected_command_to_json(found));
  return out;
}

CommandReply path_is_dir(App&, const nlohmann::json& args) {
  auto path = arg_string(args, "path_is_dir", "path");
  if (!path) return path.error();
  std::error_code ec;
  // status with an error_code doesn't throw; when it fails the status is not a directory, so the
  // answer is false.
  return ordered_json(!names_no_file(*path) &&
                      std::filesystem::is_directory(std::filesystem::status(zorvik::project_folder(*path), ec)));
}

}  // namespace zorvik_app::commands
