#pragma once
// Storing what latest-version checks found, and the demo catalog entries.
//
// commit_cli_catalog stores the results of an update check: for every key the catalog
// holds, latest (an absent one clears it), checked_at_ms = now, description and license
// only when the result has them, version_history (absent clears it); other keys are
// skipped. Then it saves cli-cache.json and announces one change. An empty map does
// nothing at all. Blocking (file write); call with no catalog lock held.
// (CliState::record_check_output stores the versions of user check commands.)

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zorvik/cli/state.hpp"

namespace zorvik {

// The result of one latest-version lookup.
struct LatestInfo {
  std::optional<std::string> latest;
  std::optional<std::string> description;
  std::optional<std::string> license;
  std::optional<std::vector<VersionPoint>> version_history;
  friend bool operator==(const LatestInfo&, const LatestInfo&) = default;
};

void commit_cli_catalog(CliState& state, std::map<std::string, LatestInfo> results);

// One demo entry: key "demo:" + key_suffix, installed_at_ms = now_ms - age * unit_ms
// (0 when that would lie before the epoch); the other members absent or false.
CliTool demo_cli_tool(uint64_t now_ms, uint64_t unit_ms, const std::string& key_suffix, std::string name,
                      std::string path, ToolSource source, std::optional<std::string> package,
                      std::optional<std::string> version, std::optional<std::string> latest,
                      std::optional<std::vector<std::string>> bins, uint64_t age, Attribution attribution);

}  // namespace zorvik
