#pragma once
// The local API server: HTTP/1.1 over plain TCP on 127.0.0.1 only, one task per connection,
// each request handed to the router as an ApiRequest; a request whose answer is an upgrade
// becomes a WebSocket event stream session (its own task until the client leaves).
//
// Connections: requests are read with a 60 s idle time-out, headers up to 16 KiB, bodies up
// to kMaxBodyBytes (a longer body is flagged, answered, and the connection then closed).

#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "zorvik/api/router.hpp"
#include "zorvik/result.hpp"

namespace zorvik::api {

// Binds 127.0.0.1:port (address reuse on, backlog 128). Port 0 takes a free port; read it
// from local_endpoint(). Error: the operating system's text.
Result<boost::asio::ip::tcp::acceptor, std::string> listen_local_api(boost::asio::any_io_executor ex, uint16_t port);

// Serves the router on a bound listener until the listener is closed.
boost::asio::awaitable<void> serve_listener(std::shared_ptr<const Router> router, boost::asio::ip::tcp::acceptor listener);

// listen_local_api then serve_listener; a failure to bind prints
// "local API (127.0.0.1:{port}) failed to start: {error}" to standard error and ends.
boost::asio::awaitable<void> serve_local_api(std::shared_ptr<const Router> router, uint16_t port);

}  // namespace zorvik::api
