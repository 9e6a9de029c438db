#pragma once
// The two roads that stop every managed service before the process ends.
//
// Exit road: the window shell's exit request (the tray's Quit). Runs on the main thread and
// blocks it until every service is stopped; then the shell lets the exit go on.
// Signal road: a thread of its own waits for SIGTERM or SIGINT, stops every service and
// ends the process with status 0 without going through the GTK main loop.
// An exit without an exit request (the window system ending the program) stops nothing.

#include <memory>

#include "app_state.hpp"
#include "zorvik/engine.hpp"

namespace zorvik_app {

// Writes "app exiting: stopping all managed services…" and stops every service, when
// AppState is registered; nothing otherwise. Main thread; blocks.
void run_exit_road(const AppStateStore& states);

// Starts the signal thread (platform::install_exit_signal_handler must have run first; a
// signal received since then is taken at once). When the wait fails the thread ends in
// silence.
void spawn_exit_signal_task(std::shared_ptr<zorvik::Engine> engine);

}  // namespace zorvik_app
