#include "zorvik/cli/state_files.hpp"

#include <system_error>

#include "zorvik/atomic_file.hpp"
#include "zorvik/data_file.hpp"

namespace zorvik {
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::string dump(const ordered_json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }

template <class Map>
ordered_json map_json(const Map& map) {
  ordered_json out = ordered_json::object();
  for (auto& [key, record] : map) out[key] = to_json(record);
  return out;
}

std::string file_text(const char* member, ordered_json records) {
  ordered_json j = ordered_json::object();
  j["version"] = 1;
  j[member] = std::move(records);
  return dump(j);
}

// The catalog's files stay far below this; a larger one is not read and counts as unusable.
constexpr size_t kStateFileLimit = 64 * 1024 * 1024;

enum class Loaded { ok, missing, unusable };

fs::path corrupt_sibling(const fs::path& path) {
  fs::path out = path;
  out += ".corrupt";
  return out;
}

// Reads and parses a state file and checks its version. `out` holds the document on ok.
Loaded load_document(const fs::path& path, json& out) {
  auto file = read_data_file(path, kStateFileLimit);
  if (file.outcome == FileRead::missing) return Loaded::missing;
  if (file.outcome != FileRead::ok) return Loaded::unusable;
  try {
    out = json::parse(file.bytes);  // strict: invalid UTF-8 or trailing text throws
  } catch (const json::exception&) {
    return Loaded::unusable;
  }
  if (!out.is_object()) return Loaded::unusable;
  auto version = out.find("version");
  if (version == out.end() || !version->is_number_unsigned() || version->get<uint64_t>() != 1)
    return Loaded::unusable;
  return Loaded::ok;
}

// Loads a file whose member `member` is read by `read` (false: unusable). A missing file
// gives nothing; an unusable one is quarantined.
template <class Map, class Read>
std::optional<Map> read_file(const fs::path& path, const char* member, Read read) {
  json doc;
  switch (load_document(path, doc)) {
    case Loaded::missing:
      return std::nullopt;
    case Loaded::unusable:
      quarantine_corrupt_file(path);
      return std::nullopt;
    case Loaded::ok:
      break;
  }
  Map map;
  auto it = doc.find(member);
  if (it == doc.end() || !read(*it, map)) {
    quarantine_corrupt_file(path);
    return std::nullopt;
  }
  return map;
}

// Reads an object of records keyed by tool key.
template <class Map, class Record>
bool read_keyed(const json& j, Map& out, Result<Record, std::string> (*read)(const json&)) {
  if (!j.is_object()) return false;
  for (auto& [key, value] : j.items()) {
    auto r = read(value);
    if (!r) return false;
    out.insert_or_assign(key, std::move(*r));
  }
  return true;
}

}  // namespace

std::string cache_file_text(const ToolMap& tools) {
  ordered_json list = ordered_json::array();
  for (auto& [key, tool] : tools) list.push_back(to_json(tool));
  return file_text("tools", std::move(list));
}

std::string user_file_text(const UserEntryMap& entries) { return file_text("entries", map_json(entries)); }

std::string action_logs_file_text(const ActionLogMap& logs) { return file_text("logs", map_json(logs)); }

std::optional<ToolMap> read_cache_file(const fs::path& path) {
  return read_file<ToolMap>(path, "tools", [](const json& j, ToolMap& out) {
    if (!j.is_array()) return false;
    for (auto& e : j) {
      auto tool = cli_tool_from_json(e);
      if (!tool) return false;
      drop_control_character_versions(*tool);  // an earlier run or a hand edit may have written one
      auto key = tool->key;
      tools_insert(out, key, std::move(*tool));  // a later tool with the same key wins
    }
    return true;
  });
}

std::optional<UserEntryMap> read_user_file(const fs::path& path) {
  return read_file<UserEntryMap>(path, "entries",
                                 [](const json& j, UserEntryMap& out) { return read_keyed(j, out, user_entry_from_json); });
}

std::optional<ActionLogMap> read_action_logs_file(const fs::path& path) {
  return read_file<ActionLogMap>(path, "logs",
                                 [](const json& j, ActionLogMap& out) { return read_keyed(j, out, action_log_from_json); });
}

void quarantine_corrupt_file(const fs::path& path) {
  // A failure leaves the file where it is: the part starts empty either way, and the
  // catalog's saves keep it aside before they replace it (CliState::load).
  (void)keep_aside(path, corrupt_sibling(path));
}

bool write_state_file(const fs::path& path, std::string_view text, bool refused_in_place) {
  // What took the file's place since it was loaded and was never read, or what load refused
  // and could not move, is kept.
  const AcceptsFile refused = [](std::string_view) { return false; };
  if (!set_aside_unread(path, kStateFileLimit, corrupt_sibling(path), refused_in_place ? refused : AcceptsFile{}))
    return false;
  (void)write_file_atomic(path, text);  // a failed save keeps the previous file
  return true;
}

}  // namespace zorvik
