// Adoption of services left running by an earlier run of the program, and the watcher that
// follows them (an adopted group has no exit watcher: only its group id is known).
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>

#include "platform/process_group.hpp"
#include "zorvik/adopt.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/process.hpp"
#include "zorvik/project_folder.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/supervisor.hpp"
#include "zorvik/audit.hpp"
#include "zorvik/service_output.hpp"
#include "zorvik/url_detect.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Bound on each lsof run in group_runs_in; an overrun counts as the group not running in the
// folder.
constexpr auto kLsofBound = 10s;
// Clock ticks, /proc/uptime's rounding and the moment the start was taken after the spawn.
constexpr uint64_t kStartMarginMs = 2000;
constexpr size_t kLsofOutputCap = 1024 * 1024;  // a group's working folders, one line each

// Drops every trailing '/', so "/a/b/" and "/a/b" compare equal; "/" becomes the empty string.
std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The caller of publish_status must set seq, so each status here takes the handle's next counter
// value.
void publish(ServiceHandle& h, ServiceStatus s) {
  s.seq = h.next_status_seq();
  publish_status(h, std::move(s));
}

}  // namespace

// True when lsof lists `folder` as the working folder of some process in group pgid. The folder is
// compared in canonical form when that resolves, else as given. A failed or overrunning lsof gives
// false.
bool group_runs_in(uint32_t pgid, const std::string& folder) {
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  const std::string expected = without_trailing_slashes(ec ? folder : canonical.string());
  // -a joins the selections (group pgid and the cwd descriptor only), -nP skips host and port name
  // lookups, -w hides warnings, and -Fn prints one 'n'-prefixed name line per match.
  ProcessSpec spec{lsof_program(), {"-a", "-nP", "-w", "-g" + std::to_string(pgid), "-d", "cwd", "-Fn"}};
  auto run = run_process_blocking(std::move(spec), kLsofBound, kLsofOutputCap);
  if (!run || run->timed_out) return false;
  std::string text = utf8_lossy(run->out);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    // Accepts CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only name fields matter; process lines ('p') and any others are skipped.
    if (line.empty() || line.front() != 'n') continue;
    if (without_trailing_slashes(line.substr(1)) == expected) return true;
  }
  return false;
}

// For each saved runtime hint, takes back a stopped or failed project whose group still exists,
// has a leader old enough and runs in the project's folder. Such a handle becomes running and
// adopted, with the saved start time.
void Engine::readopt_services() {
  for (const auto& [id, hint] : runtime_hints()) {
    auto found = service(id);
    if (!found) continue;
    auto& h = *found;
    auto state = h->current_status().status;
    if (state != ServiceState::stopped && state != ServiceState::error) continue;
    const auto pgid = static_cast<pid_t>(hint.pgid);
    // Never our own group, init's, or "every process".
    if (!platform::signallable_group(pgid)) continue;
    if (platform::probe_group(pgid) == platform::GroupState::gone) continue;
    // The group we started has a leader at least as old as the saved start; a group id
    // taken again after a reboot (or after ours ended) has a younger one. A group whose
    // leader is gone cannot show its age and is not adopted.
    auto leader_started = platform::process_start_ms(pgid);
    // Example: saved start 100000 ms and leader start 101500 ms gives 101500 <= 102000, so it is
    // adopted; a leader from 103000 ms is younger and refused.
    if (!leader_started || *leader_started > hint.started_at_ms + kStartMarginMs) continue;
    if (!group_runs_in(hint.pgid, project_folder(h->config().path))) continue;
    // The group id is set before the running status goes out, so anyone who sees that status also
    // finds the pgid.
    h->set_pgid(hint.pgid);
    h->adopted = true;
    ServiceStatus s;
    s.status = ServiceState::running;
    s.pid = hint.pgid;
    s.started_at_ms = hint.started_at_ms;
    publish(*h, std::move(s));
    record_event(*h, Actor::system, "adopt", "pgid " + std::to_string(hint.pgid));
  }
}

