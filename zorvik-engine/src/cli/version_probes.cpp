#include "cli/version_probes.hpp"

#include <map>
#include <mutex>

#include "zorvik/async_semaphore.hpp"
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
  bool skip = false;  // while queued: give up the turn instead of probing
  std::optional<std::string> version;
};

}  // namespace

struct VersionProbes::Shared {
  Shared(asio::any_io_executor ex, std::string path, size_t in_flight)
      : executor(std::move(ex)), login_path(std::move(path)), slots(in_flight) {}
  const asio::any_io_executor executor;
  const std::string login_path;
  AsyncSemaphore slots;
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Probe>> probes;  // under mutex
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

asio::awaitable<void> run_probe(std::shared_ptr<Shared> s, std::string path, std::shared_ptr<Probe> p) {
  AsyncSemaphore::Permit permit;
  try {
    permit = co_await s->slots.acquire();
  } catch (const std::exception&) {
    // Cancelled while waiting for a turn: nothing ran.
  }
  bool run = false;
  if (permit.held()) {
    std::lock_guard lock(s->mutex);
    run = !p->skip;
    if (run) p->state = Probe::State::running;
  }
  if (!run) {
    finish(*s, *p, Probe::State::skipped, std::nullopt);
    co_return;
  }
  std::optional<std::string> version;
  try {
    version = co_await probe_version(std::move(path), s->login_path, kVersionProbeLimit);
  } catch (const std::exception&) {
    // No version; the scan goes on.
  }
  permit.reset();
  finish(*s, *p, Probe::State::done, std::move(version));
}

// The probe of `path`, queued now unless one is queued, running or done. The task is
// started outside the lock: it may begin at once on this thread.
std::shared_ptr<Probe> queue(const std::shared_ptr<Shared>& s, const std::string& path) {
  std::shared_ptr<Probe> fresh;
  {
    std::lock_guard lock(s->mutex);
    auto& slot = s->probes[path];
    if (slot && slot->state != Probe::State::skipped) {
      slot->skip = false;
      return slot;
    }
    slot = fresh = std::make_shared<Probe>(s->executor);
  }
  spawn_logged(s->executor, run_probe(s, path, fresh), "version probe");
  return fresh;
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
