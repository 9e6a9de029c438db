#pragma once
// Staging of the MCP program: keeps a copy of zorvik-mcp, which ships beside the desktop
// executable, at <data folder>/bin/zorvik-mcp so that coding assistants can be pointed at a
// fixed path. Best effort: every failure is silent and leaves the previous copy as it was
// (the new copy goes to "zorvik-mcp.tmp" and replaces the target in one rename; a copy that
// fails part-way removes that file).
// Blocking file work on the caller's thread.

#include <filesystem>
#include <optional>

namespace zorvik_app {

// <data folder>/bin/zorvik-mcp, or nothing when the data folder cannot be resolved.
std::optional<std::filesystem::path> staged_mcp_path();

// The source beside `exe`: "<exe folder>/zorvik-mcp", else "<exe folder>/../release/zorvik-mcp";
// the first whose metadata (following links) says regular file. Nothing when neither is.
std::optional<std::filesystem::path> mcp_source_for(const std::filesystem::path& exe);

// Copies `source` over `target` unless both hold the same bytes; the copy gets mode 0755.
void stage_file(const std::filesystem::path& source, const std::filesystem::path& target);

// The start-up step: staged_mcp_path, the running executable, mcp_source_for, stage_file.
void stage_mcp_program();

}  // namespace zorvik_app
