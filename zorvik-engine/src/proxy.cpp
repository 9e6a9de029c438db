/*
 * Works out the proxy that the engine's HTTP clients and spawned services use, from one of three
 * modes: automatic, direct, or a custom URL. Automatic mode reads the proxy variables of the
 * program's own environment, then the login shell's environment, and falls back to the system
 * proxy. That report is cached behind cache_mutex for kAutoProxyCacheTtl. resolve_proxy adds the
 * configured bypass list to no_proxy, and proxy_env and apply_proxy turn the result into
 * environment pairs or builder settings, adding the loopback names to the bypass. The masking
 * helpers remove user credentials from proxy URLs before they are shown.
 */
#include "zorvik/proxy.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "zorvik/shell_env.hpp"
#include "zorvik/text.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex cache_mutex;
// Holds the steady-clock time the report was stored, with the report; it is empty before the first
// automatic lookup and after clear_auto_proxy_cache_for_testing.
std::optional<std::pair<Clock::time_point, AutoProxyReport>> auto_cache;  // under cache_mutex

// The proxy variables, each read lower-case name first.
constexpr const char* kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",   "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// The trimmed, non-empty value of the first line "{name}=...".
std::optional<std::string> env_value(std::string_view env, std::string_view name) {
  for (std::string_view line : split_lines(env)) {
    // The size test keeps line[name.size()] in range, and the '=' test stops "http_proxy" from
    // matching a line such as "http_proxy_x=...".
    if (line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != '=') continue;
    std::string_view v = trim_space(line.substr(name.size() + 1));
    // An empty value such as "no_proxy=" does not end the search, so a later line with the same
    // name can still supply one.
    if (!v.empty()) return std::string(v);
  }
  return std::nullopt;
}

// The lower-case variable, else the upper-case one; a proxy needs "://" in the value
// chosen (the upper-case name is not consulted when the lower-case one fails that test).
std::optional<std::string> env_pair(std::string_view env, std::string_view lower, bool need_scheme) {
  std::string upper(lower);
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto v = env_value(env, lower);
  if (!v) v = env_value(env, upper);
  // For example, "proxy.local:3128" yields no proxy. no_proxy passes false because its value is a
  // host list, not a URL.
  if (v && need_scheme && v->find("://") == std::string::npos) return std::nullopt;
  return v;
}

// The proxy variables of the program's own environment as NAME=VALUE lines.
std::string own_proxy_variables() {
  std::string text;
  for (const char* name : kProxyVariables) {
    const char* v = std::getenv(name);
    // Values that are not valid UTF-8 are skipped; the lines come out in kProxyVariables order, in
    // the same NAME=VALUE shape that env_value parses from the login shell's env output.
    if (!v || !is_valid_utf8(v)) continue;
    if (!text.empty()) text += '\n';
    text += std::string(name) + "=" + v;
  }
  return text;
}

// The comma-separated entries of `text`, trimmed, without empty ones.
std::vector<std::string> split_entries(std::string_view text) {
  std::vector<std::string> out;
  // The bound is <= so that the entry after a final comma is visited. For example, "a, ,b," gives
  // {"a","b"}, and empty text gives no entries.
  for (size_t pos = 0; pos <= text.size();) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view e = trim_space(text.substr(pos, comma - pos));
    if (!e.empty()) out.emplace_back(e);
    pos = comma + 1;
  }
  return out;
}

// Merges the configured bypass list into no_proxy, when a proxy applies at all.
void merge_bypass(EffectiveProxy& p, const std::vector<std::string>& bypass) {
  // Without any proxy there is nothing to bypass, so no_proxy stays unset.
  if (bypass.empty() || !p.any()) return;
  std::vector<std::string> entries = split_entries(p.no_proxy.value_or(""));
  for (const auto& raw : bypass) {
    std::string e(trim_space(raw));
    // Duplicates are matched exactly after trimming. For example, no_proxy "a,b" with bypass {" b
    // ","c"} becomes "a,b,c", joined below without spaces.
    if (e.empty() || std::find(entries.begin(), entries.end(), e) != entries.end()) continue;
    entries.push_back(std::move(e));
  }
  std::string joined;
  for (const auto& e : entries) joined += (joined.empty() ? "" : ",") + e;
  p.no_proxy = std::move(joined);
}

