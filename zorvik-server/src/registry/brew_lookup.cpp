// Homebrew's formula and cask JSON APIs.
#include "registry_fetch.hpp"
#include "zorvik/registry/latest_lookup.hpp"
#include "zorvik/registry/registry_documents.hpp"

namespace zorvik {
namespace {

using registry_detail::Fetched;

// Shared by formula and cask lookups. A not_found fetch gives NotFound, any other non-JSON fetch
// result or a document the parser rejects gives LookupFailed, and only a parsed document gives
// Found.
boost::asio::awaitable<LookupOutcome> brew_lookup(RegistrySettings& settings, std::shared_ptr<const HttpClient> client,
                                                  std::string url,
                                                  std::optional<LatestInfo> (*parse)(const nlohmann::json&)) {
  auto got = co_await registry_detail::fetch_json(settings, std::move(client), std::move(url));
  if (got.kind == Fetched::Kind::not_found) co_return NotFound{};
  if (got.kind != Fetched::Kind::json) co_return LookupFailed{};
  auto info = parse(got.doc);
  if (info) co_return Found{std::move(*info)};
  co_return LookupFailed{};
}

}  // namespace

boost::asio::awaitable<LookupOutcome> brew_lookup_info(RegistrySettings& settings,
                                                       std::shared_ptr<const HttpClient> client, std::string formula) {
  // The formula name is appended as given: formula "jq" gives brew_api + "/jq.json".
  std::string url = settings.brew_api + "/" + formula + ".json";
  co_return co_await brew_lookup(settings, std::move(client), std::move(url), &brew_parse_formula);
}

boost::asio::awaitable<LookupOutcome> brew_lookup_version(RegistrySettings& settings,
                                                          std::shared_ptr<const HttpClient> client, std::string cask) {
  // Same shape as the formula lookup, but built on brew_cask_api and parsed with brew_parse_cask.
  std::string url = settings.brew_cask_api + "/" + cask + ".json";
  co_return co_await brew_lookup(settings, std::move(client), std::move(url), &brew_parse_cask);
}

}  // namespace zorvik
