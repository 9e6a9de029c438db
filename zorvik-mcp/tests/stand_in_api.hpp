/*
 * The constructor binds an ephemeral loopback port and starts one accept thread. That thread gives
 * each connection its own thread, numbered from 1. Each connection thread parses requests into
 * RecordedRequest, appends them under mutex_, calls a copy of the current handler outside the
 * lock, and writes back the StandInReply. The loops poll every 50 ms, so they see stop_ soon after
 * the destructor sets it. requests() and connections() hand tests snapshots while the threads keep
 * running.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (port 0) standing in for the desktop program's local
// API. It records every request (method, target, headers in order, body) and answers with
// what the test's handler returns; connections are kept alive like the real server's.
// Stops and joins its threads when destroyed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zorvik_mcp::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;
  int connection = 0;  // which accepted connection carried it (1, 2, ...)

  // Matches names exactly, case included, and returns the first match, or null when there is none.
  // The pointer lives as long as this request object.
  const std::string* header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return &v;
    return nullptr;
  }
};

struct StandInReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool hang = false;         // after sending `raw` (maybe nothing), wait until the server stops
  std::string raw;           // when set, sent as it is instead of a built reply
  bool close_after = false;  // close the connection after answering

  // Aggregate initialisation fills status and body in that order and leaves the other fields at
  // their defaults.
  static StandInReply json(std::string body, int status = 200) { return {status, std::move(body)}; }
  // Splices data in as raw JSON text, so ok("null") gives {"data":null,"ok":true}. The caller must
  // pass valid JSON.
  static StandInReply ok(const std::string& data) { return json("{\"data\":" + data + ",\"ok\":true}"); }
};

class StandInApi {
 public:
  using Handler = std::function<StandInReply(const RecordedRequest&)>;

  explicit StandInApi(Handler handler = {}) : handler_(std::move(handler)) {
    // With no handler given, every request gets ok("null").
    if (!handler_) handler_ = [](const RecordedRequest&) { return StandInReply::ok("null"); };
    // The address is zeroed, so its port is 0 and the kernel picks a free one; getsockname then
    // reads the chosen port back into addr.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("stand-in API could not listen");
    port_ = ntohs(addr.sin_port);
    // Started last, so the thread sees the socket and the port already set.
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  // stop_ is set while mutex_ is held, so a connection waiting on stop_cv_ cannot check the
  // predicate and then miss the notify.
  ~StandInApi() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stop_cv_.notify_all();
    // The accept thread is joined first so that no connection thread can be added after the list
    // is swapped out below.
    accept_thread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(connection_threads_);
    }
    for (auto& t : threads) t.join();
    ::close(listen_fd_);
  }

  std::uint16_t port() const { return port_; }
  void set_handler(Handler h) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(h);
  }
  // Returns a copy so that callers can read it while connection threads keep appending.
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }

 private:
  void accept_loop() {
    // The 50 ms poll timeout bounds how long a stop request goes unnoticed.
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      // Numbered under the same lock that guards connections_, so the numbers follow accept order
      // and match connections().
      int number = ++connections_;
      connection_threads_.emplace_back([this, fd, number] { serve(fd, number); });
    }
  }

  // Reads until `buf` holds `n` bytes; false when the peer closed or the server stops.
  bool fill(int fd, std::string& buf, size_t n) {
    // recv may bring more than n bytes. The surplus stays in buf and belongs to the next request
    // on this kept-alive connection.
    while (buf.size() < n) {
      if (stop_) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char chunk[8192];
      ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      buf.append(chunk, static_cast<size_t>(got));
    }
    return true;
  }

  void serve(int fd, int number) {
    std::string buf;
    for (;;) {
      size_t end;
      // Grows the buffer by at least one byte at a time until the blank line that ends the header
      // block arrives.
      while ((end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!fill(fd, buf, buf.size() + 1)) return finish(fd);
      RecordedRequest req;
      req.connection = number;
      std::string head = buf.substr(0, end);
      // Drops the head and its 4-byte terminator, leaving any body bytes already received at the
      // front of buf.
      buf.erase(0, end + 4);
      size_t eol = head.find("\r\n");
      std::string line = head.substr(0, eol);
      req.method = line.substr(0, line.find(' '));
      // The target is the text between the first and the last space, so "GET /a?b HTTP/1.1" yields
      // method "GET" and target "/a?b".
      req.target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
      size_t length = 0;
      // at points at the "\r\n" before each header line. With no header lines, eol is npos and the
      // loop does not run.
      for (size_t at = eol; at != std::string::npos && at < head.size();) {
        size_t next = head.find("\r\n", at + 2);
        std::string h = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        size_t colon = h.find(':');
        std::string name = h.substr(0, colon), value = h.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        // Only the lowercase name is recognised; without it the body is taken as empty.
        if (name == "content-length") length = std::stoul(value);
        req.headers.emplace_back(name, value);
        at = next;
      }
      if (!fill(fd, buf, length)) return finish(fd);
      req.body = buf.substr(0, length);
      buf.erase(0, length);
      // The handler is copied under the lock and called outside it, so a slow handler does not
      // block set_handler or the other connections, and the request is already recorded even if
      // the reply hangs.
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
        handler = handler_;
      }
      StandInReply reply = handler(req);
      std::string wire = reply.raw;
      // A hanging reply with no raw text sends nothing at all.
      if (wire.empty() && !reply.hang) {
        wire = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\ncontent-type: " + reply.content_type +
               "\r\ncontent-length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
      }
      ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
      // Holds the connection open until the destructor sets stop_ and notifies.
      if (reply.hang) {
        std::unique_lock lock(mutex_);
        stop_cv_.wait(lock, [&] { return stop_.load(); });
        return finish(fd);
      }
      // A raw reply always ends the connection. Otherwise the loop reads the next request on the
      // same socket.
      if (reply.close_after || !reply.raw.empty()) return finish(fd);
    }
  }

  void finish(int fd) { ::close(fd); }

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the loops read it without holding mutex_.
  std::atomic<bool> stop_{false};
  std::condition_variable stop_cv_;
  // Guards handler_, requests_, connection_threads_ and connections_. It is mutable so the const
  // getters can lock it.
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connection_threads_;
  int connections_ = 0;
  std::thread accept_thread_;
};

}  // namespace zorvik_mcp::testing
