#pragma once
// The effective proxy: what the network settings (network_config.hpp) mean right now.
//
// resolve_proxy turns a ProxyMode into concrete proxy URLs, a bypass text and a source.
// Auto mode looks, in order, at the proxy variables of the program's own environment, of
// the login shell's environment, and at the system proxy settings; its findings are cached
// for 30 seconds (the cache is never cleared, also not when the settings change). Two
// consumers read the result: children as environment variables (proxy_env) and our own
// HTTP clients as client settings (apply_proxy).
//
// Nothing here reports an error: a probe that fails finds nothing, a value that fails a
// test is ignored. The coroutines run child processes (login shell, system settings) and
// never block a thread; the locks inside are held only to copy or replace a value.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zorvik/http_client.hpp"
#include "zorvik/network_config.hpp"

namespace zorvik {

enum class ProxySource { shell_env, system_proxy, custom, direct };
const char* proxy_source_name(ProxySource s);  // "shell_env", "system_proxy", "custom", "direct"

struct EffectiveProxy {
  std::optional<std::string> http;      // proxy for plain-HTTP traffic
  std::optional<std::string> https;     // proxy for HTTPS traffic
  std::optional<std::string> all;       // proxy for all traffic (in practice SOCKS)
  std::optional<std::string> no_proxy;  // comma-separated bypass entries
  ProxySource source = ProxySource::direct;

  bool any() const { return http || https || all; }
  friend bool operator==(const EffectiveProxy&, const EffectiveProxy&) = default;
};

struct AutoProxyReport {
  EffectiveProxy effective;                   // what auto mode uses
  std::optional<std::string> shell_address;   // display address found in proxy variables
  std::optional<std::string> system_address;  // display address of the system proxy
};

// How long an auto report is reused.
inline constexpr std::chrono::seconds kAutoProxyCacheTtl{30};

// The proxy of `mode`, with the bypass list of the current configuration merged into
// no_proxy when a proxy applies. A custom URL with an unsupported scheme resolves as direct.
boost::asio::awaitable<EffectiveProxy> resolve_proxy(ProxyMode mode);

// resolve_proxy of the current configuration's mode.
boost::asio::awaitable<EffectiveProxy> effective_proxy();

// What auto mode finds, from the cache when less than 30 s old. Probing runs outside the
// cache lock, so two stale readers may both probe; the last to finish is kept.
boost::asio::awaitable<AutoProxyReport> auto_proxy_report();

// Forgets the cached auto report, so that the next read probes again. For tests.
void clear_auto_proxy_cache_for_testing();

// The system proxy settings as an EffectiveProxy (source system_proxy), or the empty one
// (source direct) when there is none or the settings cannot be read (platform layer).
boost::asio::awaitable<EffectiveProxy> read_system_proxy();

// The proxy variables for a child's environment: http_proxy/HTTP_PROXY, https_proxy/
// HTTPS_PROXY, all_proxy/ALL_PROXY for the proxies that apply, then no_proxy/NO_PROXY.
// Empty when no proxy applies.
boost::asio::awaitable<std::vector<std::pair<std::string, std::string>>> proxy_env();

// proxy_env when the current configuration passes the proxy to services, else empty.
// The service spawn sets these on top of the login-shell PATH.
boost::asio::awaitable<std::vector<std::pair<std::string, std::string>>> service_proxy_env();

// Reads the proxy variables from NAME=VALUE lines (lower-case name before upper-case; a
// proxy value needs "://"). Nothing when no http, https or all proxy is found.
std::optional<EffectiveProxy> proxy_from_env_text(std::string_view env);

// Sets `builder`'s proxies from `proxy` (http and https when they are http URLs the client
// accepts, else an http `all`, else no proxy at all: a SOCKS proxy never reaches our HTTP
// clients). Every proxy carries no_proxy_value of the bypass text. Returns the builder.
HttpClientBuilder apply_proxy(HttpClientBuilder builder, const EffectiveProxy& proxy);

// `bypass` with "localhost", "127.0.0.1" and "::1" appended where missing.
std::string no_proxy_value(const std::optional<std::string>& bypass);

// The address to show for `proxy` (its https, all or http URL, without credentials).
std::optional<std::string> proxy_address(const EffectiveProxy& proxy);

// `url` without the user information before '@'.
std::string mask_proxy_url(std::string_view url);

// `message` with every credential-bearing proxy URL of `proxy` replaced by its masked form.
std::string redact_proxy_credentials(std::string message, const EffectiveProxy& proxy);

// True when the trimmed `url` begins with http://, https://, socks4://, socks5:// or
// socks5h://.
bool valid_proxy_scheme(std::string_view url);

}  // namespace zorvik
