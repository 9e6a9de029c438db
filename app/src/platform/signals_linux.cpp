#include "platform/signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace zorvik_app::platform {

namespace {
sigset_t exit_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

void block_exit_signals() {
  sigset_t set = exit_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int wait_exit_signal() {
  sigset_t set = exit_set();
  int sig = 0;
  return sigwait(&set, &sig) == 0 ? sig : 0;
}

void exit_now(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace zorvik_app::platform
