// The HTTP side of the local API: listener, accept loop and one task per connection.
#include <poll.h>

#include <cstdio>
#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/connection_age.hpp"
#include "transport/waiting_room.hpp"
#include "transport/ws_session.hpp"
#include "zorvik/api/server.hpp"
#include "zorvik/descriptors.hpp"
#include "zorvik/runtime.hpp"

namespace zorvik::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr auto kDrainTimeout = std::chrono::seconds(5);
constexpr size_t kHeaderLimit = 16 * 1024;
constexpr size_t kDrainLimit = 64 * 1024 * 1024;

// The request line and headers; the body is added once it has been read.
ApiRequest to_api_request(const http::request<http::string_body>& message) {
  ApiRequest request;
  request.method = std::string(message.method_string());
  std::string_view target = message.target();
  auto q = target.find('?');
  request.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));
  for (auto& field : message) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.can_upgrade = message.version() == 11;
  return request;
}

http::response<http::string_body> to_http_response(ApiResponse& answer, unsigned version, bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(answer.status), version};
  if (!answer.content_type.empty()) res.set(http::field::content_type, answer.content_type);
  for (auto& [name, value] : answer.headers) res.set(name, value);
  res.body() = std::move(answer.body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  return res;
}

// Before closing a connection whose request was not read to its end: stop sending, then
// read and drop what the client still sends (bounded), so that closing does not reset the
// connection before the client has read the answer.
asio::awaitable<void> close_gracefully(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(kDrainTimeout);
  std::array<char, 16 * 1024> sink;
  size_t drained = 0;
  while (drained < kDrainLimit) {
    auto [rec, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
    if (rec) break;
    drained += n;
  }
  stream.socket().close(ec);
}

// Everything a connection shares with the accept loop.
struct Listening {
  Listening(std::shared_ptr<const Router> r, const ServerOptions& o)
      : router(std::move(r)), options(o), room(o.max_waiting, o.header_grace) {}
  const std::shared_ptr<const Router> router;
  const ServerOptions options;
  transport::WaitingRoom room;
};

// A connection's place in the waiting room, from its start to its end, on its strand.
class SeatHolder {
 public:
  SeatHolder(Listening& shared, std::shared_ptr<transport::Seat> seat, beast::tcp_stream& stream)
      : shared_(shared), seat_(std::move(seat)) {
    seat_->stream = &stream;
  }
  ~SeatHolder() {
    seat_->stream = nullptr;
    shared_.room.leave(*seat_);
  }
  SeatHolder(const SeatHolder&) = delete;
  SeatHolder& operator=(const SeatHolder&) = delete;

  transport::Seat& seat() { return *seat_; }

 private:
  Listening& shared_;
  std::shared_ptr<transport::Seat> seat_;
};

asio::awaitable<void> run_connection(std::shared_ptr<Listening> shared, std::shared_ptr<transport::Seat> seat,
                                     tcp::socket socket) {
  const auto& router = shared->router;
  beast::tcp_stream stream(std::move(socket));
  SeatHolder holder(*shared, std::move(seat), stream);  // declared after the stream: cleared before it goes
  if (holder.seat().evicted) co_return;
  bool passed = false;  // a request of this connection passed the guard
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // the header's length is judged below, not by the parser
    // Until a request shows the token, headers must come quickly: a client that sends them
    // a byte at a time holds a descriptor for as long as it is let.
    if (passed) stream.expires_after(kIdleTimeout);
    else stream.expires_after(shared->options.header_time);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    if (ec == http::error::header_limit) {
      // Said rather than dropped: the client learns why its request went unanswered.
      http::response<http::empty_body> res{http::status::request_header_fields_too_large, 11};
      res.keep_alive(false);
      res.prepare_payload();
      stream.expires_after(kIdleTimeout);
      auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
      if (!wec) co_await close_gracefully(stream);
      co_return;
    }
    if (ec) break;  // end of stream, time-out or a malformed request

    // The guard needs the headers only: a refused request is answered before its body is
    // read, so no client without the token can make the server buffer anything.
    ApiRequest request = to_api_request(parser.get());
    std::optional<ApiResponse> refused = router->refusal(request);
    if (refused && !passed) shared->room.refused(holder.seat());
    if (!refused && !passed) {
      // Out of the waiting room: from here on the connection no longer counts against the
      // cap. One made to leave a moment ago is closed instead.
      if (!shared->room.pass(holder.seat())) co_return;
      passed = true;
      stream.expires_after(kIdleTimeout);  // the body gets the time any request gets
    }
    bool too_large = false;
    if (!refused) {
      too_large = parser.content_length() && *parser.content_length() > kMaxBodyBytes;
      if (!too_large && !parser.is_done()) {
        if (auto expect = parser.get()[http::field::expect]; beast::iequals(expect, "100-continue")) {
          http::response<http::empty_body> go_on{http::status::continue_, 11};
          auto [wec, wn] = co_await http::async_write(stream, go_on, kTuple);
          if (wec) break;
        }
        parser.body_limit(kMaxBodyBytes);
        auto [bec, bn] = co_await http::async_read(stream, buffer, parser, kTuple);
        if (bec == http::error::body_limit) too_large = true;
        else if (bec) break;
      }
      request.body_too_large = too_large;
      if (!too_large) request.body = std::move(parser.get().body());
    }
    auto& message = parser.get();
    stream.expires_never();
    ApiResponse answer;
    if (refused) answer = std::move(*refused);
    else answer = co_await router->handle(std::move(request));

    if (answer.upgrade) {
      std::string key(message[http::field::sec_websocket_key]);
      auto ws = co_await transport::take_over(std::move(stream), answer, key);
      if (!ws) co_return;
      ApiState state = router->state();
      co_await transport::run_ws_session(std::move(state), std::move(ws));
      co_return;
    }

    // A body left unread (refused, or too large) ends the connection after the answer.
    bool keep_alive = message.keep_alive() && parser.is_done() && !too_large;
    auto res = to_http_response(answer, message.version(), keep_alive);
    stream.expires_after(kIdleTimeout);
    auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
    if (wec) break;
    if (!keep_alive) {
      co_await close_gracefully(stream);
      co_return;
    }
  }
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
}

