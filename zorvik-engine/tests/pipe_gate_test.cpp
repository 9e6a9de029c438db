#include "platform/pipe_gate.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zorvik::platform {
namespace {

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

void drain(int fd) {
  char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

// The gate reports the pipe only while armed, once per arming, and counts data that was
// already there when it was armed, and the writers' going away.
TEST(PipeGate, TakesOneEventOnlyWhileArmed) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  auto gate = open_pipe_gate(fds[0]);
  ASSERT_TRUE(gate) << gate.error().detail;

  ASSERT_EQ(::write(fds[1], "a\n", 2), 2);
  EXPECT_FALSE(readable(*gate)) << "a disarmed gate reports nothing";

  ASSERT_TRUE(arm_pipe_gate(*gate, fds[0]));
  EXPECT_TRUE(readable(*gate)) << "data waiting when armed";
  take_pipe_gate(*gate);
  EXPECT_FALSE(readable(*gate));
  ASSERT_EQ(::write(fds[1], "b\n", 2), 2);
  EXPECT_FALSE(readable(*gate)) << "one event per arming";

  drain(fds[0]);
  ASSERT_TRUE(arm_pipe_gate(*gate, fds[0]));
  EXPECT_FALSE(readable(*gate)) << "armed over an empty pipe";
  ASSERT_EQ(::write(fds[1], "c\n", 2), 2);
  EXPECT_TRUE(readable(*gate)) << "a write after arming";
  take_pipe_gate(*gate);

  drain(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(arm_pipe_gate(*gate, fds[0]));
  EXPECT_TRUE(readable(*gate)) << "the writers gone";
  char c;
  EXPECT_EQ(::read(fds[0], &c, 1), 0);

  ::close(*gate);
  ::close(fds[0]);
}

}  // namespace
}  // namespace zorvik::platform
