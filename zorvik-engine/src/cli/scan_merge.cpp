// The merge of a scan into the catalog: the scan says what is on disk now; the catalog
// keeps what only it knows (registry data, the strongest attribution, install reports
// that came before the tool was scanned, demo entries, tools that are busy or still on
// disk, and agents whose program is gone while their data remains).
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "zorvik/cli/state.hpp"

namespace zorvik {
namespace {

int attribution_rank(AttributionKind kind) {
  switch (kind) {
    case AttributionKind::manual:
    case AttributionKind::manual_ai: return 4;
    case AttributionKind::agent: return 3;
    case AttributionKind::inferred: return 2;
    case AttributionKind::unknown: return 1;
  }
  return 1;
}

// Whether anything exists at the path, a dangling symbolic link included. A path that
// cannot be examined counts as missing.
bool entry_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The install report ("pending:" entry) whose name and package a scanned tool answers.
const CliTool* find_placeholder(const std::map<std::pair<std::string, std::optional<std::string>>, CliTool>& table,
                                const CliTool& tool) {
  if (auto it = table.find({tool.name, tool.package}); it != table.end()) return &it->second;
  if (auto it = table.find({tool.name, std::nullopt}); it != table.end()) return &it->second;
  return nullptr;
}

// What a scanned tool takes over from its earlier record under the same key.
void carry_over(CliTool& t, const CliTool& o) {
  if (!t.latest) {
    t.latest = o.latest;
    t.checked_at_ms = o.checked_at_ms;
  }
  if (!t.version) t.version = o.version;
  if (!t.description) t.description = o.description;
  if (!t.license) t.license = o.license;
  if (!t.version_history) t.version_history = o.version_history;
  if (!t.file_size) t.file_size = o.file_size;
  if (!t.code_signed) t.code_signed = o.code_signed;
  if (!t.agent_confidence && o.agent_confidence != AgentConfidence::sniffed) t.agent_confidence = o.agent_confidence;
  if (attribution_rank(t.attribution.kind) <= attribution_rank(o.attribution.kind)) t.attribution = o.attribution;
}

// Moves the user entry of a vanished tool to the catalog tool of the same name with the
// smallest key. Returns whether it moved. Caller holds tools then user entries.
bool move_user_entry(const ToolMap& tools, UserEntryMap& entries, const std::string& removed_key,
                     const std::string& name) {
  auto from = entries.find(removed_key);
  if (from == entries.end()) return false;
  const std::string* target = nullptr;
  for (const auto& [key, tool] : tools)  // byte order: the first match is the smallest key
    if (key != removed_key && tool.name == name) {
      target = &key;
      break;
    }
  if (!target) return false;
  CliUserEntry old = std::move(from->second);
  entries.erase(from);
  CliUserEntry& to = entries[*target];
  auto fill = [](auto& field, auto& value) {
    if (!field) field = std::move(value);
  };
  fill(to.note, old.note);
  fill(to.attribution, old.attribution);
  fill(to.repo_url, old.repo_url);
  fill(to.check_cmd, old.check_cmd);
  fill(to.update_cmd, old.update_cmd);
  fill(to.kind, old.kind);
  to.ignored = to.ignored || old.ignored;
  to.pinned = to.pinned || old.pinned;
  return true;
}

}  // namespace

void CliState::apply_scan(ToolMap scan, std::vector<AgentSlot> agents_with_local_data, bool keep_demo) {
  std::vector<std::pair<std::string, CliTool>> removed;
  {
    auto old = tools.lock();

    std::set<AgentSlot> present_slots;
    for (const auto& [key, tool] : scan)
      if (auto slot = agent_slot(tool.name, tool.package)) present_slots.insert(*slot);

    std::map<std::pair<std::string, std::optional<std::string>>, CliTool> placeholders;
    for (const auto& [key, tool] : *old)
      if (key.starts_with("pending:")) placeholders.try_emplace({tool.name, tool.package}, tool);

    ToolMap next;
    for (auto& [key, tool] : scan) {
      if (tool.attribution.kind == AttributionKind::unknown && !placeholders.empty()) {
        if (const CliTool* p = find_placeholder(placeholders, tool)) {
          tool.attribution = p->attribution;
          if (!tool.installed_at_ms) tool.installed_at_ms = p->installed_at_ms;
        }
      }
      if (const CliTool* o = tools_get(*old, key)) carry_over(tool, *o);
      next.insert_or_assign(key, std::move(tool));
    }

    // Install reports whose tool the scan has not found yet stay for a later scan. A report
    // is answered only by a tool whose attribution ranks at least as high: an inferred
    // guess does not settle what an agent reported. Every report is visited, also one that
    // lost its table slot to a twin.
    for (const auto& [pkey, placeholder] : *old) {
      if (!pkey.starts_with("pending:")) continue;
      bool answered = false;
      for (const auto& [key, tool] : next)
        if (tool.name == placeholder.name && (!placeholder.package || tool.package == placeholder.package) &&
            attribution_rank(tool.attribution.kind) >= attribution_rank(placeholder.attribution.kind)) {
          answered = true;
          break;
        }
      if (!answered) next.insert_or_assign(pkey, placeholder);
    }

    if (keep_demo)
      for (const auto& [key, tool] : *old)
        if (key.starts_with("demo:")) next.insert_or_assign(key, tool);

    const RunningActions running = running_actions_copy(running_actions);
    for (const auto& [key, tool] : *old) {
      if (next.contains(key) || key.starts_with("pending:") || key.starts_with("demo:")) continue;
      if ((!tool.path.empty() && entry_exists(tool.path)) || running.contains(key)) {
        next.emplace(key, tool);
        continue;
      }
      auto slot = agent_slot(tool.name, tool.package);
      if (slot && !present_slots.contains(*slot) &&
          std::find(agents_with_local_data.begin(), agents_with_local_data.end(), *slot) !=
              agents_with_local_data.end()) {
        CliTool missing = tool;
        missing.cli_missing = true;
        next.emplace(key, std::move(missing));
      }
    }

    // What the merge kept or carried over from the catalog (a version, latest version or
    // version history found before, an install report's version) keeps no version that
    // holds a control character, wherever it came from.
    for (auto& [key, tool] : next) drop_control_character_versions(tool);

    if (next == *old) return;

    action_logs.with([&](ActionLogMap& logs) { std::erase_if(logs, [&](const auto& e) { return !next.contains(e.first); }); });
    removed = vanished_tool_candidates(*old, next);
    *old = std::move(next);
  }

  bool moved = false;
  if (!removed.empty()) {
    auto current = tools.lock();
    auto entries = user_entries.lock();
    for (const auto& [key, tool] : removed) moved = move_user_entry(*current, *entries, key, tool.name) || moved;
  }
  if (moved) save_user();
  save_cache();
  publish_change();
}

}  // namespace zorvik
