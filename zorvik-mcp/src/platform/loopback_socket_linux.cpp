/*
 * Linux sockets behind LoopbackSocket. The descriptor is non-blocking, so each operation first
 * tries the system call; on EAGAIN or EINPROGRESS it waits in wait_for until the descriptor is
 * ready or the deadline passes, then retries. status_of_errno turns system errors into IoStatus,
 * so a reset peer reads as kClosed.
 */
#include "platform/loopback_socket.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zorvik_mcp::platform {
namespace {

IoStatus status_of_errno(int err) {
  switch (err) {
    case ETIMEDOUT:
      return IoStatus::kTimedOut;
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
      return IoStatus::kClosed;
    default:
      return IoStatus::kFailed;
  }
}

// Waits until `fd` is ready for `events` or the deadline passes.
IoStatus wait_for(int fd, short events, Deadline deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left is recomputed each round, so an EINTR or an early wake never stretches the
    // deadline.
    if (left.count() <= 0) return IoStatus::kTimedOut;
    // Each poll is capped at 60 s so the value fits poll's int argument; the loop then waits
    // again.
    pollfd p{fd, events, 0};
    // Round up so that a sub-millisecond remainder does not spin.
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
    if (rc > 0) return IoStatus::kOk;
    if (rc < 0 && errno != EINTR) return status_of_errno(errno);
  }
}

}  // namespace

LoopbackSocket::~LoopbackSocket() { close(); }

// The moved-from socket is left holding -1, so its destructor closes nothing.
LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  // Without this check, a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void LoopbackSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

IoStatus LoopbackSocket::connect(std::uint16_t port, Deadline deadline, LoopbackSocket& out) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return status_of_errno(errno);
  // From here sock owns the descriptor, so each early return below closes it.
  LoopbackSocket sock(fd);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // A non-blocking connect reports EINPROGRESS; writability marks the end of the attempt and
    // SO_ERROR gives its result, e.g. ECONNREFUSED on a closed port, which maps to kFailed.
    if (errno != EINPROGRESS) return status_of_errno(errno);
    if (auto st = wait_for(fd, POLLOUT, deadline); st != IoStatus::kOk) return st;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return status_of_errno(errno);
    if (err != 0) return status_of_errno(err);
  }
  out = std::move(sock);
  return IoStatus::kOk;
}

IoStatus LoopbackSocket::send_all(std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a send on a closed connection into EPIPE, which is reported as kClosed.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto st = wait_for(fd_, POLLOUT, deadline); st != IoStatus::kOk) return st;
      continue;
    }
    return status_of_errno(errno);
  }
  return IoStatus::kOk;
}

IoStatus LoopbackSocket::receive_some(std::string& buffer, Deadline deadline) {
  char chunk[16384];
  for (;;) {
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer.append(chunk, static_cast<size_t>(n));
      return IoStatus::kOk;
    }
    if (n == 0) return IoStatus::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto st = wait_for(fd_, POLLIN, deadline); st != IoStatus::kOk) return st;
      continue;
    }
    return status_of_errno(errno);
  }
}

bool LoopbackSocket::reusable() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int rc = ::poll(&p, 1, 0);
  // Pending data and a peer's close both make poll return 1, and an error returns -1; only 0,
  // meaning nothing is pending, counts as reusable.
  return rc == 0;
}

}  // namespace zorvik_mcp::platform
