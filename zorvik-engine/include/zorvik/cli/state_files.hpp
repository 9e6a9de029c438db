#pragma once
// The three state files of the tool catalog and their one text form.
//
//   cli-cache.json        {"version": 1, "tools": [CliTool, ...]}
//   cli-user.json         {"version": 1, "entries": {key: CliUserEntry, ...}}
//   cli-action-logs.json  {"version": 1, "logs": {key: CliActionLog, ...}}
//
// Text form: two-space indentation, one member per line, non-ASCII as UTF-8, no line break
// after the final brace. On reading, both members are required, `version` must be the
// whole number 1, other top-level members are ignored, and one unreadable record makes
// the whole file unusable. A tool's version that holds a control character is read as none
// (see drop_control_character_versions); the record itself is kept.
//
// read_* return the file's records, or nothing when the file is missing (left alone) or
// unusable (moved to its "*.json.corrupt" sibling, or to the next free "*.json.corrupt.N"
// when an older copy holds that name: see keep_aside). write_state_file replaces a file
// whole through a temporary sibling and a rename (0600, missing folders created); what it
// finds in the file's place and a read would not take whole (a dangling link, a FIFO, a
// file past the reading limit) goes aside the same way first. Its failures are swallowed.
// All functions block; they take no catalog lock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zorvik/cli/state.hpp"

namespace zorvik {

std::string cache_file_text(const ToolMap& tools);
std::string user_file_text(const UserEntryMap& entries);
std::string action_logs_file_text(const ActionLogMap& logs);

std::optional<ToolMap> read_cache_file(const std::filesystem::path& path);
std::optional<UserEntryMap> read_user_file(const std::filesystem::path& path);
std::optional<ActionLogMap> read_action_logs_file(const std::filesystem::path& path);

// Moves an unusable state file to its ".corrupt" sibling ("x.json" → "x.json.corrupt", or
// "x.json.corrupt.1", ... when taken). A failed move leaves it where it is.
void quarantine_corrupt_file(const std::filesystem::path& path);

// `refused_in_place`: the file at `path` is one that a read refused and could not move; it is
// kept aside like an unread one. False when what is in the file's place could not be kept
// aside, so nothing was written.
bool write_state_file(const std::filesystem::path& path, std::string_view text, bool refused_in_place = false);

}  // namespace zorvik
