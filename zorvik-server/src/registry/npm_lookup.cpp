// The npm registry: the full package document, or its "/latest" document when the full one
// is over the body cap (large packages carry years of history).
#include "registry_fetch.hpp"
#include "zorvik/registry/latest_lookup.hpp"
#include "zorvik/registry/registry_documents.hpp"

namespace zorvik {

using registry_detail::Fetched;

boost::asio::awaitable<LookupOutcome> npm_lookup(RegistrySettings& settings, std::shared_ptr<const HttpClient> client,
                                                 std::string package) {
  std::string name;
  for (char c : package) {
    if (c == '/') name += "%2F";
    else name.push_back(c);
  }
  std::string url = settings.npm_registry + "/" + name;
  auto full = co_await registry_detail::fetch_json(settings, client, url);
  if (full.kind == Fetched::Kind::not_found) co_return NotFound{};
  if (full.kind == Fetched::Kind::json) {
    auto info = npm_parse_package(full.doc);
    if (info) co_return Found{std::move(*info)};
    co_return LookupFailed{};
  }
  if (full.kind != Fetched::Kind::too_large) co_return LookupFailed{};
  std::string latest_url = url + "/latest";
  auto small = co_await registry_detail::fetch_json(settings, client, std::move(latest_url));
  if (small.kind != Fetched::Kind::json) co_return LookupFailed{};
  auto info = npm_parse_latest_document(small.doc);
  if (info) co_return Found{std::move(*info)};
  co_return LookupFailed{};
}

}  // namespace zorvik
