#pragma once
// A plain HTTP/1.1 client for the desktop program's local API on 127.0.0.1. It never uses
// a proxy. One client serves the whole process: it keeps finished connections open and
// reuses them, and may be called from several threads at once (each call has its own
// connection; the idle pool is guarded by a mutex held only to take or return one).
// A call blocks its thread for at most the client's time-out, counted from the call.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/loopback_socket.hpp"

namespace zorvik_mcp {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;          // "GET", "POST", "PUT"
  std::string target;          // origin form, e.g. "/api/projects/web/logs?n=200"
  HeaderList headers;          // sent first, in this order
  std::optional<std::string> body;  // with it the client adds content-length
};

struct HttpResponse {
  int status = 0;
  HeaderList headers;
  std::string body;
  bool body_complete = false;  // false: the body could not be read whole (cut, bad framing, time-out)
};

enum class HttpFailure {
  kUnreachable,  // no reply head: refused, reset, closed, malformed reply head
  kTimedOut,     // no reply head before the time-out, or the system reported a time-out
};

struct HttpResult {
  std::optional<HttpResponse> response;  // set when a reply head arrived
  HttpFailure failure = HttpFailure::kUnreachable;
};

class HttpClient {
 public:
  static constexpr std::size_t kMaxIdle = 16;

  HttpClient(std::uint16_t port, std::chrono::milliseconds timeout) : port_(port), timeout_(timeout) {}

  HttpResult send(const HttpRequest& request);

  std::uint16_t port() const { return port_; }

 private:
  platform::LoopbackSocket take_idle();
  void give_back(platform::LoopbackSocket socket);

  const std::uint16_t port_;
  const std::chrono::milliseconds timeout_;
  std::mutex idle_mutex_;
  std::vector<platform::LoopbackSocket> idle_;  // guarded by idle_mutex_
};

}  // namespace zorvik_mcp
