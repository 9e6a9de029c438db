#pragma once
// The plain request and response that the local API's handlers work on, and the state that
// every handler receives.
//
// The transport (src/transport/) turns each HTTP request into an ApiRequest and writes the
// ApiResponse back, so handlers, the guard and the router run without a socket. Both are
// plain values; an ApiState is shared, immutable, and copied per request.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/thread_pool.hpp>

namespace zorvik {
class Engine;
class RegistrySettings;
}

namespace zorvik::api {

// Header names are kept as the client sent them; values are raw bytes (not necessarily text).
using Headers = std::vector<std::pair<std::string, std::string>>;

struct ApiRequest {
  std::string method;         // "GET", "POST", ...
  std::string path;           // the target before "?", still percent-encoded
  std::string query;          // the target after the first "?", without it ("" when none)
  Headers headers;
  std::string body;           // at most kMaxBodyBytes
  bool body_too_large = false;  // the body passed kMaxBodyBytes and was not kept
  bool can_upgrade = false;     // the connection can be handed to a WebSocket session

  // The value of the first header with this name (ASCII case-insensitive), if any.
  const std::string* header(std::string_view name) const;
};

struct ApiResponse {
  unsigned status = 200;
  std::string content_type;   // "" writes no Content-Type
  std::string body;
  Headers headers;            // further headers (Allow, the WebSocket handshake)
  bool upgrade = false;       // 101: the transport starts the event stream after writing
};

// Request bodies are buffered up to this many bytes.
inline constexpr size_t kMaxBodyBytes = 2 * 1024 * 1024;

// The project list in its JSON form, written again only after the engine's list changed, so
// that reading the list neither copies every project under the engine's locks nor writes
// the same JSON again for every request.
class ProjectViewsText {
 public:
  // The JSON array of every project's view, as project_views_json writes it.
  std::shared_ptr<const std::string> get(const Engine& engine);

 private:
  std::mutex mutex_;
  uint64_t version_ = 0;                     // under mutex_
  std::shared_ptr<const std::string> text_;  // under mutex_; null until first asked
};

// What the guard and every handler receive. Built once by build_router, never changed.
struct ApiState {
  std::shared_ptr<Engine> engine;
  std::shared_ptr<const std::string> token;
  // The blocking pool: engine calls that do file work run there, off the run time's threads.
  boost::asio::thread_pool* blocking = nullptr;
  // The registry settings of the update checks started through the API.
  std::shared_ptr<RegistrySettings> registry;
  // Shared by every copy of the state.
  std::shared_ptr<ProjectViewsText> views = std::make_shared<ProjectViewsText>();
};

// True when every byte is visible ASCII (0x20..0x7E) or a horizontal tab; "" counts as text.
bool is_header_text(std::string_view value);

}  // namespace zorvik::api