// A URL starting with "socks" goes only to all; any other URL serves both http and https. no_proxy
// is left unset for merge_bypass to fill.
EffectiveProxy classify_custom(std::string_view url) {
  EffectiveProxy p;
  std::string trimmed(trim_space(url));
  if (trimmed.starts_with("socks")) {
    p.all = trimmed;
  } else {
    p.http = trimmed;
    p.https = trimmed;
  }
  p.source = ProxySource::custom;
  return p;
}

// An http(s) URL long enough to be one, as apply_proxy wants it.
std::optional<std::string> http_candidate(const std::optional<std::string>& url) {
  // Only values starting with "http" pass, so a socks URL in all gives nothing here.
  if (url && url->size() >= 4 && url->starts_with("http")) return url;
  return std::nullopt;
}

}  // namespace

const char* proxy_source_name(ProxySource s) {
  switch (s) {
    case ProxySource::shell_env: return "shell_env";
    case ProxySource::system_proxy: return "system_proxy";
    case ProxySource::custom: return "custom";
    case ProxySource::direct: return "direct";
  }
  // Reached only for a value outside the enumerators.
  return "direct";
}

std::optional<EffectiveProxy> proxy_from_env_text(std::string_view env) {
  EffectiveProxy p;
  p.http = env_pair(env, "http_proxy", true);
  p.https = env_pair(env, "https_proxy", true);
  p.all = env_pair(env, "all_proxy", true);
  // At least one of http, https or all must carry a scheme; no_proxy is read only when one does.
  if (!p.any()) return std::nullopt;
  p.no_proxy = env_pair(env, "no_proxy", false);
  p.source = ProxySource::shell_env;
  return p;
}

boost::asio::awaitable<AutoProxyReport> auto_proxy_report() {
  {
    // The lock is held only for this block, so it is not held across the login-shell and system
    // reads awaited below.
    std::lock_guard lock(cache_mutex);
    if (auto_cache) {
      auto now = Clock::now();
      auto age = std::chrono::duration_cast<std::chrono::seconds>(now - auto_cache->first);
      if (now < auto_cache->first || age < kAutoProxyCacheTtl) co_return auto_cache->second;
    }
  }
  // The login shell is started only when the program's own environment holds no usable proxy.
  std::optional<EffectiveProxy> found = proxy_from_env_text(own_proxy_variables());
  if (!found) {
    if (auto env = co_await capture_login_env()) found = proxy_from_env_text(*env);
  }
  // The system proxy is read even when a shell proxy was found, so the report can show both
  // addresses.
  EffectiveProxy system = co_await read_system_proxy();

  AutoProxyReport report;
  report.effective = found ? *found : system;
  if (found) report.shell_address = proxy_address(*found);
  report.system_address = proxy_address(system);
  std::lock_guard lock(cache_mutex);
  // Two callers that miss the cache together both compute a report, and the later store replaces
  // the earlier one.
  auto_cache.emplace(Clock::now(), report);
  co_return report;
}

void clear_auto_proxy_cache_for_testing() {
  std::lock_guard lock(cache_mutex);
  auto_cache.reset();
}

boost::asio::awaitable<EffectiveProxy> resolve_proxy(ProxyMode mode) {
  // The bypass list is copied before any await.
  const std::vector<std::string> bypass = current_network_config().bypass;
  EffectiveProxy p;
  switch (mode.kind) {
    case ProxyMode::Kind::automatic: p = (co_await auto_proxy_report()).effective; break;
    case ProxyMode::Kind::direct: break;
    case ProxyMode::Kind::custom:
      // An unsupported custom URL leaves p empty, so the result behaves as direct and merge_bypass
      // adds nothing.
      if (valid_proxy_scheme(mode.url)) p = classify_custom(mode.url);
      break;
  }
  merge_bypass(p, bypass);
  co_return p;
}

