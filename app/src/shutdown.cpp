/*
 * Both roads stop every managed service through zorvik::block_on_stop_all: the exit road takes the
 * engine from AppState, while the signal road uses the handle its detached thread captured at
 * spawn.
 */
#include "shutdown.hpp"

#include <cstdio>
#include <thread>

#include "platform/signals.hpp"
#include "zorvik/supervisor.hpp"

namespace zorvik_app {

void run_exit_road(const AppStateStore& states) {
  auto state = states.get();
  if (!state) return;
  auto engine = engine_handle(*state);
  std::fprintf(stderr, "app exiting: stopping all managed services…\n");
  zorvik::block_on_stop_all(*engine);
}

void spawn_exit_signal_task(std::shared_ptr<zorvik::Engine> engine) {
  std::thread([engine = std::move(engine)] {
    // A zero result from the wait ends the thread without stopping services or exiting.
    if (platform::wait_exit_signal() == 0) return;
    std::fprintf(stderr, "exit signal received: stopping all managed services…\n");
    zorvik::block_on_stop_all(*engine);
    platform::exit_now(0);
  }).detach();
}

}  // namespace zorvik_app
