/*
 * Performs one registry GET through registry_get and sorts the result into a Fetched kind. The
 * result starts as failed, so every early return reports failure unless a kind was set. Transport
 * errors, non-2xx statuses other than 404, and bodies that do not parse all stay failed.
 */
#include "registry_fetch.hpp"

namespace zorvik::registry_detail {

boost::asio::awaitable<Fetched> fetch_json(RegistrySettings& settings, std::shared_ptr<const HttpClient> client,
                                           std::string url) {
  RegistryRequest request{std::move(url), {}};
  auto response = co_await registry_get(settings, std::move(client), std::move(request));
  Fetched out;
  if (!response) co_return out;
  if (response->status == 404) {
    out.kind = Fetched::Kind::not_found;
    co_return out;
  }
  if (response->status < 200 || response->status > 299) co_return out;
  auto body = read_body_capped(std::move(*response));
  if (!body) {
    if (body.error() == BodyFailure::too_large) out.kind = Fetched::Kind::too_large;
    co_return out;
  }
  auto doc = parse_json_body(*body);
  if (!doc) co_return out;
  out.kind = Fetched::Kind::json;
  out.doc = std::move(*doc);
  co_return out;
}

}  // namespace zorvik::registry_detail
