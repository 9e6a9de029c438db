/*
 * Looks for coding agents' local data under a home directory and reads each agent's sign-in state
 * and MCP server names. Each AgentSlot maps to two files, and the existence of either one counts
 * as local data. agents_with_local_data keeps catalog agents that a scan did not find and whose
 * files exist. read_agent_states reads each slot in its own way: claude and gemini treat an
 * existing credentials file as signed in and read server names from a JSON settings file through a
 * SAX handler. codex inspects auth.json and scans the table headers of config.toml. A nullopt
 * field means the state could not be read.
 */
#include "zorvik/cli/agent_files.hpp"

#include <algorithm>
#include <set>

#include "cli/scan_util.hpp"
#include "cli/text_util.hpp"

namespace zorvik {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Two paths relative to the home directory.
struct DataFiles {
  const char* first;
  const char* second;
};

DataFiles data_files(AgentSlot slot) {
  switch (slot) {
    case AgentSlot::claude: return {".claude.json", ".claude/.credentials.json"};
    case AgentSlot::codex: return {".codex/auth.json", ".codex/config.toml"};
    case AgentSlot::gemini: return {".gemini/settings.json", ".gemini/oauth_creds.json"};
  }
  return {"", ""};
}

// Checks metadata only. Anything at the path counts, even a directory or an unreadable file. An
// error other than not-found gives false.
bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// codex: signed in when auth.json holds a JSON object with at least one member.
std::optional<bool> codex_login_state(const fs::path& home) {
  auto j = cli_scan::read_json_file(home / ".codex/auth.json");
  // A file that cannot be read or parsed leaves the state unknown rather than signed out.
  if (!j) return std::nullopt;
  // An array, a string or {} all count as signed out.
  return j->is_object() && !j->empty();
}

// codex: the names of the [mcp_servers.NAME] tables of config.toml, in file order.
std::optional<std::vector<std::string>> codex_mcp_servers(const fs::path& home) {
  auto text = cli_text::read_text_file(home / ".codex/config.toml", platform::kAgentSettingsLimit);
  if (!text) return std::nullopt;
  std::vector<std::string> names;
  for (auto line : cli_text::split_lines(*text)) {
    // Everything from the first '#' is dropped, even a '#' inside a quoted key. Example:
    // "[mcp_servers.files] # x" yields the header "mcp_servers.files" and the name "files".
    line = cli_text::trim(line.substr(0, line.find('#')));
    if (line.size() < 2 || !line.starts_with('[') || !line.ends_with(']')) continue;
    auto header = cli_text::trim(line.substr(1, line.size() - 2));
    constexpr std::string_view kPrefix = "mcp_servers.";
    if (!header.starts_with(kPrefix)) continue;
    auto name = header.substr(kPrefix.size());
    // A dotted remainder such as [mcp_servers.files.env] is a subtable and is skipped. The line
    // "[[mcp_servers.x]]" trims to an inner "[mcp_servers.x]", which lacks the prefix. Repeated
    // names are kept.
    if (!name.empty() && name.find('.') == std::string_view::npos) names.emplace_back(name);
  }
  return names;
}

// The member names of the top-level "mcpServers" object, gathered while the parser walks
// the document: a settings file of any size costs no more than its text. As with a parsed
// document, a later "mcpServers" replaces an earlier one and a name given twice counts once.
class McpServerNames : public nlohmann::json_sax<json> {
 public:
  // Unique names, in std::set byte order.
  std::vector<std::string> names() const { return {names_.begin(), names_.end()}; }

