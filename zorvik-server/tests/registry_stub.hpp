#pragma once
// A stand-in for the package registries: an HTTP/1.1 server on 127.0.0.1 (port 0) that
// answers each request through a handler of the test, one thread per connection, and
// records every request head. It counts requests in flight per first path segment
// ("/npm/x" counts under "npm"), so tests can see how many lookups run at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http_test_server.hpp"

namespace zorvik::testing {

struct StubRequest {
  std::string target;  // as sent: a path, or an absolute URL when we are the proxy
  std::string head;    // the whole head
};

struct StubReply {
  int status = 200;
  std::string body;
  std::string headers;  // further header lines, each ending "\r\n"
  bool chunked = false;  // send the body chunked, without a length
  std::chrono::milliseconds delay{0};
  bool hang = false;  // never answer (until the server stops)
};

class RegistryStub {
 public:
  using Handler = std::function<StubReply(const StubRequest&)>;

  explicit RegistryStub(Handler handler) : handler_(std::move(handler)) {
    fd_ = listen_loopback(512, port_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~RegistryStub() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    std::vector<std::thread> conns;
    {
      std::lock_guard lock(mutex_);
      conns.swap(connections_);
    }
    for (auto& t : conns) t.join();
    ::close(fd_);
  }

  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

  std::vector<StubRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (auto& r : requests()) out.push_back(r.target);
    return out;
  }
  // The most requests that were in flight at once under a first path segment.
  size_t max_in_flight(const std::string& segment) const {
    std::lock_guard lock(mutex_);
    auto it = max_in_flight_.find(segment);
    return it == max_in_flight_.end() ? 0 : it->second;
  }
  size_t max_in_flight_total() const {
    std::lock_guard lock(mutex_);
    return max_total_;
  }

 private:
  static std::string segment_of(const std::string& target) {
    std::string path = target;
    if (auto scheme = path.find("://"); scheme != std::string::npos) {
      auto slash = path.find('/', scheme + 3);
      path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    auto end = path.find('/', 1);
    return path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }

  void accept_loop() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, c] { serve(c); });
    }
  }

  void serve(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    StubRequest req;
    req.head = head.substr(0, head.find("\r\n\r\n"));
    auto first = head.substr(0, head.find("\r\n"));
    auto sp1 = first.find(' ');
    auto sp2 = first.rfind(' ');
    if (sp1 != std::string::npos && sp2 > sp1) req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string segment = segment_of(req.target);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
      size_t now = ++in_flight_[segment];
      max_in_flight_[segment] = std::max(max_in_flight_[segment], now);
      max_total_ = std::max(max_total_, ++in_flight_total_);
    }
    StubReply reply = handler_(req);
    {
      std::unique_lock lock(mutex_);
      if (reply.hang) wake_.wait(lock, [&] { return stopping_; });
      else if (reply.delay.count() > 0) wake_.wait_for(lock, reply.delay, [&] { return stopping_; });
      --in_flight_[segment];
      --in_flight_total_;
    }
    if (!reply.hang) {
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Stub\r\nContent-Type: application/json\r\n" +
                        reply.headers + "Connection: close\r\n";
      if (reply.chunked) {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        for (size_t at = 0; at < reply.body.size(); at += 65536) {
          size_t n = std::min<size_t>(65536, reply.body.size() - at);
          char size_line[32];
          std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
          out += size_line + reply.body.substr(at, n) + "\r\n";
        }
        out += "0\r\n\r\n";
      } else {
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
      }
      for (size_t sent = 0; sent < out.size();) {
        ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    }
    ::shutdown(c, SHUT_WR);
    while (::recv(c, buf, sizeof buf, 0) > 0) {
    }
    ::close(c);
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;                         // under mutex_
  std::vector<std::thread> connections_;          // under mutex_
  std::vector<StubRequest> requests_;             // under mutex_
  std::map<std::string, size_t> in_flight_;       // under mutex_
  std::map<std::string, size_t> max_in_flight_;   // under mutex_
  size_t in_flight_total_ = 0, max_total_ = 0;    // under mutex_
};

}  // namespace zorvik::testing
