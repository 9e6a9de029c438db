/*
 * Decides which tools need a fresh latest-version check and runs those checks. build_check_groups
 * groups tool keys by version source and then by identifier, so an identifier shared by several
 * tools is looked up once. check_updates runs each group through lookup_latest_version, at most
 * kGroupsAtOnce at a time. It merges the answers per tool key and commits them to the CLI catalog
 * in one blocking step.
 */
#include "zorvik/registry/update_check.hpp"

#include <utility>

#include "zorvik/engine.hpp"
#include "zorvik/run_limited.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/text.hpp"

namespace zorvik {

CheckGroups build_check_groups(const CliSnapshot& snapshot, const std::optional<std::vector<std::string>>& keys,
                               bool force, uint64_t now) {
  CheckGroups groups;
  for (const ToolRow& row : snapshot.tools) {
    const CliTool& tool = row.tool;
    if (keys && std::find(keys->begin(), keys->end(), tool.key) == keys->end()) continue;
    // Unless forced, a tool checked within kFreshnessWindowMs is skipped. A check time later than
    // now counts as age zero, so such a tool is skipped too.
    if (!force && tool.checked_at_ms) {
      uint64_t age = now > *tool.checked_at_ms ? now - *tool.checked_at_ms : 0;
      if (age < kFreshnessWindowMs) continue;
    }
    if (!row.version_source) continue;
    if (!row.source_ident || trim_space(*row.source_ident).empty()) continue;
    // Tools without a version source, or whose identifier is missing or blank, are never checked.
    groups[*row.version_source][*row.source_ident].push_back(tool.key);
  }
  return groups;
}

void merge_check_results(std::map<std::string, LatestInfo>& results, const IdentifierMap& identifiers,
                         const LookupAnswer& answer) {
  for (const auto& [id, keys] : identifiers) {
    auto it = answer.find(id);
    if (it == answer.end()) continue;
    // A not-found identifier still gives its tools an empty LatestInfo; an identifier missing from
    // the answer leaves their results untouched.
    for (const auto& key : keys) results[key] = it->second.value_or(LatestInfo{});
  }
}

boost::asio::awaitable<GroupAnswer> lookup_latest_task(std::shared_ptr<RegistrySettings> settings, VersionSource source,
                                                       IdentifierMap identifiers) {
  std::vector<std::string> ids;
  for (const auto& [id, keys] : identifiers) ids.push_back(id);
  LookupAnswer answer = co_await lookup_latest_version(std::move(settings), std::move(source), std::move(ids));
  co_return GroupAnswer{std::move(identifiers), std::move(answer)};
}

boost::asio::awaitable<void> check_updates(std::shared_ptr<Engine> engine, std::shared_ptr<RegistrySettings> settings,
                                           std::optional<std::vector<std::string>> keys, bool force) {
  CliSnapshot snapshot = cli_snapshot(engine->cli());
  CheckGroups groups = build_check_groups(snapshot, keys, force, now_ms());
  std::vector<std::pair<VersionSource, IdentifierMap>> work(groups.begin(), groups.end());

  // Each task gets its own copies: a task may outlive this frame when it is cancelled.
  auto lookup_group = [settings, work](size_t i) { return lookup_latest_task(settings, work[i].first, work[i].second); };
  auto answers = co_await run_limited<GroupAnswer>(work.size(), kGroupsAtOnce, std::move(lookup_group));
  std::map<std::string, LatestInfo> results;
  for (const auto& got : answers)
    if (got) merge_check_results(results, got->identifiers, got->answer);
  // When nothing was answered, the catalog is not rewritten.
  if (results.empty()) co_return;
  // The commit writes cli-cache.json: file work, off the run time's threads.
  co_await run_blocking(settings->request_pool(), [&] { commit_cli_catalog(engine->cli(), std::move(results)); });
}

}  // namespace zorvik
