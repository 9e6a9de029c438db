#pragma once
// The update check: looks up the newest published version of the catalog's tools and
// stores what it finds in one commit (commit_cli_catalog: cli-cache.json saved, one
// cli-event). One job for both starters: the desktop program's forced check and the local
// API's, which skips tools checked within the last 6 hours.
//
// The job reads one snapshot, groups the selected tools by version source and identifier
// (tools sharing both cost one lookup), runs at most kGroupsAtOnce groups at a time (each
// group at most kLookupsInFlight identifiers at a time: registries rate-limit) and spreads
// every answer over all tools of its identifier. A package the registry does not know gets
// the all-absent answer (its latest is cleared); a failed lookup leaves its tools as they
// were. Nothing is reported to the starter; several jobs may overlap (the later commit
// wins). A coroutine for the run time; holds no catalog lock while lookups run.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zorvik/cli/check_results.hpp"
#include "zorvik/cli/snapshot.hpp"
#include "zorvik/registry/latest_lookup.hpp"
#include "zorvik/registry/registry_settings.hpp"

namespace zorvik {

class Engine;

// A tool checked less than this long ago is skipped unless the check is forced.
inline constexpr uint64_t kFreshnessWindowMs = 21'600'000;
inline constexpr size_t kGroupsAtOnce = 4;

// identifier → the keys of the tools that share it, per version source.
using IdentifierMap = std::map<std::string, std::vector<std::string>>;
using CheckGroups = std::map<VersionSource, IdentifierMap>;

// The groups of a run: rows in snapshot order, skipping those not in `keys` (when given),
// those checked within the window (unless forced; a check time in the future counts as
// now), those without a version source and those whose identifier is missing or blank.
CheckGroups build_check_groups(const CliSnapshot& snapshot, const std::optional<std::vector<std::string>>& keys,
                               bool force, uint64_t now_ms);

// Copies each answered identifier's result to every key of that identifier (the all-absent
// LatestInfo for not found); unanswered identifiers add nothing.
void merge_check_results(std::map<std::string, LatestInfo>& results, const IdentifierMap& identifiers,
                         const LookupAnswer& answer);

// The answer of one group together with its identifier map.
struct GroupAnswer {
  IdentifierMap identifiers;
  LookupAnswer answer;
};
boost::asio::awaitable<GroupAnswer> lookup_latest_task(std::shared_ptr<RegistrySettings> settings, VersionSource source,
                                                       IdentifierMap identifiers);

// The job. keys: absent checks every tool, a list only those keys (an empty list none).
boost::asio::awaitable<void> check_updates(std::shared_ptr<Engine> engine, std::shared_ptr<RegistrySettings> settings,
                                           std::optional<std::vector<std::string>> keys, bool force);

}  // namespace zorvik
