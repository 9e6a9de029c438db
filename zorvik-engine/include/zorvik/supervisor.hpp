#pragma once
// Service supervision: spawning a project's command in the login shell as the leader of a
// new process group, watching it until it ends (restart policy, crash-loop limit), and
// ending it (terminate signal to the group, kill after a grace).
//
// The entry points for users are Engine::start/stop/restart (engine.hpp); these are the
// pieces they share with adoption and the application's exit. All are coroutines on the
// engine's run time; none holds a blocking lock across an await.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zorvik/engine_error.hpp"
#include "zorvik/service_handle.hpp"

namespace zorvik {

class Engine;

// Crash-loop limit: the sixth consecutive automatic restart is not made.
inline constexpr uint32_t kMaxRestarts = 5;
// A run that lasts this long resets the restart count.
inline constexpr uint64_t kStableRunMs = 5000;
// Grace at application exit.
inline constexpr std::chrono::milliseconds kExitGrace{1500};

// Terminate signal to the group, kill signal after `grace`, then up to 2 s for the group to
// go. True when the group is gone. At most grace + 2 s.
boost::asio::awaitable<bool> terminate_group(std::chrono::milliseconds grace, uint32_t pgid);

// The environment of a service: the program's own, then PATH = login_path, then `proxy`
// (when given), then the project's variables; a later entry replaces an earlier one of the
// same name. Fails (spawn-failed text) for a variable name that is empty or holds "=" or a
// NUL byte, or a value that holds a NUL byte.
Result<std::vector<std::string>, std::string> service_environment(
    const std::vector<std::pair<std::string, std::string>>& base, const std::string& login_path,
    const std::vector<std::pair<std::string, std::string>>& proxy, const std::map<std::string, std::string>& project);

// The program's own environment as (name, value) pairs.
std::vector<std::pair<std::string, std::string>> own_environment();

// Stops every service at application exit: one stop task per service, all at once, each
// signalling its group and killing it after `grace`. Publishes nothing.
boost::asio::awaitable<void> stop_all(Engine& engine, std::chrono::milliseconds grace = kExitGrace);
// Runs stop_all to completion on the calling thread (the main thread at exit).
void block_on_stop_all(Engine& engine);

}  // namespace zorvik
