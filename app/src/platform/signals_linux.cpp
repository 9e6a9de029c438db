#include "platform/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace zorvik_app::platform {

namespace {

// The pipe between the handler and the waiting thread; -1 until installed. Written once by
// install_exit_signal_handler() before any handler can run.
int g_read_end = -1;
std::atomic<int> g_write_end{-1};

// Async-signal-safe: one write to a non-blocking pipe, errno kept. A full pipe drops the
// byte, which is fine: the waiter has a wake-up pending already.
void on_exit_signal(int sig) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  int fd = g_write_end.load(std::memory_order_relaxed);
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

}  // namespace

void install_exit_signal_handler() {
  if (g_write_end.load() >= 0) return;
  int fds[2];
  // Close-on-exec: services and probes must not inherit the pipe. Only the write end is
  // non-blocking: the handler never waits, the waiter does.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  g_read_end = fds[0];
  g_write_end.store(fds[1]);

  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGINT);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

int wait_exit_signal() {
  if (g_read_end < 0) return 0;
  for (;;) {
    unsigned char byte = 0;
    ssize_t n = ::read(g_read_end, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

void exit_now(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace zorvik_app::platform
