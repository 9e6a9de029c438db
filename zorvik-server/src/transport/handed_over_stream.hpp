#pragma once
// The connection under an event stream session. The route answers the upgrade request
// itself (status, headers, Sec-WebSocket-Accept, and nothing else); the WebSocket library
// then takes the connection over through its own handshake, fed a request that it always
// accepts, and whatever that handshake writes is swallowed. So the library never judges a
// request a second time with texts of its own, and no Server header reaches the client.
//
// Reads pass through at all times. Once swallow_writes(false) is set, every write goes
// through one outbox: the library's own frames (a Pong, a Close) and the session's batches
// of frames (write_whole) leave whole, in the order they were asked for, one socket write at
// a time that takes everything waiting. Each write completes once the socket has taken it,
// and every writer waits for its own, so the outbox holds at most one write per writer.
// Runs on the connection's strand like the stream it wraps.
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace zorvik::api::transport {

class HandedOverStream {
  using Done = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

  // Shared with the socket write in flight, which may end after the stream is gone.
  struct Outbox : std::enable_shared_from_this<Outbox> {
    explicit Outbox(boost::beast::tcp_stream s) : stream(std::move(s)) {}
    struct Item {
      std::string bytes;
      Done done;
    };
    // The writes of one socket write. The completions of the writers wait here and in
    // `waiting`, and they hold the session, which holds the outbox: when the run time ends
    // and drops the socket write without running it, dropping the flight drops them all.
    struct Flight {
      std::shared_ptr<Outbox> out;
      std::vector<Item> items;
      bool landed = false;
      ~Flight() {
        if (landed || !out) return;
        auto orphans = std::move(out->waiting);
        out->waiting.clear();
      }
    };
    boost::beast::tcp_stream stream;
    std::deque<Item> waiting;
    bool writing = false;
    boost::system::error_code failed;

    void push(std::string bytes, Done done) {
      if (failed || bytes.empty()) {
        finish(std::move(done), failed, 0);
        return;
      }
      waiting.push_back({std::move(bytes), std::move(done)});
      if (!writing) flush();
    }

    void flush() {
      writing = true;
      auto flight = std::make_unique<Flight>();
      flight->out = shared_from_this();
      flight->items.assign(std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()));
      waiting.clear();
      std::vector<boost::asio::const_buffer> buffers;
      buffers.reserve(flight->items.size());
      for (auto& item : flight->items) buffers.push_back(boost::asio::buffer(item.bytes));
      boost::asio::async_write(stream, buffers, [flight = std::move(flight)](boost::system::error_code ec, std::size_t) {
        flight->landed = true;
        flight->out->written(ec, flight->items);
      });
    }

    void written(boost::system::error_code ec, std::vector<Item>& done) {
      writing = false;
      if (ec) failed = ec;
      for (auto& item : done) finish(std::move(item.done), ec, ec ? 0 : item.bytes.size());
      if (failed) {
        for (auto& item : waiting) finish(std::move(item.done), failed, 0);
        waiting.clear();
      } else if (!waiting.empty()) {
        flush();
      }
    }

    // Completes a write later, never inside the call that asked for it, on the connection's
    // strand, where every writer runs.
    void finish(Done done, boost::system::error_code ec, std::size_t n) {
      boost::asio::post(stream.get_executor(), [done = std::move(done), ec, n]() mutable { std::move(done)(ec, n); });
    }
  };

 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  using next_layer_type = boost::beast::tcp_stream;

  explicit HandedOverStream(boost::beast::tcp_stream stream) : out_(std::make_shared<Outbox>(std::move(stream))) {}

  executor_type get_executor() noexcept { return out_->stream.get_executor(); }
  next_layer_type& next_layer() noexcept { return out_->stream; }
  void swallow_writes(bool on) { swallow_ = on; }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return out_->stream.async_read_some(buffers, std::forward<Handler>(handler));
  }

  // The library calls this with completion handlers of its own operations only. It is given
  // everything at once, so each of its frames stays whole.
  template <class ConstBuffers, class Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    const std::size_t n = boost::asio::buffer_size(buffers);
    if (swallow_) {
      boost::asio::post(out_->stream.get_executor(),
                        boost::beast::bind_front_handler(std::forward<Handler>(handler), boost::system::error_code{}, n));
      return;
    }
    std::string bytes(n, '\0');
    boost::asio::buffer_copy(boost::asio::buffer(bytes), buffers);
    out_->push(std::move(bytes), Done(std::forward<Handler>(handler)));
  }

  // Takes `bytes` (whole frames) and writes them after everything asked for before;
  // completes once the socket has taken them, with the socket's error otherwise.
  template <class Token>
  auto async_write_whole(std::string& bytes, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [out = out_, b = std::move(bytes)](auto handler) mutable { out->push(std::move(b), Done(std::move(handler))); },
        token);
  }

 private:
  std::shared_ptr<Outbox> out_;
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
