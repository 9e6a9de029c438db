#pragma once
// The connection under an event stream session. The route answers the upgrade request
// itself (status, headers, Sec-WebSocket-Accept, and nothing else); the WebSocket library
// then takes the connection over through its own handshake, fed a request that it always
// accepts, and whatever that handshake writes is swallowed. So the library never judges a
// request a second time with texts of its own, and no Server header reaches the client.
//
// Reads pass through at all times; writes pass through once swallow_writes(false) is set.
// Runs on the connection's strand like the stream it wraps.
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace zorvik::api::transport {

class HandedOverStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  using next_layer_type = boost::beast::tcp_stream;

  explicit HandedOverStream(boost::beast::tcp_stream stream) : stream_(std::move(stream)) {}

  executor_type get_executor() noexcept { return stream_.get_executor(); }
  next_layer_type& next_layer() noexcept { return stream_; }
  void swallow_writes(bool on) { swallow_ = on; }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return stream_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  // The library calls this with completion handlers of its own operations only.
  template <class ConstBuffers, class Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    if (!swallow_) {
      stream_.async_write_some(buffers, std::forward<Handler>(handler));
      return;
    }
    const std::size_t n = boost::asio::buffer_size(buffers);
    boost::asio::post(stream_.get_executor(), boost::beast::bind_front_handler(std::forward<Handler>(handler),
                                                                               boost::system::error_code{}, n));
  }

 private:
  boost::beast::tcp_stream stream_;
  bool swallow_ = true;
};

// Closing a WebSocket connection closes the socket underneath, as for a plain tcp_stream.
inline void teardown(boost::beast::role_type role, HandedOverStream& s, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, s.next_layer().socket(), ec);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, HandedOverStream& s, TeardownHandler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, s.next_layer().socket(), std::forward<TeardownHandler>(handler));
}

}  // namespace zorvik::api::transport
