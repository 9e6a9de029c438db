#pragma once
// The local API server: HTTP/1.1 over plain TCP on 127.0.0.1 only, one task per connection,
// each request handed to the router as an ApiRequest; a request whose answer is an upgrade
// becomes a WebSocket event stream session (its own task until the client leaves).
//
// Connections: requests are read with a 60 s idle time-out, headers up to 16 KiB, bodies up
// to kMaxBodyBytes (a longer body is flagged, answered, and the connection then closed).
//
// Any local program can connect, with or without the token. A connection counts as waiting
// until one of its requests passes the guard; ServerOptions bounds how many may wait and
// for how long, and keeps descriptors free for the engine's own work (services, their
// pipes, log files, saves), so clients without the token cannot stop the supervisor from
// supervising, nor keep a client with the token out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "zorvik/api/router.hpp"
#include "zorvik/result.hpp"

namespace zorvik::api {

// Binds 127.0.0.1:port (address reuse on, the system's largest listen backlog, so that
// the kernel queues every connection attempt rather than dropping some while the server
// waits for room). Port 0 takes a free port; read it from local_endpoint(). Error: the
// operating system's text.
Result<boost::asio::ip::tcp::acceptor, std::string> listen_local_api(boost::asio::any_io_executor ex, uint16_t port);

struct ServerOptions {
  // Connections that have not yet sent a request that passed the guard. When a new one
  // comes at the cap, a waiting connection that has shown it is no client about to send
  // the token is closed to make room: the oldest whose request was refused, else the oldest
  // whose headers have not all come header_grace after it connected. When there is none,
  // new connections stay in the kernel's queue (holding none of our descriptors) until a
  // waiting connection leaves or may be closed.
  size_t max_waiting = 256;
  // The time a waiting connection gets to send the headers of a request (counted from the
  // start of each request); then it is closed.
  std::chrono::milliseconds header_time = std::chrono::seconds(10);
  // How long after its connect (time in the kernel's queue included) a connection that has
  // not sent all its headers keeps its place at the cap. A client writes its request at
  // once or a moment after it connects; a flood that sends nothing, or a byte at a time,
  // turns over after this.
  std::chrono::milliseconds header_grace = std::chrono::seconds(1);
  // Descriptors kept free for the rest of the program, below the soft descriptor limit.
  // When fewer would be left with a new connection, it is taken only in the place of a
  // waiting connection that may be closed, as at the cap, or when none waits. The last
  // half is never given to a connection: until closes have freed descriptors, new
  // connections stay in the kernel's queue, also when all the open ones have passed the
  // guard.
  size_t descriptor_reserve = 64;
};

// Serves the router on a bound listener until the listener is closed.
boost::asio::awaitable<void> serve_listener(std::shared_ptr<const Router> router, boost::asio::ip::tcp::acceptor listener,
                                            ServerOptions options = {});

// listen_local_api then serve_listener; a failure to bind prints
// "local API (127.0.0.1:{port}) failed to start: {error}" to standard error and ends.
boost::asio::awaitable<void> serve_local_api(std::shared_ptr<const Router> router, uint16_t port);

}  // namespace zorvik::api
