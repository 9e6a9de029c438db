// The upgrade checks of the WebSocket route. The handshake itself and the session belong to
// the transport (src/transport/), which starts them when the answer has `upgrade` set.
#include <algorithm>
#include <cctype>

#include "zorvik/api/envelope.hpp"
#include "zorvik/api/routes.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik::api {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

awaitable<ApiResponse> api_ws(ApiState, const ApiRequest& request, std::string) {
  if (request.method != "GET") co_return plain_text_response(405, "Request method must be `GET`");
  const std::string* connection = request.header("connection");
  if (!connection || !is_valid_utf8(*connection) || ascii_lower(*connection).find("upgrade") == std::string::npos)
    co_return plain_text_response(400, "Connection header did not include 'upgrade'");
  const std::string* upgrade = request.header("upgrade");
  if (!upgrade || ascii_lower(*upgrade) != "websocket")
    co_return plain_text_response(400, "`Upgrade` header did not include 'websocket'");
  if (!request.header("sec-websocket-key")) co_return plain_text_response(400, "`Sec-WebSocket-Key` header missing");
  const std::string* version = request.header("sec-websocket-version");
  if (!version || *version != "13")
    co_return plain_text_response(400, "`Sec-WebSocket-Version` header did not include '13'");
  if (!request.can_upgrade)
    co_return plain_text_response(426, "WebSocket request couldn't be upgraded since no upgrade state was present");
  ApiResponse answer;
  answer.status = 101;
  // The transport adds Sec-WebSocket-Accept, computed from the request's key.
  answer.headers = {{"Connection", "upgrade"}, {"Upgrade", "websocket"}};
  answer.upgrade = true;
  co_return answer;
}

}  // namespace zorvik::api
