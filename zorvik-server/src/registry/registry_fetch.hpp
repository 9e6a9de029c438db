#pragma once
// What the registry lookups share: one JSON GET with the status rules of the registries.
// (Lists of lookups go through run_limited, the program's one bounded runner.)

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "zorvik/registry/registry_settings.hpp"

namespace zorvik::registry_detail {

struct Fetched {
  enum class Kind { json, not_found, too_large, failed };
  Kind kind = Kind::failed;
  nlohmann::json doc;  // for json
};

// GET `url`: 2xx with a readable JSON body gives the document, a 2xx body over the cap
// too_large, 404 not_found, anything else failed.
boost::asio::awaitable<Fetched> fetch_json(RegistrySettings& settings, std::shared_ptr<const HttpClient> client,
                                           std::string url);

}  // namespace zorvik::registry_detail
