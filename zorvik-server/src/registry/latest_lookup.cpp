/*
 * Answers, for one version source, the latest release of each identifier. A git repository source
 * is looked up once, and its single version is given to every identifier. Any other kind sends
 * each identifier to its registry's lookup through run_limited, at most kLookupsInFlight at a
 * time. Found identifiers map to their info and not-found ones to an empty value. Identifiers
 * whose lookup failed, or that got no outcome, are left out of the answer.
 */
#include "zorvik/registry/latest_lookup.hpp"

#include "registry_fetch.hpp"
#include "zorvik/run_limited.hpp"

namespace zorvik {
namespace {

boost::asio::awaitable<LookupOutcome> lookup_identifier(std::shared_ptr<RegistrySettings> settings,
                                                        std::shared_ptr<const HttpClient> client, VersionSource source,
                                                        std::string id) {
  // git_repo never reaches this switch, because lookup_latest_version handles it before starting
  // any task; it still yields LookupFailed.
  switch (source.kind) {
    case VersionSource::Kind::npm_registry: co_return co_await npm_lookup(*settings, client, std::move(id));
    case VersionSource::Kind::crates_io: co_return co_await crates_lookup(*settings, client, std::move(id));
    case VersionSource::Kind::brew_api: co_return co_await brew_lookup_info(*settings, client, std::move(id));
    case VersionSource::Kind::brew_cask_api: co_return co_await brew_lookup_version(*settings, client, std::move(id));
    case VersionSource::Kind::git_repo: break;
  }
  co_return LookupFailed{};
}

}  // namespace

boost::asio::awaitable<LookupAnswer> lookup_latest_version(std::shared_ptr<RegistrySettings> settings,
                                                           VersionSource source, std::vector<std::string> identifiers) {
  LookupAnswer answer;
  // With no identifiers the answer is empty, and no client is fetched.
  if (identifiers.empty()) co_return answer;
  std::shared_ptr<const HttpClient> client = co_await current_client(*settings);

  if (source.kind == VersionSource::Kind::git_repo) {
    auto version = co_await git_repo_latest(*settings, client, source);
    if (version) {
      for (const auto& id : identifiers) answer[id] = LatestInfo{version, std::nullopt, std::nullopt, std::nullopt};
    }
    co_return answer;
  }

  // Each task gets its own copies: a task may outlive this frame when it is cancelled.
  auto lookup_one = [settings, client, source, identifiers](size_t i) {
    return lookup_identifier(settings, client, source, identifiers[i]);
  };
  auto outcomes = co_await run_limited<LookupOutcome>(identifiers.size(), kLookupsInFlight, std::move(lookup_one));
  for (size_t i = 0; i < outcomes.size(); ++i) {
    // A slot without an outcome is skipped, and so is a LookupFailed one; either way the
    // identifier is left out of the answer rather than marked not found.
    if (!outcomes[i]) continue;
    if (auto* found = std::get_if<Found>(&*outcomes[i])) answer[identifiers[i]] = std::move(found->info);
    else if (std::holds_alternative<NotFound>(*outcomes[i])) answer[identifiers[i]] = std::nullopt;
  }
  co_return answer;
}

}  // namespace zorvik
