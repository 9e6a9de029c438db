/*
 * Runs the engine's monitor loop: on each tick it samples the CPU and memory of every running
 * service's process tree into bounded per-project histories, every third tick it probes each
 * running service's URL over HTTP on a blocking thread pool, and between ticks it turns service
 * status changes and learned URLs into audit events. The histories are shared with
 * Engine::live_detail and MonitorHistories::forget, each map under its own mutex. A project marked
 * removed is skipped under those locks, so nothing is written back after forget. The file also
 * converts the records to ordered JSON for callers.
 */
#include "zorvik/monitor.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <queue>
#include <unordered_set>

#include "zorvik/engine.hpp"
#include "zorvik/http_client.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/audit.hpp"
#include "zorvik/service_output.hpp"

namespace zorvik {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

namespace {

// Sampling period; probes run on every third tick, so every 9 seconds.
constexpr auto kTick = 3s;
constexpr auto kProbeTimeout = 3s;

template <class T>
void push_bounded(std::deque<T>& q, T value, size_t cap) {
  // Keeps only the newest cap entries by dropping the oldest before appending.
  if (q.size() >= cap) q.pop_front();
  q.push_back(std::move(value));
}

// Only http and https are probed (also on redirects: the client refuses other schemes).
bool probe_scheme_allowed(const std::string& url) {
  auto lower = url.substr(0, 8);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

ProbeResult probe_url(const HttpClient& client, const std::string& url) {
  auto start = std::chrono::steady_clock::now();
  ProbeResult r;
  // Only the status matters, so no body is kept; a URL with another scheme fails here without any
  // network access.
  Result<HttpResponse> response = probe_scheme_allowed(url)
                                      ? client.get(url, HttpRequestOptions{.body_limit = 0, .keep_body = false})
                                      : Result<HttpResponse>(Error{"http", "unsupported URL scheme", std::nullopt});
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // Latency is clamped so that it fits in 32 bits.
  r.latency_ms = static_cast<uint32_t>(std::min<long long>(ms, UINT32_MAX));
  r.ts_ms = now_ms();
  if (response) {
    r.status = static_cast<uint16_t>(response->status);
    // Any status below 400 counts as up, including a 3xx that reaches the caller.
    r.ok = response->status < 400;
  } else {
    // A failed request leaves the status unset and records the error detail instead.
    r.error = truncate_detail(response.error().detail);
  }
  return r;
}

// One running service to sample or probe.
struct Target {
  std::string id;
  std::shared_ptr<ServiceHandle> handle;
  uint32_t pgid = 0;
  std::string url;
};

// Targets are gathered first without history locks; only services that are running and have a
// process group are sampled.
void sample_services(Engine& engine, MonitorHistories& h) {
  std::vector<Target> running;
  for (const auto& id : engine.project_ids()) {
    auto handle = engine.service(id);
    if (!handle) continue;
    auto pgid = (*handle)->pgid();
    if ((*handle)->current_status().status == ServiceState::running && pgid)
      running.push_back(Target{id, *handle, *pgid, {}});
  }
  // When nothing runs, the sampler is not refreshed at all.
  if (running.empty()) return;
  std::lock_guard sampler_lock(h.sampler_mutex);
  // Only the services' trees are read again; the rest of the machine is read once per process.
  h.sampler.refresh(&h.sampled);
  h.sampled.clear();
  // Locks are taken in the order sampler, metrics, processes; forget and live_detail take at most
  // one of these at a time.
  std::lock_guard metrics_lock(h.metrics_mutex);
  std::lock_guard processes_lock(h.processes_mutex);
  const uint64_t now = now_ms();
  for (const auto& target : running) {
    // A project removed since it was listed has had its histories forgotten (under these
    // locks, after it was marked): nothing goes back under its id.
    if (target.handle->removed) continue;
    const std::string& id = target.id;
    auto sample = sample_tree(h.sampler, static_cast<pid_t>(target.pgid), now);
    if (!sample) {
      // The group leader is gone: its process rows are dropped, but its metric history is kept.
      h.processes.erase(id);
      continue;
    }
    h.sampled.insert(sample->members.begin(), sample->members.end());
    push_bounded(h.metrics[id], sample->totals, kMetricHistory);
    h.processes[id] = std::move(sample->rows);
  }
}

// The loop awaits this coroutine, so with N targets, up to N probe timeouts pass before any event
// is drained or another sample is taken.
asio::awaitable<void> probe_services(Engine& engine, MonitorHistories& h, const HttpClient& client,
                                     asio::thread_pool& blocking) {
  std::vector<Target> targets;
  for (const auto& id : engine.project_ids()) {
    auto handle = engine.service(id);
    if (!handle || (*handle)->current_status().status != ServiceState::running) continue;
    if (auto url = (*handle)->config().url) targets.push_back(Target{id, *handle, 0, *url});
  }
  for (const auto& target : targets) {
    // A named callable: g++ 12 destroys a temporary built inside a co_await expression twice.
    const std::string& url = target.url;
    auto probe = [&client, &url] { return probe_url(client, url); };
    // The lambda refers to target.url, which stays alive in targets across the suspension.
    ProbeResult r = co_await run_blocking(blocking, std::move(probe));
    // The lock is taken only after the await, so no mutex is held while the probe runs.
    std::lock_guard lock(h.probes_mutex);
    if (target.handle->removed) continue;  // removed during the probe: see sample_services
    push_bounded(h.probes[target.id], std::move(r), kProbeHistory);
  }
}

}  // namespace

ordered_json metric_point_to_json(const MetricPoint& p) {
  ordered_json j = ordered_json::object();
  j["ts_ms"] = p.ts_ms;
  j["cpu_percent"] = p.cpu_percent;
  j["mem_bytes"] = p.mem_bytes;
  return j;
}

ordered_json process_info_to_json(const ProcessInfo& p) {
  ordered_json j = ordered_json::object();
  j["pid"] = p.pid;
  j["name"] = p.name;
  j["cpu_percent"] = p.cpu_percent;
  j["mem_bytes"] = p.mem_bytes;
  j["depth"] = p.depth;
  return j;
}

ordered_json probe_result_to_json(const ProbeResult& p) {
  ordered_json j = ordered_json::object();
  j["ts_ms"] = p.ts_ms;
  j["ok"] = p.ok;
  // Missing values become JSON null, so every key is always present.
  j["status"] = p.status ? ordered_json(*p.status) : ordered_json(nullptr);
  j["latency_ms"] = p.latency_ms;
  j["error"] = p.error ? ordered_json(*p.error) : ordered_json(nullptr);
  return j;
}

ordered_json live_detail_to_json(const LiveDetail& d) {
  ordered_json j = ordered_json::object();
  // Builds a JSON array by converting each item with the given function.
  auto list = [](const auto& items, auto to_json) {
    ordered_json a = ordered_json::array();
    for (const auto& i : items) a.push_back(to_json(i));
    return a;
  };
  j["metrics"] = list(d.metrics, metric_point_to_json);
  j["processes"] = list(d.processes, process_info_to_json);
  j["probes"] = list(d.probes, probe_result_to_json);
  j["events"] = list(d.events, [](const ordered_json& e) { return e; });
  return j;
}

// Each history is copied under its own lock, so the metrics, probes and processes returned may
// come from different ticks.
EngineResult<LiveDetail> Engine::live_detail(const std::string& id) const {
  auto handle = service(id);
  if (!handle) return std::move(handle).error();
  const bool running = (*handle)->current_status().status == ServiceState::running;
  LiveDetail d;
  auto& h = *histories_;
  {
    std::lock_guard lock(h.metrics_mutex);
    if (auto it = h.metrics.find(id); it != h.metrics.end()) d.metrics.assign(it->second.begin(), it->second.end());
  }
  {
    std::lock_guard lock(h.probes_mutex);
    if (auto it = h.probes.find(id); it != h.probes.end()) d.probes.assign(it->second.begin(), it->second.end());
  }
  // Process rows are shown only while the service runs; a stopped service keeps its metrics and
  // probes but shows no stale rows.
  if (running) {
    std::lock_guard lock(h.processes_mutex);
    if (auto it = h.processes.find(id); it != h.processes.end()) d.processes = it->second;
  }
  std::vector<ordered_json> events;
  // Scans every audit event and keeps those of this project; then only the last kLiveEvents of
  // them remain.
  for (const auto& e : audit_events())
    if (e.project_id == id) events.push_back(audit_event_to_json(e));
  if (events.size() > kLiveEvents) events.erase(events.begin(), events.end() - kLiveEvents);
  d.events = std::move(events);
  return d;
}

// Each map is cleared under its own lock; sample_services and probe_services check the removed
// flag under these locks, so nothing reappears afterwards.
void MonitorHistories::forget(const std::string& id) {
  {
    std::lock_guard lock(metrics_mutex);
    metrics.erase(id);
  }
  {
    std::lock_guard lock(processes_mutex);
    processes.erase(id);
  }
  std::lock_guard lock(probes_mutex);
  probes.erase(id);
}

// Walks the process tree breadth-first from the leader, giving each row its depth below the
// leader. The visited set keeps a pid that is listed twice from being counted twice, and children
// absent from the table are skipped. Rows stop at kProcessRows, but the totals and member list
// include every process reached.
std::optional<TreeSample> sample_tree(const ProcessTable& table, pid_t leader, uint64_t now) {
  const auto& procs = table.processes();
  if (!procs.contains(leader)) return std::nullopt;
  const auto& children = table.children();
  TreeSample out;
  out.totals.ts_ms = now;
  std::queue<std::pair<pid_t, uint32_t>> queue;
  std::unordered_set<pid_t> visited;
  queue.emplace(leader, 0);
  while (!queue.empty()) {
    auto [pid, depth] = queue.front();
    queue.pop();
    if (!visited.insert(pid).second) continue;
    auto it = procs.find(pid);
    if (it == procs.end()) continue;
    out.members.push_back(pid);
    const auto& p = it->second;
    if (out.rows.size() < kProcessRows)
      out.rows.push_back(ProcessInfo{static_cast<uint32_t>(pid), p.name, p.cpu_percent, p.mem_bytes, depth});
    out.totals.cpu_percent += p.cpu_percent;
    out.totals.mem_bytes += p.mem_bytes;
    if (auto c = children.find(pid); c != children.end())
      for (pid_t child : c->second) queue.emplace(child, depth + 1);
  }
  return out;
}

namespace {

// Turns one status change into an "exit" or "crash" audit event (nothing for an unchanged
// status, a stop the engine asked for or an adopted service).
void record_status_change(Engine& engine, std::map<std::string, ServiceState>& last_states, const ServiceEvent& e) {
  // The first status seen for a project is stored and still goes on to the event checks; after
  // that, only a changed status does.
  auto [it, inserted] = last_states.try_emplace(e.project_id, e.state.status);
  if (!inserted) {
    if (it->second == e.state.status) return;
    it->second = e.state.status;
  }
  auto handle = engine.service(e.project_id);
  // A stop the engine asked for, or an adopted service, produces no event.
  if (!handle || (*handle)->stopping || (*handle)->adopted) return;
  if (e.state.status == ServiceState::stopped) {
    engine.record_event(**handle, Actor::system, "exit",
                        e.state.exit_code ? std::optional("exit " + std::to_string(*e.state.exit_code)) : std::nullopt);
  } else if (e.state.status == ServiceState::error &&
             !(e.state.fail_reason && e.state.fail_reason->kind == FailReason::Kind::spawn_failed)) {
    engine.record_event(**handle, Actor::system, "crash",
                        e.state.message ? std::optional(truncate_detail(*e.state.message)) : std::nullopt);
  }
}

void record_learned_url(Engine& engine, const ConfigEvent& e) {
  std::optional<std::string> detail;
  if (e.url) {
    auto colon = e.url->rfind(':');
    detail = ":" + (colon == std::string::npos ? *e.url : e.url->substr(colon + 1));
  }
  // If the project no longer has a service handle, the event is recorded by id alone.
  if (auto handle = engine.service(e.project_id)) engine.record_event(**handle, Actor::system, "learn_url", detail);
  else engine.record_event(e.project_id, Actor::system, "learn_url", detail);
}

// Hands every message waiting on `rx` to `handle`; a lag report is skipped. False once the
// channel has closed.
template <class T, class Handle>
bool drain(typename Broadcast<T>::Receiver& rx, Handle handle) {
  for (;;) {
    auto r = rx.try_recv();
    switch (r.kind) {
      case Received<T>::Kind::value: handle(*r.value); break;
      // Messages lost to lag are not recovered; draining simply continues.
      case Received<T>::Kind::lagged: break;
      case Received<T>::Kind::closed: return false;
      case Received<T>::Kind::empty: return true;
    }
  }
}

}  // namespace

asio::awaitable<void> run_monitor(std::shared_ptr<Engine> engine, asio::thread_pool& blocking) {
  using namespace asio::experimental::awaitable_operators;
  // Both channels are subscribed before the loop starts, so changes made while it starts up are
  // still seen.
  auto services = engine->service_events().subscribe();
  auto urls = engine->config_events().subscribe();
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  auto next_tick = std::chrono::steady_clock::now();
  uint64_t ticks = 0;
  std::map<std::string, ServiceState> last_states;
  std::optional<HttpClient> client;
  // If the client cannot be built, probing stays off for the whole run.
  if (auto built = HttpClientBuilder().timeout(kProbeTimeout).no_proxy().build()) client = std::move(*built);
  MonitorHistories& h = engine->histories();

  for (;;) {
    // One wait for whichever comes first; the wait takes no message, so after it every
    // channel is drained and nothing that came in at the same moment is lost.
    timer.expires_at(next_tick);
    co_await on_own_strand(timer.async_wait(asio::as_tuple(asio::use_awaitable)) || services.ready() || urls.ready());
    const bool services_open = drain<ServiceEvent>(services, [&](const ServiceEvent& e) {
      record_status_change(*engine, last_states, e);
    });
    const bool urls_open = drain<ConfigEvent>(urls, [&](const ConfigEvent& e) { record_learned_url(*engine, e); });
    // If either channel closes, the monitor ends.
    if (!services_open || !urls_open) co_return;
    // A wake-up caused by a message before the tick is due drains the channels only, without
    // sampling.
    if (std::chrono::steady_clock::now() >= next_tick) {
      next_tick += kTick;  // missed ticks fire at once until the schedule is caught up
      ++ticks;
      sample_services(*engine, h);
      // Because the tick counter starts at zero, the first probe runs on the third tick.
      if (ticks % 3 == 0 && client) co_await probe_services(*engine, h, *client, blocking);
    }
  }
}

}  // namespace zorvik