boost::asio::awaitable<EffectiveProxy> effective_proxy() {
  ProxyMode mode = current_proxy_mode();  // named: see capture_login_env
  co_return co_await resolve_proxy(std::move(mode));
}

boost::asio::awaitable<std::vector<std::pair<std::string, std::string>>> proxy_env() {
  EffectiveProxy p = co_await effective_proxy();
  std::vector<std::pair<std::string, std::string>> out;
  if (!p.any()) co_return out;
  auto both = [&](const char* lower, const char* upper, const std::string& value) {
    out.emplace_back(lower, value);
    out.emplace_back(upper, value);
  };
  if (p.http) both("http_proxy", "HTTP_PROXY", *p.http);
  if (p.https) both("https_proxy", "HTTPS_PROXY", *p.https);
  if (p.all) both("all_proxy", "ALL_PROXY", *p.all);
  both("no_proxy", "NO_PROXY", no_proxy_value(p.no_proxy));
  co_return out;
}

boost::asio::awaitable<std::vector<std::pair<std::string, std::string>>> service_proxy_env() {
  // When passing to services is switched off, the result is an empty list.
  if (!current_network_config().pass_to_services) co_return std::vector<std::pair<std::string, std::string>>{};
  co_return co_await proxy_env();
}

HttpClientBuilder apply_proxy(HttpClientBuilder builder, const EffectiveProxy& proxy) {
  const std::string bypass = no_proxy_value(proxy.no_proxy);
  auto http = http_candidate(proxy.http);
  auto https = http_candidate(proxy.https);
  // An https proxy falls back to the http URL.
  if (!https) https = http;
  bool added = false;
  if (http) added |= builder.proxy_http({*http, bypass});
  if (https) added |= builder.proxy_https({*https, bypass});
  if (!added) {
    auto all = http_candidate(proxy.all);
    // all is tried only when the builder accepted neither http nor https; if all also fails, the
    // builder is set to go direct.
    if (!all || !builder.proxy_all({*all, bypass})) builder.no_proxy();
  }
  return builder;
}

std::string no_proxy_value(const std::optional<std::string>& bypass) {
  std::string text = bypass.value_or("");
  for (const char* name : {"localhost", "127.0.0.1", "::1"}) {
    const auto entries = split_entries(text);
    if (std::find(entries.begin(), entries.end(), name) != entries.end()) continue;
    if (!text.empty()) text += ',';
    text += name;
  }
  return text;
}

std::optional<std::string> proxy_address(const EffectiveProxy& p) {
  if (!p.any()) return std::nullopt;
  // The preference order is all, then https, then http.
  const std::string& chosen = (!p.https && !p.all) ? *p.http : p.all ? *p.all : *p.https;
  return mask_proxy_url(chosen);
}

std::string mask_proxy_url(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  std::string_view rest = url.substr(sep + 3);
  size_t at = rest.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, sep)) + "://" + std::string(rest.substr(at + 1));
}

std::string redact_proxy_credentials(std::string message, const EffectiveProxy& p) {
  for (const auto* url : {&p.http, &p.https, &p.all}) {
    // Only URLs with a '@' can hold credentials, so only those are searched for.
    if (!*url || (*url)->find('@') == std::string::npos) continue;
    const std::string& full = **url;
    const std::string masked = mask_proxy_url(full);
    // The search resumes after the masked text just written, so that text is not scanned again.
    for (size_t pos = message.find(full); pos != std::string::npos; pos = message.find(full, pos + masked.size()))
      message.replace(pos, full.size(), masked);
  }
  return message;
}

bool valid_proxy_scheme(std::string_view url) {
  // The scheme is matched after trimming and is case-sensitive.
  std::string_view t = trim_space(url);
  for (std::string_view scheme : {"http://", "https://", "socks4://", "socks5://", "socks5h://"})
    if (t.starts_with(scheme)) return true;
  return false;
}

}  // namespace zorvik
