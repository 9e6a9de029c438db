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
// the whole file unusable.
//
// read_* return the file's records, or nothing when the file is missing (left alone) or
// unusable (renamed to its "*.json.corrupt" sibling, replacing an older one, before any
// save can overwrite it). write_state_file replaces a file whole through a temporary
// sibling and a rename (0600, missing folders created); what it finds in the file's place
// and a read would not take whole (a dangling link, a FIFO, a file past the reading limit)
// goes to the "*.json.corrupt" sibling first. Its failures are swallowed.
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

// Moves an unusable state file to its ".corrupt" sibling ("x.json" → "x.json.corrupt").
// A failed rename is ignored.
void quarantine_corrupt_file(const std::filesystem::path& path);

void write_state_file(const std::filesystem::path& path, std::string_view text);

}  // namespace zorvik
