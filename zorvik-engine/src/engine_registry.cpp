// The project registry: lookup, listing, add, update, removal and output tails.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "zorvik/engine.hpp"
#include "zorvik/project_detect.hpp"
#include "zorvik/project_folder.hpp"
#include "zorvik/text.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace {

// Shared by add_project and update_project, which both reject a name that trim_space leaves empty.
constexpr const char* kEmptyName = "project name must not be empty";

// True when the name holds nothing but (Unicode) white space.
bool blank_name(const std::string& name) { return trim_space(name).empty(); }

}  // namespace

nlohmann::ordered_json project_view_to_json(const ProjectView& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["config"] = project_to_json(v.config);
  j["state"] = status_to_json(v.state);
  return j;
}

// Makes a 16-character lowercase hex id from 8 bytes of /dev/urandom, or from the wall clock in
// nanoseconds when fewer than 8 bytes could be read.
std::string new_project_id() {
  unsigned char bytes[8];
  bool ok = false;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    size_t got = 0;
    while (got < sizeof bytes) {
      ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
      // EINTR is retried; end of file or any other error stops the loop with ok left false.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ok = got == sizeof bytes;
    ::close(fd);
  }
  if (!ok) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // XOR with 1 flips the lowest bit, and a negative clock gives 1. bytes[0] receives the lowest
    // byte of v.
    uint64_t v = ns < 0 ? 1 : (static_cast<uint64_t>(ns) ^ 1);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
  }
  static const char* hex = "0123456789abcdef";
  std::string id;
  id.reserve(16);
  // Each byte becomes two digits, high half first: 0x3c gives "3c".
  for (unsigned char b : bytes) {
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  return id;
}

// Lists projects in order_'s order, skipping any id not in services_. services_mutex_ is taken
// before order_mutex_, the same order register_loaded and write_store use.
std::vector<ProjectView> Engine::list_projects() const {
  std::lock_guard services_lock(services_mutex_);
  std::lock_guard order_lock(order_mutex_);
  std::vector<ProjectView> out;
  out.reserve(std::max<size_t>(4, order_.size()));
  for (const auto& id : order_) {
    auto it = services_.find(id);
    if (it == services_.end()) continue;
    out.push_back(ProjectView{it->second->config(), it->second->current_status()});
  }
  return out;
}

size_t Engine::project_count() const {
  std::lock_guard order_lock(order_mutex_);
  return order_.size();
}

EngineResult<std::string> Engine::add_project(ProjectConfig config) {
  // An empty id is replaced by a random one; a given id must pass is_valid_project_id.
  if (config.id.empty()) config.id = new_project_id();
  if (!is_valid_project_id(config.id))
    return EngineError::spawn_failed(
        "project id may only contain letters, digits, underscore or hyphen (max 64 chars): " + config.id);
  if (blank_name(config.name)) return EngineError::spawn_failed(kEmptyName);
  // When the store cannot be saved, the add is refused before anything has changed.
  if (auto way = store_takes_changes(); !way) return std::move(way).error();
  config.stacks = detect_stacks(project_folder(config.path));
  std::string id = config.id;
  auto handle = ServiceHandle::create(links_, std::move(config), log_dir_, restart_backoff_ms.load());
  {
    std::lock_guard lock(services_mutex_);
    // The duplicate check happens under the lock, so of two adds with the same id only one is
    // stored; the other's handle is dropped.
    if (services_.contains(id)) return EngineError::id_exists(id);
    services_.emplace(id, std::move(handle));
  }
  {
    std::lock_guard lock(order_mutex_);
    order_.push_back(id);
  }
  count_view_change(links_);
  // The save runs before listeners are told.
  save_projects();
  notify_projects_changed();
  return id;
}

EngineResult<void> Engine::update_project(ProjectConfig config) {
  if (blank_name(config.name)) return EngineError::spawn_failed(kEmptyName);
  auto handle = service(config.id);
  if (!handle) return std::move(handle).error();
  // The id must exist and the store must accept changes before the config is replaced.
  if (auto way = store_takes_changes(); !way) return std::move(way).error();
  config.stacks = detect_stacks(project_folder(config.path));
  (*handle)->set_config(std::move(config));
  save_projects();
  notify_projects_changed();
  return {};
}

EngineResult<std::shared_ptr<ServiceHandle>> Engine::take_service(const std::string& id) {
  std::shared_ptr<ServiceHandle> handle;
  {
    std::lock_guard lock(services_mutex_);
    auto it = services_.find(id);
    // A handle already marked is being taken by another removal.
    if (it == services_.end() || it->second->removed) return EngineError::not_found(id);
    handle = it->second;
    handle->mark_removed();
  }
  // While the id is still held, it names this project only: its log file, its events and
  // its histories go now. Once the id is free, a new project may take it and fill them
  // under the same name while this one's stop still runs.
  handle->remove_log_file();
  forget_project(*handle);
  {
    std::lock_guard lock(services_mutex_);
    services_.erase(id);  // still this handle: nobody else takes a marked one
  }
  {
    std::lock_guard lock(order_mutex_);
    std::erase(order_, id);
  }
  count_view_change(links_);
  return handle;
}

// Drops the runtime hint, the histories and the audit events kept under the handle's id.
void Engine::forget_project(const ServiceHandle& handle) {
  const std::string id = handle.id();
  {
    std::lock_guard lock(hints_mutex_);
    runtime_hints_.erase(id);
  }
  histories_->forget(id);
  forget_audit_events(id);
}

// Waits for the stop with the stop_grace_ms grace and ignores its result, then saves and tells
// listeners.
boost::asio::awaitable<void> Engine::finish_removal(std::shared_ptr<ServiceHandle> handle) {
  // Whatever the stop says (stopped, not running, timed out), the project goes.
  (void)co_await handle->stop(std::chrono::milliseconds(stop_grace_ms.load()));
  save_projects();
  notify_projects_changed();
}

boost::asio::awaitable<EngineResult<void>> Engine::remove_project(std::string id) {
  if (auto found = service(id); !found) co_return std::move(found).error();
  // Both checks come before take_service, so a refused removal leaves the project in place.
  if (auto way = store_takes_changes(); !way) co_return std::move(way).error();
  auto handle = take_service(id);
  if (!handle) co_return std::move(handle).error();
  co_await finish_removal(std::move(*handle));
  co_return EngineResult<void>{};
}

// Returns the last n lines from the project's logs, or not_found for an unknown id.
EngineResult<std::vector<LogLine>> Engine::tail_logs(const std::string& id, size_t n) const {
  auto handle = service(id);
  if (!handle) return std::move(handle).error();
  return (*handle)->logs.tail(n);
}

void Engine::notify_projects_changed() { projects_changed_->send(ProjectsChanged{}); }

}  // namespace zorvik
