/*
 * Builds the registry configuration from the environment and keeps one HTTP client per effective
 * proxy setup. RegistrySettings caches a client under a signature of the proxy fields.
 * current_client asks for the effective proxy and gets that cached client, which is rebuilt only
 * when the signature changes. registry_get runs a capped GET on the settings' request pool and
 * passes error text through redact with the last stored proxy. read_body_capped and
 * parse_json_body then turn the response into a document.
 */
#include "zorvik/registry/registry_settings.hpp"

#include <cstdlib>
#include <utility>

#include "zorvik/runtime.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace {

// A variable that is unset or not valid UTF-8 falls back to the default.
std::string env_or(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  if (v && is_valid_utf8(v)) return v;
  return std::string(fallback);
}

// The client of a new settings instance: no proxy of any kind. Never used for a request,
// since no proxy signature equals the empty one it is stored with.
HttpClient initial_client() {
  auto built = default_user_agent(HttpClientBuilder().timeout(kRegistryTimeout).no_proxy()).build();
  return built ? *built : HttpClient{};
}

}  // namespace

RegistrySettings::RegistrySettings() : client_(std::make_shared<const HttpClient>(initial_client())) {}

// The request pool is joined first, so work still running on it finishes before the settings are
// destroyed.
RegistrySettings::~RegistrySettings() { pool_.join(); }

std::shared_ptr<const HttpClient> RegistrySettings::client_for(const EffectiveProxy& proxy) {
  std::string signature = proxy_signature(proxy);
  std::lock_guard lock(client_mutex_);
  // The signature is computed outside the lock. Client, signature and proxy are replaced together
  // under it, so redact sees the proxy belonging to the current client. A caller holding the
  // previous shared pointer keeps using the previous client.
  if (signature != signature_) {
    client_ = std::make_shared<const HttpClient>(registry_client(proxy));
    signature_ = std::move(signature);
    proxy_ = proxy;
  }
  return client_;
}

std::string RegistrySettings::redact(std::string text) const {
  std::lock_guard lock(client_mutex_);
  return redact_proxy_credentials(std::move(text), proxy_);
}

std::string RegistrySettings::client_signature() const {
  std::lock_guard lock(client_mutex_);
  return signature_;
}

// Each call builds fresh settings from the environment; process_registry_settings keeps the first
// result for the life of the process.
std::shared_ptr<RegistrySettings> registry_settings() {
  auto s = std::make_shared<RegistrySettings>();
  s->npm_registry = env_or("ZORVIK_NPM_REGISTRY", kDefaultNpmRegistry);
  s->cargo_registry_api = env_or("ZORVIK_CRATES_API", kDefaultCratesApi);
  s->brew_api = env_or("ZORVIK_BREW_API", kDefaultBrewApi);
  s->brew_cask_api = env_or("ZORVIK_BREW_CASK_API", kDefaultBrewCaskApi);
  s->github_api = env_or("ZORVIK_GITHUB_API", kDefaultGithubApi);
  // The token is kept only when set and valid UTF-8; there is no default.
  const char* token = std::getenv("ZORVIK_GITHUB_TOKEN");
  if (token && is_valid_utf8(token)) s->github_token = token;
  return s;
}

std::shared_ptr<RegistrySettings> process_registry_settings() {
  // A function-local static: built once on the first call, with initialization that the language
  // makes thread-safe.
  static const std::shared_ptr<RegistrySettings> instance = registry_settings();
  return instance;
}

HttpClientBuilder default_user_agent(HttpClientBuilder builder) {
  builder.user_agent(std::string(kRegistryUserAgent));
  return builder;
}

HttpClient registry_client(const EffectiveProxy& proxy) {
  HttpClientBuilder builder;
  builder.timeout(kRegistryTimeout);
  builder = default_user_agent(apply_proxy(std::move(builder), proxy));
  auto built = builder.build();
  if (built) return *built;
  // The library refused the configuration: its plain default client serves instead.
  return HttpClient{};
}

// Fields are joined with "|", so an unset field and an empty one produce the same signature.
std::string proxy_signature(const EffectiveProxy& p) {
  return std::string(proxy_source_name(p.source)) + "|" + p.http.value_or("") + "|" + p.https.value_or("") + "|" +
         p.all.value_or("") + "|" + p.no_proxy.value_or("");
}

boost::asio::awaitable<std::shared_ptr<const HttpClient>> current_client(RegistrySettings& settings) {
  EffectiveProxy proxy = co_await effective_proxy();
  co_return settings.client_for(proxy);
}

boost::asio::awaitable<Result<HttpResponse>> registry_get(RegistrySettings& settings,
                                                          std::shared_ptr<const HttpClient> client,
                                                          RegistryRequest request) {
  // The blocking get runs on the request pool while this coroutine waits for its result.
  auto result = co_await run_blocking(settings.request_pool(), [&] {
    HttpRequestOptions options;
    options.headers = request.headers;
    options.body_limit = kRegistryBodyCap + 1;  // one byte past the cap tells "too large"
    // A declared length above the cap is refused, while the read limit itself stays one byte past
    // the cap.
    options.refuse_declared_above = kRegistryBodyCap;
    return client->get(request.url, options);
  });
  if (!result) {
    Error e = std::move(result).error();
    // Error detail goes through redact, which applies redact_proxy_credentials with the stored
    // proxy, before it is returned.
    e.detail = settings.redact(std::move(e.detail));
    co_return e;
  }
  co_return result;
}

Result<std::string, BodyFailure> read_body_capped(HttpResponse response) {
  // Either body_cut or a body longer than kRegistryBodyCap means too_large; a body of exactly the
  // cap passes.
  if (response.body_cut || response.body.size() > kRegistryBodyCap) return BodyFailure::too_large;
  return std::move(response.body);
}

Result<nlohmann::json, std::string> parse_json_body(std::string_view bytes) {
  try {
    // parse() accepts trailing white space of the JSON grammar (space, tab, LF, CR) only.
    return nlohmann::json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string(e.what()));
  }
}

bool may_carry_credentials(std::string_view url) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  std::string u = lower(url.substr(0, std::min<size_t>(url.size(), 24)));
  if (u.starts_with("https://")) return true;
  if (!u.starts_with("http://")) return false;
  std::string_view rest = std::string_view(url).substr(7);
  std::string host = lower(rest.substr(0, rest.find_first_of("/?#")));
  if (auto at = host.rfind('@'); at != std::string::npos) return false;  // user info: never
  // [::1] must end the host or be followed by a port colon, so "[::1]x" is refused.
  if (host.starts_with("[::1]")) return host.size() == 5 || host[5] == ':';
  std::string name = host.substr(0, host.find(':'));
  return name == "127.0.0.1" || name == "localhost";
}

}  // namespace zorvik
