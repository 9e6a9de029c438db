#pragma once
// The exit signals (SIGTERM, SIGINT), turned into a wake-up of one waiting thread.
//
// Blocking the signals is not enough in this program: WebKit's JavaScript engine starts a
// thread while its library loads, before main, with no signal blocked, and the kernel may
// hand a process-directed signal to that thread. So both signals get a handler (run on
// whichever thread the kernel picks) that only writes the signal's number into a pipe, and
// wait_exit_signal() reads that pipe. Their default action (ending the process at once,
// with every service left running) never happens once the handler is installed.

namespace zorvik_app::platform {

// Installs the handler for SIGTERM and SIGINT. First thing in main, on the main thread;
// once per process (a second call does nothing).
void install_exit_signal_handler();

// Blocks until SIGTERM or SIGINT arrives (also one that arrived before the call, after the
// handler was installed); gives the signal number, or 0 when the handler is not installed
// or the pipe cannot be read.
int wait_exit_signal();

// Ends the process at once with `code`: flushes stdio, runs no destructors or exit handlers
// (other threads, the GTK main loop among them, may still be running).
[[noreturn]] void exit_now(int code);

}  // namespace zorvik_app::platform
