#pragma once
// A small HTTP and WebSocket client for the server tests, over Beast. Requests are written
// as raw bytes, so a test controls every header (or its absence) byte for byte. Every wait
// has a generous time-out; a time-out fails the test instead of hanging it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace zorvik::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

inline constexpr auto kClientTimeout = std::chrono::seconds(30);

struct HttpReply {
  unsigned status = 0;
  std::string content_type;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Runs the io_context until `done` or the time-out; false on time-out.
inline bool run_until(asio::io_context& io, const bool& done) {
  io.restart();
  auto deadline = std::chrono::steady_clock::now() + kClientTimeout;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    if (io.run_one_for(std::chrono::milliseconds(200)) == 0 && io.stopped()) io.restart();
  }
  return done;
}

// The raw bytes of a request: the request line, the headers as given, a Content-Length when
// there is a body (unless `headers` names one), and the body.
inline std::string raw_request(const std::string& method, const std::string& target, const HeaderList& headers,
                               const std::string& body, const char* version = "HTTP/1.1") {
  std::string out = method + " " + target + " " + version + "\r\nHost: 127.0.0.1\r\n";
  bool has_length = false;
  for (auto& [n, v] : headers) {
    out += n + ": " + v + "\r\n";
    if (beast::iequals(n, "content-length")) has_length = true;
  }
  if (!body.empty() && !has_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n" + body;
  return out;
}

// Sends one request on a new connection and reads the reply.
inline HttpReply send_raw(uint16_t port, const std::string& bytes) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  asio::write(stream.socket(), asio::buffer(bytes));
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  bool done = false;
  beast::error_code ec;
  stream.expires_after(kClientTimeout);
  http::async_read(stream, buffer, parser, [&](beast::error_code e, size_t) {
    ec = e;
    done = true;
  });
  EXPECT_TRUE(run_until(io, done)) << "no reply";
  EXPECT_FALSE(ec) << ec.message();
  HttpReply reply;
  auto& res = parser.get();
  reply.status = res.result_int();
  for (auto& f : res) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = std::string(f.value());
  }
  reply.content_type = reply.headers.count("content-type") ? reply.headers["content-type"] : "";
  reply.body = res.body();
  return reply;
}

// A blocking client connection over a plain socket, for requests a well-behaved client would
// not send (a body that never comes, a frame no library would write). Every wait ends after
// kClientTimeout.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval limit{static_cast<time_t>(kClientTimeout.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }

  // False when the server stopped reading (it may close once it has answered).
  bool send_all(std::string_view bytes) {
    while (connected_ && !bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return connected_;
  }
  // What arrives next (at most `max` bytes); "" once the server has closed, or on time-out
  // (then `timed_out`).
  std::string receive(size_t max = 65536) {
    std::string got(max, '\0');
    ssize_t n = ::recv(fd_, got.data(), got.size(), 0);
    timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return got;
  }
  // The status line of the answer, or "" on time-out.
  std::string status_line() {
    std::string got;
    char chunk[512];
    while (got.find("\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      got.append(chunk, static_cast<size_t>(n));
    }
    return got.substr(0, got.find("\r\n"));
  }

  bool timed_out = false;  // the last receive() waited in vain

 private:
  int fd_;
  bool connected_ = false;
};

// A WebSocket client; the handshake carries `headers` (the token among them).
class WsClient {
 public:
  WsClient(uint16_t port, const HeaderList& headers) : ws_(io_) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    ws_.set_option(beast::websocket::stream_base::decorator([headers](beast::websocket::request_type& req) {
      for (auto& [n, v] : headers) req.set(n, v);
    }));
    ws_.handshake("127.0.0.1", "/api/ws");
  }

  // The next text message; fails the test after the time-out.
  std::string read_text() {
    beast::flat_buffer buffer;
    bool done = false;
    beast::error_code ec;
    ws_.async_read(buffer, [&](beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    if (!run_until(io_, done)) {
      ADD_FAILURE() << "no message";
      beast::get_lowest_layer(ws_).close();
      run_until(io_, done);
      return {};
    }
    EXPECT_FALSE(ec) << ec.message();
    return beast::buffers_to_string(buffer.data());
  }

  // Reads messages until one of type `type` arrives (others are skipped).
  std::string read_type(const std::string& type) {
    for (int i = 0; i < 1000; ++i) {
      auto text = read_text();
      if (text.empty()) return {};
      if (text.find("\"type\":\"" + type + "\"") != std::string::npos) return text;
    }
    return {};
  }

  void send_text(const std::string& text) { ws_.write(asio::buffer(text)); }

  // Sends one text message as frames whose payloads have the given sizes; false once a
  // write fails (the server may end the session before the last frame).
  bool send_frames(const std::vector<size_t>& sizes) {
    ws_.auto_fragment(false);
    for (size_t i = 0; i < sizes.size(); ++i) {
      const std::string part(sizes[i], 'x');
      beast::error_code ec;
      ws_.write_some(i + 1 == sizes.size(), asio::buffer(part), ec);
      if (ec) return false;
    }
    return true;
  }

  // Sends a Ping and reads the next text message; `on_pong` runs when the Pong comes. Nothing
  // when the session ends first (no test failure for it).
  std::optional<std::string> read_after_pong(std::function<void()> on_pong) {
    ws_.control_callback([&](beast::websocket::frame_type kind, beast::string_view) {
      if (kind == beast::websocket::frame_type::pong) on_pong();
    });
    beast::error_code ec;
    ws_.ping({}, ec);
    if (ec) return std::nullopt;
    beast::flat_buffer buffer;
    bool done = false;
    ws_.async_read(buffer, [&](beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    const bool ended = run_until(io_, done);
    ws_.control_callback();
    if (!ended) {
      ADD_FAILURE() << "neither a message nor the end";
      beast::get_lowest_layer(ws_).close();
      run_until(io_, done);
      return std::nullopt;
    }
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

 private:
  asio::io_context io_;
  beast::websocket::stream<beast::tcp_stream> ws_;
};

}  // namespace zorvik::testing
