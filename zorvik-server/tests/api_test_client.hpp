#pragma once
// A small HTTP and WebSocket client for the server tests, over Beast. Requests are written
// as raw bytes, so a test controls every header (or its absence) byte for byte. Every wait
// has a generous time-out; a time-out fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <chrono>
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

 private:
  asio::io_context io_;
  beast::websocket::stream<beast::tcp_stream> ws_;
};

}  // namespace zorvik::testing
