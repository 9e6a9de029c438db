#pragma once
// The records of the tool catalog and their one JSON form.
//
// CliTool is one installed command-line tool; CliUserEntry the user's own settings for a
// tool and CliUserPatch the change of such an entry that the pages send; CliActionLog the
// output of the last action run on a tool. The same form is used wherever a record goes:
// the state files, the snapshot and the local API.
//
// Writing (to_json) gives an ordered object whose members follow the declaration order
// below; optional members are left out when absent except `version` (CliTool) and `ok`
// (CliActionLog), which are written as null; flags with a default of false are written
// only when true. Writing never fails.
//
// Reading (*_from_json) takes a parsed value and refuses the whole record on a missing
// required member, a member of the wrong JSON type (null included, except for optional
// members, where null means absent), an unknown enumeration word, or an integer that is
// negative or written with a fraction or exponent. Unknown members are ignored. The error
// text is for diagnostics only. Readers never throw.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zorvik/result.hpp"

namespace zorvik {

enum class ToolSource { homebrew, npm, pnpm, bun, cargo, pipx, go, npx, standalone, unknown };
enum class AgentConfidence { manual, known, sniffed };
enum class AttributionKind { manual, manual_ai, agent, inferred, unknown };
enum class ToolKind { agent, tool };
enum class ActionKind { update, uninstall, remove };

// The word of each enumeration value ("homebrew", "manual_ai", ...), and back.
std::string_view to_word(ToolSource v);
std::string_view to_word(AgentConfidence v);
std::string_view to_word(AttributionKind v);
std::string_view to_word(ToolKind v);
std::string_view to_word(ActionKind v);
std::optional<ToolSource> tool_source_from_word(std::string_view w);
std::optional<AgentConfidence> agent_confidence_from_word(std::string_view w);
std::optional<AttributionKind> attribution_kind_from_word(std::string_view w);
std::optional<ToolKind> tool_kind_from_word(std::string_view w);
std::optional<ActionKind> action_kind_from_word(std::string_view w);

// Who installed a tool and how that is known.
struct Attribution {
  AttributionKind kind = AttributionKind::unknown;
  std::optional<std::string> agent;     // the coding agent that installed it
  std::optional<std::string> evidence;  // what the statement rests on
  std::optional<uint64_t> at_ms;        // when the install happened
  friend bool operator==(const Attribution&, const Attribution&) = default;
};

// One published version of a package.
struct VersionPoint {
  std::string version;
  std::string iso_time;  // as the registry gives it
  friend bool operator==(const VersionPoint&, const VersionPoint&) = default;
};

// A project that uses a tool: {id, name} of a listed project, or, without id, a bare
// text (kept in `name`) that is written back as a bare JSON string.
struct UsedByProject {
  std::optional<std::string> id;
  std::string name;
  friend bool operator==(const UsedByProject&, const UsedByProject&) = default;
};

struct CliTool {
  std::string key;   // the catalog key ("npm:@openai/codex:codex", "pending:...", "demo:...")
  std::string name;  // the command name
  std::string path;  // full path of the executable; may be empty
  ToolSource source = ToolSource::unknown;
  std::optional<std::string> package;
  std::optional<std::vector<std::string>> bins;
  std::optional<std::string> version;  // installed version
  std::optional<std::string> latest;   // newest known version
  std::optional<uint64_t> checked_at_ms;
  std::optional<std::string> repository;
  std::optional<std::string> install_cmd;
  std::optional<uint64_t> installed_at_ms;
  bool cask = false;  // the Homebrew package is a cask
  std::optional<AgentConfidence> agent_confidence;  // absent: not a coding agent
  std::optional<uint64_t> file_size;
  std::optional<bool> code_signed;
  std::optional<bool> login_state;
  std::optional<std::vector<std::string>> mcp_servers;
  std::optional<std::string> description;
  std::optional<std::string> license;
  std::optional<std::vector<VersionPoint>> version_history;
  std::optional<std::vector<UsedByProject>> used_by;
  bool cli_missing = false;  // the agent's program is gone, its local data remains
  Attribution attribution;
  friend bool operator==(const CliTool&, const CliTool&) = default;
};

// A version that holds a control character is no version: an escape sequence or a bell in
// it would reach the pages and the version comparison as it is. Clears such an installed or
// latest version and leaves such points out of the version history. Every record that the
// catalog reads from its file, finds in a scan, keeps through a scan's merge, takes from a
// registry's answer or from an install report passes here.
void drop_control_character_versions(CliTool& t);

// The user's own statement of who installed a tool: "mine" (manual) or {"ai": {agent?}}
// (manual_ai).
struct UserAttribution {
  bool ai = false;
  std::optional<std::string> agent;  // only with ai
  friend bool operator==(const UserAttribution&, const UserAttribution&) = default;
};

struct CliUserEntry {
  std::optional<std::string> note;
  std::optional<UserAttribution> attribution;
  bool ignored = false;  // excluded from update checks
  bool pinned = false;
  std::optional<std::string> check_cmd;
  std::optional<std::string> update_cmd;
  std::optional<std::string> repo_url;  // overrides where the latest version is looked up
  std::optional<ToolKind> kind;
  friend bool operator==(const CliUserEntry&, const CliUserEntry&) = default;
};

// A change of one CliUserEntry; every member optional (absent or null: unchanged).
struct CliUserPatch {
  std::optional<std::string> note;
  std::optional<UserAttribution> attribution;
  std::optional<bool> ignored;
  std::optional<bool> pinned;
  std::optional<std::string> check_cmd;
  std::optional<std::string> update_cmd;
  std::optional<std::string> repo_url;
  std::optional<ToolKind> kind;
  std::optional<bool> clear_attribution;
  std::optional<bool> clear_kind;
};

// Applies a patch: blank texts clear their field, other texts are stored untrimmed;
// attribution and kind are set first and then cleared by their clear flags.
void apply_user_patch(CliUserEntry& entry, const CliUserPatch& patch);

struct CliActionLog {
  std::string kind;  // "update", "uninstall", "remove" or "check"
  bool running = false;
  std::optional<bool> ok;  // absent until the action ends
  std::string text;        // the output so far, bounded by the action log
  uint64_t updated_at_ms = 0;
  friend bool operator==(const CliActionLog&, const CliActionLog&) = default;
};

nlohmann::ordered_json to_json(const Attribution& a);
nlohmann::ordered_json to_json(const VersionPoint& v);
nlohmann::ordered_json to_json(const UsedByProject& u);
nlohmann::ordered_json to_json(const CliTool& t);
nlohmann::ordered_json to_json(const UserAttribution& a);
nlohmann::ordered_json to_json(const CliUserEntry& e);
nlohmann::ordered_json to_json(const CliActionLog& l);

Result<Attribution, std::string> attribution_from_json(const nlohmann::json& j);
Result<VersionPoint, std::string> version_point_from_json(const nlohmann::json& j);
Result<UsedByProject, std::string> used_by_from_json(const nlohmann::json& j);
Result<CliTool, std::string> cli_tool_from_json(const nlohmann::json& j);
Result<UserAttribution, std::string> user_attribution_from_json(const nlohmann::json& j);
Result<CliUserEntry, std::string> user_entry_from_json(const nlohmann::json& j);
Result<CliUserPatch, std::string> user_patch_from_json(const nlohmann::json& j);
Result<CliActionLog, std::string> action_log_from_json(const nlohmann::json& j);

}  // namespace zorvik
