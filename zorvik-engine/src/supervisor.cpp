/*
 * Runs and watches service processes. start publishes starting, then spawn_service_process builds
 * the environment from the login PATH and the proxy and project variables. It runs the command
 * through the login shell as a group leader, starts the stdout and stderr readers and a port
 * probe, and publishes running. watch_exit waits for the leader, ends the rest of its group,
 * publishes stopped or error, and restarts by the project's policy up to kMaxRestarts. Operations
 * take op_lock, and stop bumps generation so a pending restart gives up; stop_all ends every
 * service at once at application exit.
 */
#include "zorvik/supervisor.hpp"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/process_group.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/project_folder.hpp"
#include "zorvik/proxy.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/shell_env.hpp"
#include "zorvik/audit.hpp"
#include "zorvik/service_output.hpp"
#include "zorvik/url_detect.hpp"

// The process environment that own_environment walks.
extern char** environ;

namespace zorvik {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The pause between probes of a group while waiting for it to end.
constexpr auto kProbeInterval = 25ms;
// After SIGKILL, terminate_group waits this long before reporting the group still alive.
constexpr auto kAfterKill = 2s;
// stop waits this long for the exit watcher's final status.
constexpr auto kStopConfirm = 5s;
constexpr auto kGroupGoneBound = 10s;  // every wait on a group is bounded

// as_tuple turns a cancelled wait into a plain return instead of an exception.
asio::awaitable<void> sleep_for(Clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

// One run of a service: its leading process and when it started.
struct Run {
  pid_t pid = -1;
  uint64_t started_at_ms = 0;
};

// Waits for the run's leading process to end and reaps it. Uses a pidfd where the kernel has
// one, else looks every 100 ms.
asio::awaitable<platform::ExitStatus> wait_for_exit(pid_t pid) {
  auto ex = co_await asio::this_coro::executor;
  int fd = platform::open_exit_fd(pid);
  if (fd >= 0) {
    asio::posix::stream_descriptor d(ex, fd);
    co_await d.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    // If the pidfd becomes readable but no status can be reaped yet, control falls through to the
    // polling loop.
    if (auto st = platform::try_reap(pid)) co_return *st;
  }
  for (;;) {
    if (auto st = platform::try_reap(pid)) co_return *st;
    co_await sleep_for(100ms);
  }
}

// All fields other than the state keep their defaults.
ServiceStatus status_of(ServiceState state) {
  ServiceStatus s;
  s.status = state;
  return s;
}

void publish(ServiceHandle& h, ServiceStatus s) {
  // Each published status takes a fresh sequence number from the handle; stop uses it to tell
  // statuses published after it began.
  s.seq = h.next_status_seq();
  publish_status(h, std::move(s));
}

// Without a code, as when a signal ended the process, the message reads "exit code -1".
std::string exit_message(const platform::ExitStatus& st) { return "exit code " + std::to_string(st.code.value_or(-1)); }

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

asio::awaitable<void> watch_exit(std::shared_ptr<ServiceHandle> h, Run run, uint64_t generation);

// Spawns the project's command for one run. Publishes the running status, or the error
// status when the spawn fails.
asio::awaitable<EngineResult<std::pair<Run, ServiceStatus>>> spawn_service_process(std::shared_ptr<ServiceHandle> h) {
  ProjectConfig config = h->config();
  auto spawn_error = [&](std::string text) -> EngineResult<std::pair<Run, ServiceStatus>> {
    ServiceStatus s = status_of(ServiceState::error);
    s.message = text;
    s.fail_reason = FailReason{FailReason::Kind::spawn_failed};
    publish(*h, std::move(s));
    return EngineError::spawn_failed(std::move(text));
  };
  // A NUL byte would cut the string short once it is passed on as a C string.
  if (has_nul(config.command) || has_nul(config.path)) co_return spawn_error("command or folder contains a NUL byte");

  std::string login_path = co_await login_shell_env();
  auto proxy = co_await service_proxy_env();
  // Later sources override earlier ones: own environment, then PATH, then proxy variables, then
  // project variables.
  auto env = service_environment(own_environment(), login_path, proxy, config.env);
  if (!env) co_return spawn_error(env.error());

  platform::SpawnRequest req;
  req.program = login_shell();
  // The command runs as "<shell> -l -c <command>", so the login profile applies to it.
  req.argv = {req.program, "-l", "-c", config.command};
  req.cwd = project_folder(config.path);
  req.env = std::move(*env);
  auto child = platform::spawn_group_leader(req);
  if (!child) co_return spawn_error(child.error().detail);
  // A pid of 0 or less cannot serve as the group id that is set next.
  if (child->pid <= 0) co_return spawn_error("no pid obtained for spawned process");

  const auto pid = static_cast<uint32_t>(child->pid);
  // The group id is set to the leader's pid.
  h->set_pgid(pid);
  h->url_learned = false;

  auto ex = co_await asio::this_coro::executor;
  // The command line goes first: once the readers run, the child's first line may come at once.
  write_log_line(*h, *h->links().log_events, LogStream::out, "$ " + config.command);
  spawn_logged(ex, pump_output(h, asio::posix::stream_descriptor(ex, child->stdout_fd), LogStream::out, pid, h->links().log_events), "pump stdout");
  spawn_logged(ex, pump_output(h, asio::posix::stream_descriptor(ex, child->stderr_fd), LogStream::err, pid, h->links().log_events), "pump stderr");

  Run run{child->pid, now_ms()};
  ServiceStatus running = status_of(ServiceState::running);
  running.pid = pid;
  running.started_at_ms = run.started_at_ms;
  // The sequence number is set here instead of through publish, because the same status is
  // returned to the caller.
  running.seq = h->next_status_seq();
  publish_status(*h, running);
  spawn_logged(ex, probe_ports(h, pid), "probe ports");
  co_return std::make_pair(run, running);
}

// Waits (bounded) until the group has no live member.
asio::awaitable<void> wait_group_gone(uint32_t pgid) {
  auto deadline = Clock::now() + kGroupGoneBound;
  // The loop ends as soon as the group is reported anything other than alive, or the bound passes.
  while (platform::probe_group(static_cast<pid_t>(pgid)) == platform::GroupState::alive && Clock::now() < deadline)
    co_await sleep_for(100ms);
}

asio::awaitable<void> watch_exit(std::shared_ptr<ServiceHandle> h, Run run, uint64_t generation) {
  for (;;) {
    platform::ExitStatus exit = co_await wait_for_exit(run.pid);

    if (auto pgid = h->pgid()) {
      // Once the leader exits, any members left in its group get 4 s before SIGKILL.
      co_await terminate_group(4s, *pgid);
      co_await wait_group_gone(*pgid);
    }
    // The group id is cleared so that stop does not signal a group that has ended.
    h->set_pgid(std::nullopt);

    // A requested stop ends as stopped whatever the exit code, with no restart and the counter
    // reset.
    if (h->stopping) {
      h->restart_count = 0;
      publish(*h, status_of(ServiceState::stopped));
      co_return;
    }

    // An exit without a code counts as a failure.
    const bool failed = !exit.code || *exit.code != 0;
    ServiceStatus s = status_of(failed ? ServiceState::error : ServiceState::stopped);
    s.exit_code = exit.code;
    if (failed) {
      s.message = exit_message(exit);
      // The last 40 log lines are classified; when nothing matches, the reason is unexpected_exit.
      s.fail_reason = classify_failure(h->logs.tail(40)).value_or(FailReason{FailReason::Kind::unexpected_exit});
    }
    const uint64_t now = now_ms();
    // A run that lasted at least kStableRunMs resets the count; the first comparison keeps the
    // subtraction from wrapping.
    if (now >= run.started_at_ms && now - run.started_at_ms >= kStableRunMs) h->restart_count = 0;
    const uint32_t n = ++h->restart_count;

    const RestartPolicy policy = h->config().restart;
    bool restart = policy == RestartPolicy::always || (policy == RestartPolicy::on_failure && failed);
    // Past kMaxRestarts, a failing service is reported as crash_loop(n) and a cleanly exiting one
    // as repeated_exit, and neither restarts.
    if (restart && n > kMaxRestarts) {
      restart = false;
      if (failed) {
        s.fail_reason = FailReason::crash_loop(n);
      } else {
        s.message = exit_message(exit);
        s.fail_reason = FailReason{FailReason::Kind::repeated_exit};
      }
    }
    publish(*h, std::move(s));
    if (!restart) co_return;

    // The backoff is read again before each restart.
    co_await sleep_for(std::chrono::milliseconds(h->restart_backoff_ms.load()));
    if (h->removed) co_return;
    auto guard = co_await h->op_lock.lock();
    auto current = h->current_status().status;
    // A start or stop made during the sleep changed generation or the state, so that call owns the
    // service now and this watcher ends.
    if (h->removed || h->generation != generation ||
        (current != ServiceState::stopped && current != ServiceState::error))
      co_return;
    auto spawned = co_await spawn_service_process(h);
    // spawn_service_process has already published the error status.
    if (!spawned) co_return;
    // The same watcher goes on with the new run, so a restart never adds a second watcher.
    run = spawned->first;
  }
}

// One service at application exit: signal, bounded wait, kill. No lock, no status.
asio::awaitable<void> stop_service_task(std::shared_ptr<ServiceHandle> h, std::chrono::milliseconds grace) {
  // Bumping generation makes any pending restart in watch_exit give up.
  ++h->generation;
  auto pgid = h->pgid();
  if (!pgid) co_return;
  // With stopping set, the exit watcher publishes stopped instead of restarting.
  h->stopping = true;
  platform::signal_group(static_cast<pid_t>(*pgid), SIGTERM);
  auto deadline = Clock::now() + grace;
  for (;;) {
    if (platform::probe_group(static_cast<pid_t>(*pgid)) == platform::GroupState::gone) break;
    if (Clock::now() >= deadline) {
      platform::signal_group(static_cast<pid_t>(*pgid), SIGKILL);
      break;
    }
    co_await sleep_for(kProbeInterval);
  }
  // The group is ended: its id must not be adopted by a later run, where it could name an
  // unrelated process that reused it.
  h->set_pgid(std::nullopt);
}

std::optional<std::string> error_detail(const EngineError& e) { return truncate_detail(e.message()); }

}  // namespace

std::vector<std::pair<std::string, std::string>> own_environment() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    // An entry without '=' or with an empty name is skipped; the split is at the first '=', so a
    // value may itself contain '='.
    if (eq == std::string::npos || eq == 0) continue;
    out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return out;
}