// How close the program is to its descriptor limit. Counting the process's descriptors costs
// as much as it holds, so it is done at most every kRecount; the API's own connections are
// counted exactly in between, and the reserve covers what the rest of the program opens
// meanwhile. Used by the accept loop alone.
class DescriptorGauge {
 public:
  static constexpr auto kRecount = std::chrono::milliseconds(100);

  enum class Pressure {
    none,
    short_of_descriptors,  // one more connection eats into the reserve
    out_of_descriptors,    // it would eat into the half of the reserve never given out
  };

  explicit DescriptorGauge(size_t reserve) : reserve_(reserve) {}

  Pressure pressure(const transport::WaitingRoom& room) {
    const auto now = std::chrono::steady_clock::now();
    if (!counted_ || now - counted_at_ >= kRecount) {
      const size_t held = zorvik::open_descriptor_count();
      const size_t api = room.open();
      others_ = held > api ? held - api : 0;
      counted_at_ = now;
      counted_ = true;
    }
    const size_t limit = zorvik::descriptor_limit();
    if (limit == 0 || limit == std::numeric_limits<size_t>::max()) return Pressure::none;
    const size_t used = others_ + room.open() + 1;  // with the next connection
    const size_t left = used < limit ? limit - used : 0;
    if (left < reserve_ - reserve_ / 2) return Pressure::out_of_descriptors;
    if (left < reserve_) return Pressure::short_of_descriptors;
    return Pressure::none;
  }

 private:
  const size_t reserve_;
  size_t others_ = 0;  // descriptors that are not the API's connections, when last counted
  bool counted_ = false;
  std::chrono::steady_clock::time_point counted_at_;
};

// A connection runs on the strand its socket was given, that one alone (spawn_logged would
// wrap a second strand around it).
void spawn_connection(const std::shared_ptr<Listening>& shared, tcp::socket socket) {
  auto strand = socket.get_executor();
  auto connected = std::chrono::steady_clock::now();
  if (auto age = api::platform::connection_age(socket.native_handle())) connected -= *age;
  auto seat = shared->room.admit(strand, connected);
  asio::co_spawn(strand, run_connection(shared, std::move(seat), std::move(socket)),
                 [](std::exception_ptr e) { zorvik::report_task_end("local API connection", e); });
}

enum class Room {
  now,      // a connection may be taken
  closing,  // once the close of a connection made to leave has run
  none,     // nothing may be closed: until a waiting connection goes or its headers are overdue
};

