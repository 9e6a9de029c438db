#include "zorvik/registry/latest_lookup.hpp"

#include <mutex>

#include "registry_fetch.hpp"

namespace zorvik {

boost::asio::awaitable<LookupAnswer> lookup_latest_version(std::shared_ptr<RegistrySettings> settings,
                                                           VersionSource source, std::vector<std::string> identifiers) {
  LookupAnswer answer;
  if (identifiers.empty()) co_return answer;
  std::shared_ptr<const HttpClient> client = co_await current_client(*settings);

  if (source.kind == VersionSource::Kind::git_repo) {
    auto version = co_await git_repo_latest(*settings, client, source);
    if (version) {
      for (const auto& id : identifiers) answer[id] = LatestInfo{version, std::nullopt, std::nullopt, std::nullopt};
    }
    co_return answer;
  }

  auto lookup = [&](size_t i) -> boost::asio::awaitable<LookupOutcome> {
    std::string id = identifiers[i];
    switch (source.kind) {
      case VersionSource::Kind::npm_registry: co_return co_await npm_lookup(*settings, client, std::move(id));
      case VersionSource::Kind::crates_io: co_return co_await crates_lookup(*settings, client, std::move(id));
      case VersionSource::Kind::brew_api: co_return co_await brew_lookup_info(*settings, client, std::move(id));
      case VersionSource::Kind::brew_cask_api: co_return co_await brew_lookup_version(*settings, client, std::move(id));
      case VersionSource::Kind::git_repo: break;
    }
    co_return LookupFailed{};
  };
  std::mutex answer_mutex;  // the tasks run on several threads; held only to insert
  co_await registry_detail::run_bounded(identifiers.size(), kLookupsInFlight, [&](size_t i) -> boost::asio::awaitable<void> {
    LookupOutcome outcome = co_await lookup(i);
    std::lock_guard lock(answer_mutex);
    if (auto* found = std::get_if<Found>(&outcome)) answer[identifiers[i]] = std::move(found->info);
    else if (std::holds_alternative<NotFound>(outcome)) answer[identifiers[i]] = std::nullopt;
  });
  co_return answer;
}

}  // namespace zorvik
