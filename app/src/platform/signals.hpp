#pragma once
// The exit signals (SIGTERM, SIGINT), received on a thread of their own.
//
// block_exit_signals() must run on the main thread before any other thread exists, so that
// every thread inherits the blocked mask and only wait_exit_signal() receives them.

namespace zorvik_app::platform {

// Blocks SIGTERM and SIGINT in the calling thread (and the threads it starts later).
void block_exit_signals();

// Waits for SIGTERM or SIGINT; gives the signal number, or 0 when waiting failed.
int wait_exit_signal();

// Ends the process at once with `code`: flushes stdio, runs no destructors or exit handlers
// (other threads, the GTK main loop among them, may still be running).
[[noreturn]] void exit_now(int code);

}  // namespace zorvik_app::platform
