#pragma once
// The local files of the three coding agents with a slot (claude, codex, gemini): their
// sign-in state, their configured MCP servers and whether their local data still exists.
//
//   claude  ~/.claude.json (MCP servers)          ~/.claude/.credentials.json (credentials)
//   codex   ~/.codex/auth.json (credentials)      ~/.codex/config.toml (MCP servers)
//   gemini  ~/.gemini/settings.json (MCP servers) ~/.gemini/oauth_creds.json (credentials)
//
// Credentials files are only tested for existence (claude, gemini) or for the shape of
// their top-level JSON value (codex); their content is never kept, copied or logged.
// Blocking file reads; no function reports an error (an unreadable file gives absent).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zorvik/cli/state.hpp"

namespace zorvik {

struct AgentState {
  AgentSlot slot = AgentSlot::claude;
  std::optional<std::vector<std::string>> mcp_servers;  // absent: configuration unreadable
  std::optional<bool> login_state;                      // absent: unknown
  friend bool operator==(const AgentState&, const AgentState&) = default;
};

// True when either data file of the slot exists (following symbolic links).
bool agent_has_local_data(const std::filesystem::path& home, AgentSlot slot);

// The slots of catalog tools that the scan no longer finds (no scanned tool has the slot)
// but whose local data remains, in the order the catalog tools are visited, each once.
// An empty home gives none.
std::vector<AgentSlot> agents_with_local_data(const ToolMap& catalog, const ToolMap& scanned,
                                              const std::filesystem::path& home);

AgentState read_agent_states(AgentSlot slot, const std::filesystem::path& home);

// The names under "mcpServers" of a JSON file in byte order; empty when the member is
// missing, empty or not an object; absent when the file is unreadable or not JSON. The file
// is read whole up to 256 MiB (such files grow with use) but never held parsed.
std::optional<std::vector<std::string>> read_mcp_servers(const std::filesystem::path& file);

// One AgentState per slot, in the order given.
std::vector<AgentState> read_agent_states_task(const std::vector<AgentSlot>& slots, const std::filesystem::path& home);

}  // namespace zorvik