// Waits out the backoff, then starts under op_lock unless the handle was removed or its generation
// changed meanwhile. The timer result goes into a tuple, so a cancelled wait does not throw and
// still reaches the check.
asio::awaitable<void> restart_after_delay(std::shared_ptr<Engine> engine, std::shared_ptr<ServiceHandle> h,
                                          std::string /*id: the events go under the handle's own*/, uint64_t generation, uint64_t backoff_ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(backoff_ms));
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  auto guard = co_await h->op_lock.lock();
  if (h->removed || h->generation != generation) co_return;
  auto r = co_await h->start();
  if (r) {
    engine->record_event(*h, Actor::system, "start", std::nullopt);
    co_await engine->save_projects_async(false);
  } else {
    engine->record_event(*h, Actor::system, "start", truncate_detail(r.error().message()));
  }
}

// Every 2 s (the first pass at once), finds adopted running groups that have vanished, publishes
// an error for each and may schedule a restart. It then saves the projects whenever the per-id
// {start, pgid} of live services differs from the last saved map.
asio::awaitable<void> watch_adopted(std::shared_ptr<Engine> engine) {
  using RuntimeMap = std::map<std::string, std::pair<uint64_t, uint32_t>>;
  std::optional<RuntimeMap> saved;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer tick(ex);
  for (bool first = true;; first = false) {
    if (!first) {
      tick.expires_after(2s);
      co_await tick.async_wait(asio::use_awaitable);  // cancellation ends the watcher
    }
    std::vector<std::shared_ptr<ServiceHandle>> handles;
    for (const auto& id : engine->project_ids())
      if (auto h = engine->service(id)) handles.push_back(*h);

    for (auto& h : handles) {
      // op_lock keeps a start or stop from running while this handle is judged.
      auto guard = co_await h->op_lock.lock();
      if (!h->adopted || h->current_status().status != ServiceState::running) continue;
      const std::string id = h->id();
      auto pgid = h->pgid();
      if (!pgid) continue;
      // A group still present, or one that is ending under a stop, is left alone.
      if (platform::probe_group(static_cast<pid_t>(*pgid)) != platform::GroupState::gone || h->stopping) continue;

      // Cleared first, so later passes skip this handle.
      h->set_pgid(std::nullopt);
      const uint64_t now = now_ms();
      const uint64_t started = h->current_status().started_at_ms.value_or(now);
      const uint64_t uptime = now >= started ? now - started : 0;
      // Example: a 7000 ms run resets the count and this exit counts as 1; six quick exits in a
      // row give n = 6 > 5, a crash loop.
      if (uptime >= kStableRunMs) h->restart_count = 0;
      const uint32_t n = ++h->restart_count;
      const RestartPolicy policy = h->config().restart;
      ServiceStatus s;
      s.status = ServiceState::error;
      std::string text;
      // Under the never policy there is no crash loop; the exit is only reported.
      const bool give_up = policy != RestartPolicy::never && n > kMaxRestarts;
      if (give_up) {
        s.fail_reason = FailReason::crash_loop(n);
        text = "crash loop: " + std::to_string(n) + " consecutive exits, auto-restart disabled";
      } else {
        s.fail_reason = FailReason{FailReason::Kind::unexpected_exit};
        text = "process exited unexpectedly (adopted session)";
      }
      publish(*h, std::move(s));
      engine->record_event(*h, Actor::system, "crash", truncate_detail(text));
      if (policy != RestartPolicy::never && !give_up)
        spawn_logged(ex, restart_after_delay(engine, h, id, h->generation.load(), h->restart_backoff_ms.load()),
                     "restart after delay");
    }

    // Only starting or running handles with a group id enter the snapshot; the first pass always
    // saves.
    RuntimeMap current;
    const uint64_t now = now_ms();
    for (auto& h : handles) {
      auto st = h->current_status();
      auto pgid = h->pgid();
      if ((st.status == ServiceState::starting || st.status == ServiceState::running) && pgid)
        current[h->id()] = {st.started_at_ms.value_or(now), *pgid};
    }
    if (!saved || *saved != current) {
      co_await engine->save_projects_async(false);
      saved = std::move(current);
    }
  }
}

}  // namespace zorvik
