#pragma once
// A gate for waiting on a pipe that its reader empties before every wait.
//
// A pipe that has ever been polled wakes its pollers on every write, and a descriptor in the
// runtime's epoll set stays there while it is read: each line a child wrote woke an idle
// runtime thread, also while the reader was still busy with the lines before it. A gate is an
// epoll set of its own that holds the pipe disarmed; armed, it takes one event (data, or the
// writers gone) and disarms again. The gate's descriptor, in the runtime's set in place of the
// pipe, is readable while it holds that event. A disarmed entry costs a write nothing more
// than a check.

#include "zorvik/result.hpp"

namespace zorvik::platform {

// A gate holding `pipe_fd` (not owned), disarmed. The caller owns the returned descriptor
// (close-on-exec).
Result<int> open_pipe_gate(int pipe_fd);

// Arms the pipe's entry for one event. Call after a read found the pipe empty, then wait for
// the gate's descriptor to be readable; data that came in between counts.
Result<void> arm_pipe_gate(int gate_fd, int pipe_fd);

// Takes the event the armed entry delivered, if there is one, which disarms it. Call once a
// wait on the gate's descriptor has ended.
void take_pipe_gate(int gate_fd);

}  // namespace zorvik::platform
