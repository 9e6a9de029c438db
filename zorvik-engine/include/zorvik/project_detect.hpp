#pragma once
// Detection of a project folder: the technology stacks it uses and a guess of its start
// command, from a handful of well-known files (package.json, Cargo.toml, compose files,
// Python entry points, version pins).
//
// Pure file reading: nothing is run and nothing fails; a file that cannot be read, a
// manifest that does not parse or a missing member simply does not match. Blocking (a few
// small reads per folder); safe from any thread. A file "exists" when its metadata can be
// read following symbolic links and it is a regular file. Only regular files are read,
// opened without blocking (a FIFO never stalls detection): a version pin in its first
// 4 KiB, a manifest only when it holds at most 1 MiB. A detected version is cut to 64
// characters; one that holds a control character is no version.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorvik/project.hpp"

namespace zorvik {

// A guessed start command.
struct DetectedCommand {
  std::string command;            // shell command that starts the project
  std::string source;             // the file the guess rests on, e.g. "package.json"
  std::vector<StackInfo> stacks;  // the folder's stacks
  std::string dir;                // "." for the folder itself, else the sub-folder's name
  std::string note;               // a description from the manifest; may be empty
  friend bool operator==(const DetectedCommand&, const DetectedCommand&) = default;
};
// Keys in field order; "stacks" and "note" left out when empty.
nlohmann::ordered_json detected_command_to_json(const DetectedCommand& d);

// The stacks found in `path`, in the order Node.js, Python, Rust, Docker; none when `path`
// is not a directory.
std::vector<StackInfo> detect_stacks(const std::string& path);

// The start command of the folder (dir ".", no stacks), from the first rule that matches:
// package.json scripts "dev" or "start" (with the package manager its lock file names),
// Cargo.toml, a compose file, server.js, manage.py, main.py, app.py.
std::optional<DetectedCommand> detect_command(const std::filesystem::path& folder);

// detect_command of a directory with its stacks; nothing for a non-directory or no match.
std::optional<DetectedCommand> detect_project(const std::filesystem::path& folder);

// One entry per direct sub-folder (hidden ones included) that detect_command recognises,
// with dir = its name and its stacks, sorted by dir in byte order. Empty when the folder
// cannot be listed.
std::vector<DetectedCommand> find_subprojects(const std::filesystem::path& folder);

// Supporting rules, exposed for their tests.
// The first line that is neither empty nor begins with "#" (lines trimmed); nothing when
// the file cannot be read or has no such line.
std::optional<std::string> first_meaningful_line(const std::filesystem::path& file);
// Cut at the first "#", trimmed, a leading "v" dropped when a digit follows.
std::string clean_version(std::string_view text);
// The part before the first "||", trimmed, with every ">=" written as "≥".
std::string requirement_to_version(std::string_view text);

}  // namespace zorvik
