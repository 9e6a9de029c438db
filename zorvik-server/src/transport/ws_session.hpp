#pragma once
// One WebSocket event stream session: the upgrade answer, the hand-over of the connection,
// and the session on it.
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "transport/handed_over_stream.hpp"
#include "zorvik/api/api_types.hpp"

namespace zorvik::api::transport {

using WsStream = boost::beast::websocket::stream<HandedOverStream>;

// What one session holds at most of output lines for its client, in bytes: the lines taken
// off the engine's channel but not yet sent, and the write of lines under way. A client that
// stops reading costs no more; the lines it has not taken wait in the engine's channel,
// which all sessions share.
inline constexpr size_t kSessionOutputBound = 1024 * 1024;

// What one running session holds of output lines now, and the most it has held at once.
struct OutputHeld {
  size_t now = 0;
  size_t most = 0;
};
// The running sessions' holdings, one entry per session, in no order.
std::vector<OutputHeld> output_held();

// Writes the route's upgrade answer (its status and headers, plus Sec-WebSocket-Accept: the
// RFC 6455 accept value of `key`, the request's Sec-WebSocket-Key, whatever it holds) and
// takes the connection over for a session. Null when the answer cannot be written.
boost::asio::awaitable<std::shared_ptr<WsStream>> take_over(boost::beast::tcp_stream stream, const ApiResponse& answer,
                                                            std::string_view key);

// Sends the snapshot, then the engine's events as they come, a Ping every 30 s, until the
// client closes, a read or send fails, or a channel closes. Runs on the stream's executor
// (a strand). Reports nothing.
boost::asio::awaitable<void> run_ws_session(ApiState state, std::shared_ptr<WsStream> ws);

}  // namespace zorvik::api::transport
