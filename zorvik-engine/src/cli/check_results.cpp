/*
 * Writes latest-version results into the shared tool map and then persists and announces them.
 * Both writers update the map inside tools.with, ignore keys the map does not hold, stamp every
 * updated tool with one check time and strip control-character versions, then save the cache and
 * publish the change. demo_cli_tool builds a sample tool under a "demo:" key.
 */
#include "zorvik/cli/check_results.hpp"

#include "zorvik/cli/records.hpp"
#include "zorvik/engine.hpp"

namespace zorvik {

void CliState::record_check_output(const std::map<std::string, std::optional<std::string>>& results) {
  uint64_t now = now_ms();
  tools.with([&](ToolMap& map) {
    for (auto& [key, version] : results) {
      if (auto* tool = tools_get(map, key)) {
        // A nullopt result overwrites any earlier latest, recording that the check found none.
        tool->latest = version;
        tool->checked_at_ms = now;
        drop_control_character_versions(*tool);
      }
    }
  });
  save_cache();
  publish_change();
}

void commit_cli_catalog(CliState& state, std::map<std::string, LatestInfo> results) {
  // An empty result set changes nothing: no save and no change notice.
  if (results.empty()) return;
  uint64_t now = now_ms();
  state.tools.with([&](ToolMap& map) {
    for (auto& [key, info] : results) {
      auto* tool = tools_get(map, key);
      if (!tool) continue;
      tool->latest = std::move(info.latest);
      tool->checked_at_ms = now;
      // Description and license keep their old values when the registry gives none, while
      // version_history is always replaced.
      if (info.description) tool->description = std::move(info.description);
      if (info.license) tool->license = std::move(info.license);
      tool->version_history = std::move(info.version_history);
      drop_control_character_versions(*tool);  // a registry's answer is outside input
    }
  });
  state.save_cache();
  state.publish_change();
}

CliTool demo_cli_tool(uint64_t now_ms, uint64_t unit_ms, const std::string& key_suffix, std::string name,
                      std::string path, ToolSource source, std::optional<std::string> package,
                      std::optional<std::string> version, std::optional<std::string> latest,
                      std::optional<std::vector<std::string>> bins, uint64_t age, Attribution attribution) {
  CliTool t;
  t.key = "demo:" + key_suffix;
  t.name = std::move(name);
  t.path = std::move(path);
  t.source = source;
  t.package = std::move(package);
  t.version = std::move(version);
  t.latest = std::move(latest);
  t.bins = std::move(bins);
  uint64_t span = age * unit_ms;
  // The install time lies age units before now, clamped at 0: now 5000, unit 1000, age 7 gives a
  // span of 7000, which exceeds now, so 0.
  t.installed_at_ms = now_ms > span ? now_ms - span : 0;
  t.attribution = std::move(attribution);
  return t;
}

}  // namespace zorvik
