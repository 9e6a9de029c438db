#pragma once
// RegistrySettings: what the latest-version lookups need besides the tool itself: the base
// URL of each registry (each replaceable by a ZORVIK_ variable), the optional GitHub token,
// and one HTTP client shared by all lookups that follows the proxy in force.
//
// Two instances live in a running program: the local API's (built with its router) and the
// desktop program's own (process_registry_settings, built on first use). Each reads the
// environment once when it is built. The URLs and the token never change and are read
// without a lock; only the client is replaced, under its lock, together with the proxy
// signature it was built for. Shared (shared_ptr) by the lookup tasks of any thread.
//
// Requests block inside the HTTP library; they run on the settings' own request pool
// (kRequestThreads threads, enough for every lookup the update check allows at once), so
// neither the run time nor the shared blocking pool waits on a registry.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "zorvik/http_client.hpp"
#include "zorvik/proxy.hpp"

namespace zorvik {

inline constexpr std::string_view kRegistryUserAgent = "zorvik/0.9.5";
inline constexpr std::chrono::seconds kRegistryTimeout{5};
// The largest response body a lookup reads; exactly this many bytes are accepted.
inline constexpr size_t kRegistryBodyCap = 2 * 1024 * 1024;

inline constexpr std::string_view kDefaultNpmRegistry = "https://registry.npmjs.org";
inline constexpr std::string_view kDefaultCratesApi = "https://crates.io/api/v1/crates";
inline constexpr std::string_view kDefaultBrewApi = "https://formulae.brew.sh/api/formula";
inline constexpr std::string_view kDefaultBrewCaskApi = "https://formulae.brew.sh/api/cask";
inline constexpr std::string_view kDefaultGithubApi = "https://api.github.com";

class RegistrySettings {
 public:
  static constexpr size_t kRequestThreads = 16;

  RegistrySettings();
  RegistrySettings(const RegistrySettings&) = delete;
  RegistrySettings& operator=(const RegistrySettings&) = delete;
  ~RegistrySettings();  // waits for requests still running (each at most kRegistryTimeout)

  std::string npm_registry;
  std::string cargo_registry_api;
  std::string brew_api;
  std::string brew_cask_api;
  std::string github_api;
  // Present whenever ZORVIK_GITHUB_TOKEN is set to UTF-8 text; an empty one counts as none
  // when requests are built (github_bearer).
  std::optional<std::string> github_token;

  // The client for one lookup call (see current_client).
  std::shared_ptr<const HttpClient> client_for(const EffectiveProxy& proxy);
  // The signature stored with the current client ("" until the first lookup).
  std::string client_signature() const;
  // `text` with the credentials of the current client's proxy URLs masked.
  std::string redact(std::string text) const;

  boost::asio::thread_pool& request_pool() { return pool_; }

 private:
  mutable std::mutex client_mutex_;
  std::string signature_;                        // under client_mutex_
  std::shared_ptr<const HttpClient> client_;     // under client_mutex_
  EffectiveProxy proxy_;                         // under client_mutex_: what client_ uses
  boost::asio::thread_pool pool_{kRequestThreads};
};

// A new RegistrySettings from the environment: ZORVIK_NPM_REGISTRY, ZORVIK_CRATES_API,
// ZORVIK_BREW_API, ZORVIK_BREW_CASK_API, ZORVIK_GITHUB_API, ZORVIK_GITHUB_TOKEN. A variable
// that is set and valid UTF-8 is used unchanged (an empty one gives an empty base, whose
// requests fail); a missing or non-UTF-8 one gives the default. The initial client uses no
// proxy at all. Never fails.
std::shared_ptr<RegistrySettings> registry_settings();

// The desktop program's own instance, built on first use and kept for the process's life.
std::shared_ptr<RegistrySettings> process_registry_settings();

// A client with the 5 s time-out, the proxies of `proxy` (apply_proxy) and the User-Agent.
// When the library refuses to build it, its default client is used instead.
HttpClient registry_client(const EffectiveProxy& proxy);

// The builder with the User-Agent "zorvik/0.9.5", replacing any earlier one.
HttpClientBuilder default_user_agent(HttpClientBuilder builder);

// "{source}|{http}|{https}|{all}|{no_proxy}", absent values as "".
std::string proxy_signature(const EffectiveProxy& proxy);

// The client a lookup call uses for all its requests: built anew for the effective proxy
// when its signature differs from the stored one (the effective proxy is worked out before
// the lock is taken), else the stored one.
boost::asio::awaitable<std::shared_ptr<const HttpClient>> current_client(RegistrySettings& settings);

// ---- Requests and the capped body.

enum class BodyFailure { too_large, read_error };

// One GET through `client`, run on the settings' request pool, with the body read under the
// 2 MiB cap (read_body_capped): a declared length above the cap is refused before reading,
// an undeclared one as soon as it passes. A failed request (code "http", detail the
// library's text with proxy credentials masked) is an error; a body over the cap comes back
// as a response with body_cut set.
struct RegistryRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
};
boost::asio::awaitable<Result<HttpResponse>> registry_get(RegistrySettings& settings,
                                                          std::shared_ptr<const HttpClient> client,
                                                          RegistryRequest request);

// The bytes of a response read with the cap, or too_large.
Result<std::string, BodyFailure> read_body_capped(HttpResponse response);

// Exactly one JSON document, optionally followed by blanks (space, tab, LF, CR), else the
// reader's error text.
Result<nlohmann::json, std::string> parse_json_body(std::string_view bytes);

// True when a credential may be sent to `url`: https, or plain http to a loopback host
// (127.0.0.1, localhost, [::1]).
bool may_carry_credentials(std::string_view url);

}  // namespace zorvik
