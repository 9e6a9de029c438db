#pragma once
// Bodies of the folder commands the add dialog uses (rows of the command table): guessing a
// folder's start command, listing its sub-projects and telling a folder from anything else.
// Inline, on the main thread: a few small file reads each. None of them fails: a problem of
// the file system becomes null, an empty list or false. A missing or non-text `path` is a
// rejection of the bridge.
#include "commands/dispatcher.hpp"

namespace zorvik_app::commands {

// {path}: the DetectedCommand of the folder, or null (not a folder, no rule fits).
CommandReply detect_project_command(App& app, const nlohmann::json& args);

// {path}: one DetectedCommand per sub-folder that has one, by "dir"; [] when none or the
// folder cannot be listed.
CommandReply detect_subprojects(App& app, const nlohmann::json& args);

// {path}: true when the path (symbolic links followed) is a folder; false otherwise.
CommandReply path_is_dir(App& app, const nlohmann::json& args);

}  // namespace zorvik_app::commands
