#pragma once
// A TCP connection to 127.0.0.1, used by the HTTP client. Every call takes an absolute
// deadline and never blocks past it. One owner at a time (move-only); not shared between
// threads. Failures are values, never exceptions; SIGPIPE is never raised by a send.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvik_mcp::platform {

using Deadline = std::chrono::steady_clock::time_point;

enum class IoStatus {
  kOk,
  kClosed,    // the peer closed (end of stream, reset or broken pipe)
  kTimedOut,  // the deadline passed, or the system reported a time-out
  kFailed,    // any other failure (refused, unreachable, no resources)
};

class LoopbackSocket {
 public:
  LoopbackSocket() = default;
  ~LoopbackSocket();
  LoopbackSocket(LoopbackSocket&& other) noexcept;
  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  // Connects to 127.0.0.1:port. Port 0 and a closed port give kFailed.
  static IoStatus connect(std::uint16_t port, Deadline deadline, LoopbackSocket& out);

  IoStatus send_all(std::string_view data, Deadline deadline);

  // Appends what arrives (at least one byte on kOk) to `buffer`; kClosed at end of stream.
  IoStatus receive_some(std::string& buffer, Deadline deadline);

  // True when the connection is open and nothing is waiting to be read: a kept-alive
  // connection that the server has since closed answers false. Does not block.
  bool reusable() const;

  bool is_open() const { return fd_ >= 0; }

 private:
  explicit LoopbackSocket(int fd) : fd_(fd) {}
  void close();
  int fd_ = -1;
};

}  // namespace zorvik_mcp::platform
