#pragma once
// The path argument of a command that hands what it names to another program: terminal_open
// opens a folder in a terminal, the opener's reveal_item_in_dir shows an item in the file
// manager. Both take a project's path as the user typed it and refuse alike what is not there.
//
// Pure checks of the file system (links followed); any thread.
#include <filesystem>
#include <string>

#include "commands/command_error.hpp"
#include "zorvik/result.hpp"

namespace zorvik_app {

enum class PathKind { kAny, kFolder };

// Where `given` is on disk: `given` with a project's leading "~/" under the home folder
// (project_folder). Refused with "dir_not_found" and `given` unchanged as the detail when it
// names no file (empty, a NUL byte), is not absolute after the "~/" rule ("~" alone, a
// relative path), or nothing is there; with kFolder also when what is there is no folder.
// Another program would read a relative path against its own working folder, so it is
// never passed on.
zorvik::Result<std::filesystem::path, CommandError> existing_path(const std::string& given, PathKind kind);

}  // namespace zorvik_app
