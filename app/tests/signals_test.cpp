#include "platform/signals.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace zorvik_app::platform {
namespace {

// Each case runs in a child process of its own: the handler stays for the process's life.
// A thread with nothing blocked takes the signal (as WebKit's early thread does); the waiter
// still wakes with the signal's number and the process decides how it ends.
class ExitSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(ExitSignalTest, AnyThreadTakingTheSignalWakesTheWaiter) {
  const int sig = GetParam();
  EXPECT_EXIT(
      {
        install_exit_signal_handler();
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);  // this thread never takes it
        std::thread taker([sig] {
          sigset_t none;
          sigemptyset(&none);
          pthread_sigmask(SIG_SETMASK, &none, nullptr);
          pthread_kill(pthread_self(), sig);
        });
        taker.join();
        int got = wait_exit_signal();
        ::_exit(got == sig ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_P(ExitSignalTest, ASignalToTheProcessBeforeTheWaitIsKept) {
  const int sig = GetParam();
  EXPECT_EXIT(
      {
        install_exit_signal_handler();
        install_exit_signal_handler();  // a second call changes nothing
        ::kill(::getpid(), sig);
        ::_exit(wait_exit_signal() == sig ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, ExitSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "Term" : "Int"); });

TEST(ExitSignalDeathTest, WaitingWithoutTheHandlerGivesZero) {
  EXPECT_EXIT(::_exit(wait_exit_signal() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zorvik_app::platform