// Whether one more connection may be taken. At the cap, in the place of a waiting
// connection that the room may close, once it is closed (so the waiting ones never hold
// more descriptors than the cap). Short of descriptors, at once in such a place, or when
// none waits (then every connection has passed the guard): the reserve's first half covers
// the closes under way. Out of descriptors, none: the room closes what it may and the
// connection waits.
Room room_for_one(Listening& shared, DescriptorGauge& gauge) {
  const auto pressure = gauge.pressure(shared.room);
  if (pressure == DescriptorGauge::Pressure::out_of_descriptors)
    return shared.room.make_room() ? Room::closing : Room::none;
  if (pressure == DescriptorGauge::Pressure::short_of_descriptors)
    return shared.room.make_room() || shared.room.empty() ? Room::now : Room::none;
  if (!shared.room.full()) return Room::now;
  return shared.room.make_room() ? Room::closing : Room::none;
}

// Until a connection may be taken, the next ones stay in the kernel's queue, where they
// hold none of our descriptors and keep their order: a client with the token waits there a
// moment instead of being turned away, and the engine keeps its reserve. A place frees when
// a waiting connection leaves, passes the guard, or may be closed (its grace over).
asio::awaitable<void> until_room(Listening& shared, DescriptorGauge& gauge) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    const Room room = room_for_one(shared, gauge);
    if (room == Room::now) co_return;
    pause.expires_after(room == Room::closing ? std::chrono::milliseconds(1) : std::chrono::milliseconds(10));
    co_await pause.async_wait(kTuple);
  }
}

// Whether a connection waits in the listener's queue, without taking it.
bool connection_pending(tcp::acceptor& listener) {
  pollfd p{listener.native_handle(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// The executor under a strand: the pool that runs every task.
asio::any_io_executor pool_of(const asio::any_io_executor& ex) {
  if (auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) return strand->get_inner_executor();
  return ex;
}

}  // namespace

Result<tcp::acceptor, std::string> listen_local_api(asio::any_io_executor ex, uint16_t port) {
  tcp::acceptor acceptor(ex);
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  beast::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  return acceptor;
}

asio::awaitable<void> serve_listener(std::shared_ptr<const Router> router, tcp::acceptor listener,
                                     ServerOptions options) {
  auto ex = co_await asio::this_coro::executor;
  auto shared = std::make_shared<Listening>(std::move(router), options);
  DescriptorGauge gauge(options.descriptor_reserve);
  // The connections' strands sit on the pool itself: on this task's own strand they would
  // all take turns, one request at a time.
  const auto pool = pool_of(ex);
  beast::error_code ec;
  listener.non_blocking(true, ec);
  for (;;) {
    // A connection is taken only once there is room for it, so the loop waits for one to
    // come before it makes room.
    auto [wec] = co_await listener.async_wait(tcp::acceptor::wait_read, kTuple);
    if (wec == asio::error::operation_aborted || !listener.is_open()) co_return;
    if (wec) {
      asio::steady_timer pause(ex, std::chrono::milliseconds(100));
      co_await pause.async_wait(kTuple);
      continue;
    }
    // The connections that wait are taken here one after another, rather than one wait
    // and one wake-up of a worker each (a burst of requests).
    while (connection_pending(listener)) {
      co_await until_room(*shared, gauge);
      if (!listener.is_open()) co_return;
      // Each connection runs on its own strand, so its reads, writes and session tasks
      // never run at the same time.
      tcp::socket socket(asio::make_strand(pool));
      listener.accept(socket, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) break;  // it went away
      if (ec) {
        // Out of descriptors or a connection reset before it was taken: wait, then go on.
        asio::steady_timer pause(ex, std::chrono::milliseconds(100));
        co_await pause.async_wait(kTuple);
        break;
      }
      spawn_connection(shared, std::move(socket));
    }
  }
}

asio::awaitable<void> serve_local_api(std::shared_ptr<const Router> router, uint16_t port) {
  auto listener = listen_local_api(co_await asio::this_coro::executor, port);
  if (!listener) {
    std::fprintf(stderr, "local API (127.0.0.1:%u) failed to start: %s\n", static_cast<unsigned>(port),
                 listener.error().c_str());
    co_return;
  }
  co_await serve_listener(std::move(router), std::move(*listener));
}

}  // namespace zorvik::api
