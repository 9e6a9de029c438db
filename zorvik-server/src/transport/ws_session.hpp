#pragma once
// One WebSocket event stream session, on a connection whose handshake is done.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "zorvik/api/api_types.hpp"

namespace zorvik::api::transport {

using WsStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// Sends the snapshot, then the engine's events as they come, a Ping every 30 s, until the
// client closes, a read or send fails, or a channel closes. Runs on the stream's executor
// (a strand). Reports nothing.
boost::asio::awaitable<void> run_ws_session(ApiState state, std::shared_ptr<WsStream> ws);

}  // namespace zorvik::api::transport
