/*
 * Issues HTTP GET requests through libcurl. HttpClientBuilder collects a timeout, a user agent and
 * per-scheme proxies, and accepts only proxy URLs that parse with a known proxy scheme. build
 * copies that setup into an HttpClient once the library has started. Each get makes a fresh easy
 * handle, picks the proxy by the URL's scheme, follows up to 10 redirects over http and https, and
 * gathers the body through Transfer's callbacks up to a limit the caller sets. http_reason_phrase
 * gives the standard text for a status code.
 */
#include "zorvik/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <utility>

namespace zorvik {
namespace {

Error http_error(std::string detail) { return Error{"http", std::move(detail), std::nullopt}; }

// curl_global_init runs at most once per process and its result is kept, so after a failed start
// every call here reports failure without trying again.
bool library_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

bool is_proxy_url(const std::string& url) {
  if (!library_ready()) return false;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  // CURLU_NON_SUPPORT_SCHEME lets a URL parse even when this libcurl does not itself handle its
  // scheme, leaving the choice to the list below.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
  if (ok) {
    static constexpr std::string_view kSchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    ok = std::find(std::begin(kSchemes), std::end(kSchemes), std::string_view(scheme)) != std::end(kSchemes);
  }
  curl_free(scheme);
  curl_free(host);
  return ok;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// What one transfer collects through the library's callbacks.
struct Transfer {
  CURL* handle;
  const HttpRequestOptions* options;
  std::chrono::steady_clock::time_point start;
  HttpResponse response;

  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * n);
    if (line == "\r\n" || line == "\n") {
      // End of a head; after redirects the last one is the final response's.
      t->response.head_elapsed = std::chrono::steady_clock::now() - t->start;
    }
    return size * n;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t len = size * n;
    auto& r = t->response;
    // room is what is left under body_limit. With a limit of 100, 90 bytes already counted and a
    // 30-byte chunk, 10 bytes are taken, body_bytes reaches 100 and the transfer is cut.
    size_t room = t->options->body_limit > r.body_bytes ? t->options->body_limit - r.body_bytes : 0;
    size_t take = std::min(len, room);
    // With keep_body false, the bytes are only counted.
    if (t->options->keep_body) r.body.append(data, take);
    r.body_bytes += take;
    // A body of exactly body_limit bytes also sets body_cut, and a limit of 0 cuts the body at the
    // first chunk.
    if (r.body_bytes >= t->options->body_limit) {
      r.body_cut = true;
      // libcurl answers a short count with CURLE_WRITE_ERROR, which get treats as success when
      // body_cut is set.
      return 0;  // stops the transfer; not an error for the caller
    }
    return len;
  }
};

}  // namespace

HttpClientBuilder& HttpClientBuilder::timeout(std::chrono::milliseconds t) {
  client_.timeout_ = t;
  return *this;
}

HttpClientBuilder& HttpClientBuilder::user_agent(std::string ua) {
  client_.user_agent_ = std::move(ua);
  return *this;
}

// Returns false and keeps any earlier proxy when the URL is refused; unlike timeout and
// user_agent, these setters do not chain.
bool HttpClientBuilder::proxy_http(const HttpProxy& proxy) {
  if (!is_proxy_url(proxy.url)) return false;
  client_.http_proxy_ = proxy;
  return true;
}

bool HttpClientBuilder::proxy_https(const HttpProxy& proxy) {
  if (!is_proxy_url(proxy.url)) return false;
  client_.https_proxy_ = proxy;
  return true;
}

bool HttpClientBuilder::proxy_all(const HttpProxy& proxy) {
  if (!is_proxy_url(proxy.url)) return false;
  client_.all_proxy_ = proxy;
  return true;
}

// With all three cleared, get sets an empty proxy and connects directly.
HttpClientBuilder& HttpClientBuilder::no_proxy() {
  client_.http_proxy_.reset();
  client_.https_proxy_.reset();
  client_.all_proxy_.reset();
  return *this;
}

bool HttpClientBuilder::has_proxy() const {
  return client_.http_proxy_ || client_.https_proxy_ || client_.all_proxy_;
}

Result<HttpClient> HttpClientBuilder::build() const {
  if (!library_ready()) return http_error("the HTTP library could not be initialised");
  return client_;
}

Result<HttpResponse> HttpClient::get(const std::string& url, const HttpRequestOptions& options) const {
  if (!library_ready()) return http_error("the HTTP library could not be initialised");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return http_error("the HTTP library could not start a request");
  CURL* h = curl.get();

  // The proxy is chosen here from the request's scheme and always set explicitly: an empty
  // proxy stops the library from reading http_proxy and friends from the environment.
  const std::optional<HttpProxy>& by_scheme = starts_with_nocase(url, "https://") ? https_proxy_ : http_proxy_;
  const std::optional<HttpProxy>& proxy = by_scheme ? by_scheme : all_proxy_;
  curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, proxy ? proxy->no_proxy.c_str() : "");
  // Keeps the proxy's CONNECT reply out of on_header, so its blank line does not end the timed
  // head.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Limits the first request and every redirect to http and https.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM from name resolution in threads
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  if (!user_agent_.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());

  struct curl_slist* headers = nullptr;
  // Each entry is a whole header line, such as "Accept: text/plain".
  for (const auto& line : options.headers) headers = curl_slist_append(headers, line.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  // t lives on this stack frame for the whole perform; both callbacks reach it through the data
  // pointers set below.
  Transfer t{h, &options, {}, {}};
  std::array<char, CURL_ERROR_SIZE> error_text{};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  t.start = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(h);
  // A cut body counts as success. Any other failure returns the library's detailed text when it
  // wrote one, and otherwise the generic text for the code.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.response.body_cut))
    return http_error(error_text[0] ? error_text.data() : curl_easy_strerror(rc));
  // This is the code of the last response, after redirects.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  return std::move(t.response);
}

std::optional<std::string_view> http_reason_phrase(long status) {
  static constexpr std::pair<long, std::string_view> kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  // A linear search; a code outside the table, such as 299, gives nothing.
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return phrase;
  return std::nullopt;
}

}  // namespace zorvik
