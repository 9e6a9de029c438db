#include "zorvik/registry/update_check.hpp"

#include <mutex>
#include <utility>

#include "registry_fetch.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/text.hpp"

namespace zorvik {

CheckGroups build_check_groups(const CliSnapshot& snapshot, const std::optional<std::vector<std::string>>& keys,
                               bool force, uint64_t now) {
  CheckGroups groups;
  for (const ToolRow& row : snapshot.tools) {
    const CliTool& tool = row.tool;
    if (keys && std::find(keys->begin(), keys->end(), tool.key) == keys->end()) continue;
    if (!force && tool.checked_at_ms) {
      uint64_t age = now > *tool.checked_at_ms ? now - *tool.checked_at_ms : 0;
      if (age < kFreshnessWindowMs) continue;
    }
    if (!row.version_source) continue;
    if (!row.source_ident || trim_space(*row.source_ident).empty()) continue;
    groups[*row.version_source][*row.source_ident].push_back(tool.key);
  }
  return groups;
}

void merge_check_results(std::map<std::string, LatestInfo>& results, const IdentifierMap& identifiers,
                         const LookupAnswer& answer) {
  for (const auto& [id, keys] : identifiers) {
    auto it = answer.find(id);
    if (it == answer.end()) continue;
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

  std::map<std::string, LatestInfo> results;
  std::mutex results_mutex;  // groups finish on several threads; held only to merge
  co_await registry_detail::run_bounded(work.size(), kGroupsAtOnce, [&](size_t i) -> boost::asio::awaitable<void> {
    VersionSource source = work[i].first;
    IdentifierMap identifiers = work[i].second;
    GroupAnswer got = co_await lookup_latest_task(settings, std::move(source), std::move(identifiers));
    std::lock_guard lock(results_mutex);
    merge_check_results(results, got.identifiers, got.answer);
  });
  if (results.empty()) co_return;
  // The commit writes cli-cache.json: file work, off the run time's threads.
  co_await run_blocking(settings->request_pool(), [&] { commit_cli_catalog(engine->cli(), std::move(results)); });
}

}  // namespace zorvik
