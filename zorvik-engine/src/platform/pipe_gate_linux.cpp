#include "platform/pipe_gate.hpp"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace zorvik::platform {

Result<int> open_pipe_gate(int pipe_fd) {
  const int gate = ::epoll_create1(EPOLL_CLOEXEC);
  if (gate < 0) return fail(os_error("epoll_create1"));
  // No event bits but the one-shot flag: the entry is disarmed (the kernel adds hang-up and
  // error, which a write does not raise) until the reader arms it.
  epoll_event ev{};
  ev.events = EPOLLONESHOT;
  if (::epoll_ctl(gate, EPOLL_CTL_ADD, pipe_fd, &ev) != 0) {
    Error err = os_error("epoll_ctl add");
    ::close(gate);
    return fail(std::move(err));
  }
  return gate;
}

Result<void> arm_pipe_gate(int gate_fd, int pipe_fd) {
  // Modifying the entry also looks at the pipe at once: data already there makes the gate
  // readable without waiting for another write.
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT;
  if (::epoll_ctl(gate_fd, EPOLL_CTL_MOD, pipe_fd, &ev) != 0) return fail(os_error("epoll_ctl mod"));
  return {};
}

void take_pipe_gate(int gate_fd) {
  epoll_event ev{};
  int n;
  do n = ::epoll_wait(gate_fd, &ev, 1, 0);
  while (n < 0 && errno == EINTR);
}

}  // namespace zorvik::platform
