#pragma once
// Services left running by an earlier run of the program. Engine::create adopts every saved
// group that still lives in its project's folder; watch_adopted then follows the engine's
// services for the life of the program: it notices an adopted group that vanished (crash,
// restart by policy after the back-off) and saves projects.json whenever the set of running
// groups changes.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace zorvik {

class Engine;
class ServiceHandle;

// Runs forever (every 2 s); spawn once per engine.
boost::asio::awaitable<void> watch_adopted(std::shared_ptr<Engine> engine);

// Starts the service again after `backoff_ms` unless another start or stop came first.
boost::asio::awaitable<void> restart_after_delay(std::shared_ptr<Engine> engine, std::shared_ptr<ServiceHandle> h,
                                                 std::string id, uint64_t generation, uint64_t backoff_ms);

// True when a process of group `pgid` has `folder` (symbolic links resolved, trailing "/"
// ignored) as its working directory, by lsof (bounded to 10 s). Blocking.
bool group_runs_in(uint32_t pgid, const std::string& folder);

}  // namespace zorvik
