// The cargo crate registry's package API.
#include "registry_fetch.hpp"
#include "zorvik/registry/latest_lookup.hpp"
#include "zorvik/registry/registry_documents.hpp"

namespace zorvik {

using registry_detail::Fetched;

// Asks the cargo registry API for one crate. A 404 becomes NotFound. Any other failure to get a
// JSON document, or to find a version in it, becomes LookupFailed.
boost::asio::awaitable<LookupOutcome> crates_lookup(RegistrySettings& settings, std::shared_ptr<const HttpClient> client,
                                                    std::string crate) {
  std::string url = settings.cargo_registry_api + "/" + crate;
  auto got = co_await registry_detail::fetch_json(settings, std::move(client), std::move(url));
  if (got.kind == Fetched::Kind::not_found) co_return NotFound{};
  if (got.kind != Fetched::Kind::json) co_return LookupFailed{};
  // cargo_parse_document takes max_stable_version and falls back to newest_version; with neither
  // present the lookup fails.
  auto info = cargo_parse_document(got.doc);
  if (info) co_return Found{std::move(*info)};
  co_return LookupFailed{};
}

}  // namespace zorvik