Result<std::vector<std::string>, std::string> service_environment(
    const std::vector<std::pair<std::string, std::string>>& base, const std::string& login_path,
    const std::vector<std::pair<std::string, std::string>>& proxy, const std::map<std::string, std::string>& project) {
  std::vector<std::pair<std::string, std::string>> vars;
  // A repeated name is overwritten where it first appeared. For example, base PATH=/usr/bin, then
  // the login path, then project PATH=/x leaves one PATH=/x in base's position.
  auto set = [&](const std::string& name, const std::string& value) {
    for (auto& [n, v] : vars)
      if (n == name) {
        v = value;
        return;
      }
    vars.emplace_back(name, value);
  };
  for (auto& [n, v] : base) set(n, v);
  set("PATH", login_path);
  for (auto& [n, v] : proxy) set(n, v);
  for (auto& [n, v] : project) {
    // A name must be non-empty and hold neither '=' nor NUL; a failure here becomes the spawn
    // error status.
    if (n.empty() || n.find('=') != std::string::npos || has_nul(n))
      return fail("invalid environment variable name: " + n);
    if (has_nul(v)) return fail("environment variable " + n + " contains a NUL byte");
    set(n, v);
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (auto& [n, v] : vars) out.push_back(n + "=" + v);
  return out;
}

// Returns true once the group is gone, and false if it is still alive after grace plus kAfterKill.
asio::awaitable<bool> terminate_group(std::chrono::milliseconds grace, uint32_t pgid) {
  const auto g = static_cast<pid_t>(pgid);
  platform::signal_group(g, SIGTERM);
  auto deadline = Clock::now() + grace;
  for (;;) {
    if (platform::probe_group(g) == platform::GroupState::gone) co_return true;
    if (Clock::now() >= deadline) break;
    co_await sleep_for(kProbeInterval);
  }
  platform::signal_group(g, SIGKILL);
  deadline = Clock::now() + kAfterKill;
  for (;;) {
    if (platform::probe_group(g) == platform::GroupState::gone) co_return true;
    if (Clock::now() >= deadline) co_return false;
    co_await sleep_for(kProbeInterval);
  }
}

asio::awaitable<EngineResult<ServiceStatus>> ServiceHandle::start() {
  // The extra reference keeps the handle alive across the awaits below.
  auto self = shared_from_this();
  ProjectConfig config = this->config();
  auto current = current_status().status;
  // Callers hold op_lock, as Engine::start and Engine::restart do, because this method does not
  // take it.
  if (current == ServiceState::running) co_return EngineError::already_running();
  if (current == ServiceState::starting) co_return EngineError::starting();
  if (removed) co_return EngineError::not_found(config.id);
  // The new generation is handed to this run's watcher, which checks it before any restart.
  const uint64_t gen = ++generation;
  // Cleared because this run is spawned here, not adopted.
  adopted = false;
  stopping = false;
  ServiceStatus starting = status_of(ServiceState::starting);
  starting.message = config.command;
  publish(*this, std::move(starting));

  auto spawned = co_await spawn_service_process(self);
  if (!spawned) co_return std::move(spawned).error();
  spawn_logged(co_await asio::this_coro::executor, watch_exit(self, spawned->first, gen), "watch exit");
  co_return spawned->second;
}

asio::awaitable<EngineResult<ServiceStatus>> ServiceHandle::stop(std::chrono::milliseconds grace) {
  auto self = shared_from_this();
  // op_lock is held through the whole stop, so a watcher's restart waits for it and then sees the
  // new generation.
  auto guard = co_await op_lock.lock();
  // generation is bumped before the state checks, so even a not_running result cancels a pending
  // restart.
  ++generation;
  ServiceStatus s0 = current_status();
  if (s0.status == ServiceState::stopped || s0.status == ServiceState::error) co_return EngineError::not_running();
  if (s0.status == ServiceState::starting) co_return EngineError::starting();
  stopping = true;
  const auto timed_out = EngineError::spawn_failed("stop timed out without confirmation; process still running");
  if (auto pgid = this->pgid()) {
    if (!co_await terminate_group(grace, *pgid)) {
      // For an adopted group, which this method finishes itself below, stopping is cleared again
      // when the group outlives the kill.
      if (adopted) stopping = false;
      co_return timed_out;
    }
  }
  if (adopted) {
    set_pgid(std::nullopt);
    stopping = false;
    publish(*this, status_of(ServiceState::stopped));
    co_return current_status();
  }
  // The exit watcher publishes the final status once it has seen the group end.
  auto rx = status_watch().subscribe();
  auto deadline = Clock::now() + kStopConfirm;
  for (;;) {
    ServiceStatus s = rx.borrow_and_update();
    // seq must exceed the one read at the start, so only a status published after this stop began
    // counts.
    if ((s.status == ServiceState::stopped || s.status == ServiceState::error) && s.seq > s0.seq) co_return s;
    if (Clock::now() >= deadline) co_return timed_out;
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
    // The loop wakes on a status change or every 50 ms, whichever comes first, so the deadline is
    // checked.
    co_await on_own_strand(rx.changed() || t.async_wait(asio::as_tuple(asio::use_awaitable)));
  }
}

asio::awaitable<EngineResult<ServiceStatus>> Engine::start(std::string id, Actor actor) {
  auto h = service(id);
  if (!h) co_return std::move(h).error();
  auto guard = co_await (*h)->op_lock.lock();
  auto result = co_await (*h)->start();
  record_event(**h, actor, "start", result ? std::nullopt : error_detail(result.error()));
  // Projects are saved only after a successful start.
  if (result) co_await save_projects_async();
  co_return result;
}

asio::awaitable<EngineResult<ServiceStatus>> Engine::stop(std::string id, Actor actor) {
  auto h = service(id);
  if (!h) co_return std::move(h).error();
  // ServiceHandle::stop takes op_lock itself.
  auto result = co_await (*h)->stop(std::chrono::milliseconds(stop_grace_ms.load()));
  if (result) {
    record_event(**h, actor, "stop", std::nullopt);
  } else if (result.error().kind() != EngineError::Kind::not_running &&
             result.error().kind() != EngineError::Kind::starting) {
    record_event(**h, actor, "stop", error_detail(result.error()));
  }
  co_await save_projects_async();
  co_return result;
}

asio::awaitable<EngineResult<ServiceStatus>> Engine::restart(std::string id, Actor actor) {
  if (auto h = service(id)) {
    (void)co_await (*h)->stop(std::chrono::milliseconds(stop_grace_ms.load()));
    co_await save_projects_async();
  }
  auto h = service(id);
  if (!h) {
    // The failure is recorded by id, since there is no handle.
    record_event(id, actor, "restart", error_detail(h.error()));
    co_return std::move(h).error();
  }
  // This value is always replaced by start's result inside the block.
  EngineResult<ServiceStatus> result = EngineError::not_running();
  {
    auto guard = co_await (*h)->op_lock.lock();
    result = co_await (*h)->start();
    if (result) co_await save_projects_async();
  }
  record_event(**h, actor, "restart", result ? std::nullopt : error_detail(result.error()));
  co_return result;
}

asio::awaitable<void> stop_all(Engine& engine, std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<ServiceHandle>> handles;
  for (const auto& id : engine.project_ids())
    if (auto h = engine.service(id)) handles.push_back(*h);
  auto ex = co_await asio::this_coro::executor;
  // All at once; each ends within its grace plus one probe interval.
  auto remaining = std::make_shared<std::atomic<size_t>>(handles.size());
  auto all_done = std::make_shared<Notify>(ex);
  for (auto& h : handles) {
    // A strand each, as every task has (spawn_logged).
    asio::co_spawn(asio::make_strand(ex), stop_service_task(h, grace), [remaining, all_done](std::exception_ptr) {
      // The handler ignores the task's exception; it only counts completions.
      if (--*remaining == 0) all_done->notify();
    });
  }
  // With no handles, no handler would ever notify, so the wait is skipped.
  if (!handles.empty()) co_await all_done->wait();
  co_await engine.save_projects_async(false);
}

void block_on_stop_all(Engine& engine) {
  // A private io_context runs on the calling thread; run returns once stop_all and the tasks it
  // spawned have finished.
  asio::io_context io;
  asio::co_spawn(io, stop_all(engine), asio::detached);
  io.run();
}

}  // namespace zorvik
