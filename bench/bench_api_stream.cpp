// Output lines of one service fanned out to several WebSocket clients of a running local API
// (bench/api_host). Adds a project whose command writes N lines of 100 bytes as fast as it
// can, connects the clients, starts the project and counts what each client receives until
// the last line arrives (or the stream stays idle for 10 s). The producer's rate is the
// lines over the time from the start request until the service's exit reached a client
// (the service writes into a pipe, so it ends once the engine has taken every line in).
// With a rate, the service writes its lines in chunks of 1000 with a pause after each, so
// that it makes at most about that many lines a second.
// Usage: bench_api_stream PORT TOKEN [lines=200000] [clients=10] [lines per second=as fast as it can]
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kProject = "fan-out";
const std::string kLastLine = "fan-out done";

tcp::endpoint local(unsigned short port) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

// One request on its own connection; the status and the body.
std::pair<unsigned, std::string> call(unsigned short port, const std::string& token, http::verb method,
                                      const std::string& target, const std::string& body = {}) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(local(port));
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1");
  req.set("x-zorvik-token", token);
  req.set(http::field::content_type, "application/json");
  req.body() = body;
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return {res.result_int(), res.body()};
}

// A client that reads the stream on its own thread as fast as it can (blocking reads, no
// work per message beyond a look at its end) and counts the project's output lines.
class StreamClient {
 public:
  StreamClient(unsigned short port, const std::string& token) : ws_(io_) {
    beast::get_lowest_layer(ws_).connect(local(port));
    ws_.set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& req) { req.set("x-zorvik-token", token); }));
    ws_.handshake("127.0.0.1", "/api/ws");
    ws_.read(buffer_);  // the first snapshot
    buffer_.consume(buffer_.size());
    // A stream idle for 10 s ends the client.
    timeval idle{10, 0};
    ::setsockopt(beast::get_lowest_layer(ws_).socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  }

  void run() {
    thread_ = std::thread([this] { read_all(); });
  }
  void join() { thread_.join(); }

  long lines = 0;
  bool finished = false;
  Clock::time_point last;
  std::optional<Clock::time_point> exited;  // the service's stop or error event arrived

 private:
  void read_all() {
    const std::string log_end = "\"project_id\":\"" + kProject + "\"},\"type\":\"service-log\"}";
    const std::string last_text = "\"text\":\"" + kLastLine + "\"";
    const std::string ours = "\"project_id\":\"" + kProject + "\"";
    while (!(finished && exited)) {
      beast::error_code ec;
      ws_.read(buffer_, ec);
      if (ec) break;
      std::string_view text(static_cast<const char*>(buffer_.cdata().data()), buffer_.size());
      if (text.ends_with(log_end)) {
        ++lines;
        last = Clock::now();
        if (text.find(last_text) != std::string_view::npos) finished = true;
      } else if (!exited && text.ends_with("\"type\":\"service-event\"}") && text.find(ours) != std::string_view::npos &&
                 (text.find("\"status\":\"stopped\"") != std::string_view::npos ||
                  text.find("\"status\":\"error\"") != std::string_view::npos)) {
        exited = Clock::now();
      }
      buffer_.consume(buffer_.size());
    }
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_api_stream PORT TOKEN [lines=200000] [clients=10] [lines per second]\n");
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const std::string token = argv[2];
  const long lines = argc > 3 ? std::atol(argv[3]) : 200000;
  const int clients = argc > 4 ? std::atoi(argv[4]) : 10;
  const long rate = argc > 5 ? std::atol(argv[5]) : 0;

  char tmpl[] = "/tmp/zorvik-bench-XXXXXX";
  std::filesystem::path work = ::mkdtemp(tmpl);
  char pause[32];
  std::snprintf(pause, sizeof pause, "%.6f", rate > 0 ? 1000.0 / static_cast<double>(rate) : 0.0);
  const std::string pacing = rate > 0 ? "; if (i % 1000 == 999) { fflush(); system(\"sleep " + std::string(pause) + "\") }" : "";
  // "line " and 94 digits: 99 bytes and the line end.
  const std::string command = "awk 'BEGIN { for (i = 0; i < " + std::to_string(lines) +
                              "; i++) { printf \"line %094d\\n\", i" + pacing + " } print \"" + kLastLine + "\" }'";
  // The floor: the same command with its output thrown away, on this machine, now.
  const auto f0 = Clock::now();
  const int floor_rc = std::system(("cd / && " + command + " > /dev/null").c_str());
  const double floor_s = std::chrono::duration<double>(Clock::now() - f0).count();
  if (floor_rc != 0) std::fprintf(stderr, "the writer alone failed (%d)\n", floor_rc);

  nlohmann::json project = {{"id", kProject}, {"name", "Fan-out"}, {"path", work.string()}, {"command", command}};
  call(port, token, http::verb::delete_, "/api/projects/" + kProject);
  auto [created, created_body] = call(port, token, http::verb::post, "/api/projects", project.dump());
  if (created != 200) {
    std::fprintf(stderr, "create failed: %u %s\n", created, created_body.c_str());
    return 1;
  }

  std::vector<std::unique_ptr<StreamClient>> readers;
  for (int i = 0; i < clients; ++i) readers.push_back(std::make_unique<StreamClient>(port, token));
  for (auto& r : readers) r->run();

  const auto t0 = Clock::now();
  auto [started, started_body] = call(port, token, http::verb::post, "/api/projects/" + kProject + "/start");
  if (started != 200) std::fprintf(stderr, "start failed: %u %s\n", started, started_body.c_str());
  for (auto& r : readers) r->join();

  // The sent lines: the command echo, the N lines and the last one.
  const long sent = lines + 2;
  long total = 0, least = sent, finished = 0;
  Clock::time_point end = t0;
  std::optional<Clock::time_point> exited;
  for (auto& r : readers) {
    total += r->lines;
    least = std::min(least, r->lines);
    finished += r->finished;
    end = std::max(end, r->last);
    if (r->exited && (!exited || *r->exited < *exited)) exited = r->exited;
  }
  const double n = std::max(clients, 1);
  const double seconds = std::chrono::duration<double>(end - t0).count();
  const double mean = total / n;
  if (rate > 0)
    std::printf("%d WebSocket clients, %ld lines of 100 bytes from one service, at most about %ld lines/s\n", clients,
                lines, rate);
  else
    std::printf("%d WebSocket clients, %ld lines of 100 bytes from one service, as fast as it can\n", clients, lines);
  if (exited) {
    const double produced_s = std::chrono::duration<double>(*exited - t0).count();
    std::printf("  producer: start request to the service's exit %.3f s, %.0f lines/s\n", produced_s, sent / produced_s);
    std::printf("  delivered per client: %.0f lines/s, %.2fx the producer's rate\n", mean / seconds,
                (mean / seconds) / (sent / produced_s));
  } else {
    std::printf("  producer: the service's exit never reached a client\n");
  }
  std::printf("  start request to the last line at every client: %.3f s\n", seconds);
  std::printf("  delivered fraction: least %.1f %%, mean %.1f %% (%ld and %.0f of %ld lines; %ld of %d clients saw the last line)\n",
              100.0 * least / sent, 100.0 * mean / sent, least, mean, sent, finished, clients);
  std::printf("  lines/s delivered in all: %.0f\n", total / seconds);
  std::printf("  the writer alone (output to /dev/null): %.3f s, %.0f lines/s; ratio %.2fx\n", floor_s,
              static_cast<double>(sent) / floor_s, seconds / floor_s);
  call(port, token, http::verb::delete_, "/api/projects/" + kProject);
  std::filesystem::remove_all(work);
  return finished == clients ? 0 : 1;
}
