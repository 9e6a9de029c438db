#pragma once
// The connection under an event stream session. The route answers the upgrade request
// itself (status, headers, Sec-WebSocket-Accept, and nothing else); the WebSocket library
// then takes the connection over through its own handshake, fed a request that it always
// accepts, and whatever that handshake writes is swallowed. So the library never judges a
// request a second time with texts of its own, and no Server header reaches the client.
//
// Reads pass through at all times; once limit_frames() is set, they are watched for the
// heads of the client's frames, and a read that brings the head of a frame over the limit
// fails (the library itself limits whole messages only). Once swallow_writes(false) is set, every write goes
// through one outbox: the library's own frames (a Pong, a Close) and the session's batches
// of frames (write_whole) leave whole, in the order they were asked for, one socket write at
// a time that takes everything waiting. Each write completes once the socket has taken it,
// and every writer waits for its own, so the outbox holds at most one write per writer.
// Runs on the connection's strand like the stream it wraps.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace zorvik::api::transport {

// Follows the frame heads in the bytes a client sends (RFC 6455, 5.2) and refuses a frame
// whose payload is longer than the limit, as soon as its head has come.
class FrameLimit {
 public:
  explicit FrameLimit(uint64_t max_payload) : max_(max_payload) {}

  // Takes the next `n` bytes from the client; false once a frame over the limit has begun.
  bool pass(const unsigned char* p, std::size_t n) {
    while (n > 0 && !over_) {
      if (payload_left_ > 0) {
        const auto skip = static_cast<std::size_t>(std::min<uint64_t>(payload_left_, n));
        payload_left_ -= skip;
        p += skip;
        n -= skip;
        continue;
      }
      head_[have_++] = *p++;
      --n;
      if (have_ == 2) {
        const unsigned length = head_[1] & 0x7F;
        need_ = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + ((head_[1] & 0x80) ? 4 : 0);
      }
      if (have_ < 2 || have_ < need_) continue;
      uint64_t length = head_[1] & 0x7F;
      const std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
      if (extended > 0) {
        length = 0;
        for (std::size_t i = 0; i < extended; ++i) length = (length << 8) | head_[2 + i];
      }
      over_ = length > max_;
      payload_left_ = length;
      have_ = 0;
      need_ = 2;
    }
    return !over_;
  }

  template <class Buffers>
  bool pass(const Buffers& buffers, std::size_t n) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); n > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer b(*it);
      const std::size_t take = std::min(n, b.size());
      if (!pass(static_cast<const unsigned char*>(b.data()), take)) return false;
      n -= take;
    }
    return !over_;
  }

 private:
  const uint64_t max_;
  unsigned char head_[14] = {};
  std::size_t have_ = 0;  // head bytes gathered
  std::size_t need_ = 2;  // head bytes of the frame begun, once its second byte is known
  uint64_t payload_left_ = 0;
  bool over_ = false;
};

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
  // From now on a client frame whose payload is longer than `max_payload` fails the read
  // that brings its head (with the library's message_too_big).
  void limit_frames(uint64_t max_payload) { frames_ = std::make_shared<FrameLimit>(max_payload); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    if (!frames_) return out_->stream.async_read_some(buffers, std::forward<Token>(token));
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [&stream = out_->stream, frames = frames_, buffers, started = false](
            auto& self, boost::system::error_code ec = {}, std::size_t n = 0) mutable {
          if (!started) {
            started = true;
            stream.async_read_some(buffers, std::move(self));
            return;
          }
          if (!ec && !frames->pass(buffers, n)) ec = boost::beast::websocket::error::message_too_big;
          self.complete(ec, n);
        },
        token, out_->stream);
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
  std::shared_ptr<FrameLimit> frames_;  // shared with the read in flight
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
