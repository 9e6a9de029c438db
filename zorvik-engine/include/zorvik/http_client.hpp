#pragma once
// HttpClient: the program's outgoing HTTP(S) client (libcurl underneath).
//
// Built with HttpClientBuilder: a time-out for the whole request, an optional User-Agent
// and the proxies. The proxy is always decided here, never by the library from the
// environment: with no proxy added (or after no_proxy()) requests go direct. A proxy is
// added per request scheme (http, https) or for all requests, each with its list of hosts
// that bypass it (comma-separated, the library's matching rules). Only http and https are
// spoken, also when following redirects (at most 10).
//
// get() blocks the calling thread for up to the time-out: call it on the blocking pool.
// A built client is immutable and may be shared across threads.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvik/result.hpp"

namespace zorvik {

struct HttpProxy {
  std::string url;
  std::string no_proxy;  // hosts that bypass this proxy, comma-separated
};

struct HttpResponse {
  long status = 0;
  // From the start of the request to the arrival of the final response head.
  std::chrono::steady_clock::duration head_elapsed{};
  std::string body;        // the body (empty when not kept)
  size_t body_bytes = 0;   // bytes of body read
  bool body_cut = false;   // reading stopped at the body limit
};

struct HttpRequestOptions {
  std::vector<std::string> headers;        // extra request headers, "Name: value"
  size_t body_limit = 16 * 1024 * 1024;    // stop reading once this many bytes are in
  bool keep_body = true;                   // false: read and drop the body
};

class HttpClient {
 public:
  // Sends a GET and reads the response. Fails (code "http") with the library's error text
  // when the request cannot be sent or the response cannot be read; any HTTP status is a
  // response, not an error.
  Result<HttpResponse> get(const std::string& url, const HttpRequestOptions& options = {}) const;

 private:
  friend class HttpClientBuilder;
  std::chrono::milliseconds timeout_{30000};
  std::string user_agent_;
  std::optional<HttpProxy> http_proxy_, https_proxy_, all_proxy_;
};

class HttpClientBuilder {
 public:
  HttpClientBuilder& timeout(std::chrono::milliseconds t);
  HttpClientBuilder& user_agent(std::string ua);

  // Adds a proxy for plain-HTTP requests, HTTPS requests, or every request. Returns false,
  // and adds nothing, when the client cannot use `url` as a proxy (not a URL, no host, or a
  // scheme other than http, https, socks4, socks4a, socks5, socks5h).
  bool proxy_http(const HttpProxy& proxy);
  bool proxy_https(const HttpProxy& proxy);
  bool proxy_all(const HttpProxy& proxy);
  // Drops every proxy added so far: requests go direct.
  HttpClientBuilder& no_proxy();

  bool has_proxy() const;

  // Fails (code "http") when the library cannot be initialised.
  Result<HttpClient> build() const;

 private:
  HttpClient client_;
};

// The standard reason phrase of an HTTP status ("Not Found" for 404), if it has one.
std::optional<std::string_view> http_reason_phrase(long status);

}  // namespace zorvik