  // Every scalar opens a value. Returning true keeps the parser going.
  bool null() override { return value(false); }
  bool boolean(bool) override { return value(false); }
  bool number_integer(number_integer_t) override { return value(false); }
  bool number_unsigned(number_unsigned_t) override { return value(false); }
  bool number_float(number_float_t, const string_t&) override { return value(false); }
  bool string(string_t&) override { return value(false); }
  bool binary(binary_t&) override { return value(false); }
  // value runs before the depth rises, so the object given as a top-level member's value is seen
  // at depth 1.
  bool start_object(std::size_t) override {
    value(true);
    ++depth_;
    return true;
  }
  // Depth 1 holds the top-level keys. Trace for {"mcpServers":{"a":{},"b":1}}: the key sets
  // servers_next_, the next object starts collecting at depth 2, "a" and "b" are inserted, and the
  // keys inside "a" sit at depth 3.
  bool key(string_t& k) override {
    if (depth_ == 1) servers_next_ = k == "mcpServers";
    else if (depth_ == 2 && collecting_) names_.insert(k);
    return true;
  }
  bool end_object() override {
    // Closing the depth-2 object ends collection. Any other object at that depth finds collecting_
    // already false.
    if (depth_ == 2) collecting_ = false;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value(false);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  // Stops the parse, so sax_parse returns false and read_mcp_servers gives nullopt.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A value begins; at depth 1 it is the value of a top-level member.
  bool value(bool object) {
    // A later "mcpServers" clears earlier names. If its value is not an object, the result ends
    // empty.
    if (depth_ == 1 && servers_next_) {
      names_.clear();
      collecting_ = object;
      servers_next_ = false;
    }
    return true;
  }

  size_t depth_ = 0;             // objects and arrays open around the parser
  bool servers_next_ = false;    // the last top-level key was "mcpServers"
  bool collecting_ = false;      // inside the top-level "mcpServers" object
  std::set<std::string> names_;  // byte order
};

}  // namespace

bool agent_has_local_data(const fs::path& home, AgentSlot slot) {
  auto files = data_files(slot);
  return metadata_readable(home / files.first) || metadata_readable(home / files.second);
}

// Returns slots of catalog tools that no scanned tool shares, each slot once, in catalog iteration
// order, and then only those with local data. An empty home gives an empty result.
std::vector<AgentSlot> agents_with_local_data(const ToolMap& catalog, const ToolMap& scanned, const fs::path& home) {
  std::vector<AgentSlot> out;
  if (home.empty()) return out;
  std::vector<AgentSlot> present;
  for (auto& [key, tool] : scanned)
    if (auto s = agent_slot(tool.name, tool.package)) present.push_back(*s);
  auto contains = [](const std::vector<AgentSlot>& v, AgentSlot s) { return std::find(v.begin(), v.end(), s) != v.end(); };
  for (auto& [key, tool] : catalog) {
    auto s = agent_slot(tool.name, tool.package);
    if (!s || contains(present, *s) || contains(out, *s)) continue;
    out.push_back(*s);
  }
  // Filtering last means the files are checked once per slot.
  std::erase_if(out, [&](AgentSlot s) { return !agent_has_local_data(home, s); });
  return out;
}

std::optional<std::vector<std::string>> read_mcp_servers(const fs::path& file) {
  auto text = cli_text::read_text_file(file, platform::kAgentSettingsLimit);
  if (!text) return std::nullopt;
  McpServerNames names;
  if (!json::sax_parse(*text, &names)) return std::nullopt;
  return names.names();
}

AgentState read_agent_states(AgentSlot slot, const fs::path& home) {
  AgentState state{slot, std::nullopt, std::nullopt};
  switch (slot) {
    case AgentSlot::claude:
      // A missing credentials file leaves login_state nullopt, not false. Only codex can report
      // false.
      if (metadata_readable(home / ".claude/.credentials.json")) state.login_state = true;
      state.mcp_servers = read_mcp_servers(home / ".claude.json");
      break;
    case AgentSlot::gemini:
      if (metadata_readable(home / ".gemini/oauth_creds.json")) state.login_state = true;
      state.mcp_servers = read_mcp_servers(home / ".gemini/settings.json");
      break;
    case AgentSlot::codex:
      state.login_state = codex_login_state(home);
      state.mcp_servers = codex_mcp_servers(home);
      break;
  }
  return state;
}

std::vector<AgentState> read_agent_states_task(const std::vector<AgentSlot>& slots, const fs::path& home) {
  std::vector<AgentState> out;
  // One state per slot, in the given order.
  for (auto s : slots) out.push_back(read_agent_states(s, home));
  return out;
}

}  // namespace zorvik
