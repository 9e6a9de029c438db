#include "cli/version_probes.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <tuple>

#include "zorvik/cli/probe.hpp"
#include "zorvik/notify.hpp"
#include "zorvik/runtime.hpp"

namespace zorvik {
namespace asio = boost::asio;

namespace {

struct Probe {
  explicit Probe(asio::any_io_executor ex) : done(std::move(ex)) {}
  enum class State { queued, running, done, skipped };
  Notify done;  // raised once the state is done or skipped
  // Under Shared::mutex.
  State state = State::queued;
  bool skip = false;  // while queued: leave it out when its turn comes
  std::optional<std::string> version;
};

}  // namespace

// The probes run on at most `in_flight` workers, each taking the next queued probe until
// none is left. No worker holds anything another waits for, so a scan torn down with the
// run time (its frames destroyed) wakes nobody.
struct VersionProbes::Shared {
  Shared(asio::any_io_executor ex, std::string path, size_t n)
      : executor(std::move(ex)), login_path(std::move(path)), in_flight(n == 0 ? 1 : n) {}
  const asio::any_io_executor executor;
  const std::string login_path;
  const size_t in_flight;
  std::mutex mutex;
  // Under mutex.
  std::map<std::string, std::shared_ptr<Probe>> probes;
  std::deque<std::pair<std::string, std::shared_ptr<Probe>>> queue;
  size_t workers = 0;
};

namespace {

using Shared = VersionProbes::Shared;

void finish(Shared& s, Probe& p, Probe::State state, std::optional<std::string> version) {
  {
    std::lock_guard lock(s.mutex);
    p.state = state;
    p.version = std::move(version);
  }
  p.done.notify();
}

asio::awaitable<void> probe_worker(std::shared_ptr<Shared> s) {
  for (;;) {
    std::string path;
    std::shared_ptr<Probe> p;
    bool run = false;
    {
      std::lock_guard lock(s->mutex);
      if (s->queue.empty()) {
        --s->workers;
        co_return;
      }
      std::tie(path, p) = std::move(s->queue.front());
      s->queue.pop_front();
      run = !p->skip;
      if (run) p->state = Probe::State::running;
    }
    if (!run) {
      finish(*s, *p, Probe::State::skipped, std::nullopt);
      continue;
    }
    std::optional<std::string> version;
    try {
      version = co_await probe_version(std::move(path), s->login_path, kVersionProbeLimit);
    } catch (const std::exception&) {
      // No version; the scan goes on.
    }
    finish(*s, *p, Probe::State::done, std::move(version));
  }
}

// The probe of `path`, queued now unless one is queued, running or done. A worker is
// started outside the lock: it may begin at once on this thread.
std::shared_ptr<Probe> queue(const std::shared_ptr<Shared>& s, const std::string& path) {
  std::shared_ptr<Probe> probe;
  bool new_worker = false;
  {
    std::lock_guard lock(s->mutex);
    auto& slot = s->probes[path];
    if (slot && slot->state != Probe::State::skipped) {
      slot->skip = false;
      return slot;
    }
    slot = probe = std::make_shared<Probe>(s->executor);
    s->queue.emplace_back(path, probe);
    new_worker = s->workers < s->in_flight;
    if (new_worker) ++s->workers;
  }
  if (new_worker) spawn_logged(s->executor, probe_worker(s), "version probes");
  return probe;
}

}  // namespace

VersionProbes::VersionProbes(asio::any_io_executor ex, std::string login_path, size_t in_flight)
    : shared_(std::make_shared<Shared>(std::move(ex), std::move(login_path), in_flight)) {}

VersionProbes::~VersionProbes() {
  std::lock_guard lock(shared_->mutex);
  for (auto& [path, probe] : shared_->probes) probe->skip = true;
}

void VersionProbes::start(const std::string& path) { queue(shared_, path); }

void VersionProbes::keep_only(const std::set<std::string>& wanted) {
  std::lock_guard lock(shared_->mutex);
  for (auto& [path, probe] : shared_->probes)
    if (!wanted.contains(path)) probe->skip = true;
}

asio::awaitable<std::optional<std::string>> VersionProbes::version(std::string path) {
  std::shared_ptr<Probe> probe = queue(shared_, path);
  for (;;) {
    {
      std::lock_guard lock(shared_->mutex);
      if (probe->state == Probe::State::done || probe->state == Probe::State::skipped) co_return probe->version;
    }
    if (!co_await probe->done.wait()) co_return std::nullopt;
  }
}

}  // namespace zorvik
