/*
 * Holds the state of one service that the supervisor and output readers share. The project config
 * and the process-group id each sit behind their own mutex. publish_status stores a status, counts
 * a view change and, unless the project was removed, sends the status as a service event.
 */
#include "zorvik/service_handle.hpp"

namespace zorvik {

bool is_valid_project_id(std::string_view id) {
  // The limit is 1 to 64 characters from [A-Za-z0-9_-], so id + ".log" is a single file name
  // inside log_dir.
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

ServiceHandle::ServiceHandle(const EngineLinks& links, ProjectConfig config, std::shared_ptr<LogFile> file,
                             uint64_t backoff_ms)
    : log_file(std::move(file)), restart_backoff_ms(backoff_ms), links_(links), config_(std::move(config)) {}

std::shared_ptr<ServiceHandle> ServiceHandle::create(const EngineLinks& links, ProjectConfig config,
                                                     const std::optional<std::filesystem::path>& log_dir,
                                                     uint64_t restart_backoff_ms) {
  std::shared_ptr<LogFile> file;
  // An id read from disk is not checked by the reader; one that could leave the log folder
  // keeps its output in memory only.
  if (log_dir && is_valid_project_id(config.id)) file = std::make_shared<LogFile>(*log_dir / (config.id + ".log"));
  // Without a log folder or a valid id, log_file stays null.
  return std::make_shared<ServiceHandle>(links, std::move(config), std::move(file), restart_backoff_ms);
}

ProjectConfig ServiceHandle::config() const {
  std::lock_guard lock(config_mutex_);
  // A copy is returned, so the caller uses it after the lock is released.
  return config_;
}

std::string ServiceHandle::id() const {
  std::lock_guard lock(config_mutex_);
  return config_.id;
}

void ServiceHandle::set_config(ProjectConfig config) {
  {
    std::lock_guard lock(config_mutex_);
    config_ = std::move(config);
  }
  // The view change is counted after the config lock is released.
  count_view_change(links_);
}

std::optional<uint32_t> ServiceHandle::pgid() const {
  std::lock_guard lock(pgid_mutex_);
  return pgid_;
}

void ServiceHandle::set_pgid(std::optional<uint32_t> pgid) {
  std::lock_guard lock(pgid_mutex_);
  pgid_ = pgid;
}

void ServiceHandle::mark_removed() {
  std::lock_guard lock(config_mutex_);
  removed = true;
}

void publish_status(ServiceHandle& handle, ServiceStatus status) {
  handle.status_.set(status);
  count_view_change(handle.links_);
  // Without an event channel, only the status cell and the view count change.
  if (!handle.links_.service_events) return;
  handle.send_unless_removed([&](const std::string& id) {
    handle.links_.service_events->send(ServiceEvent{id, std::move(status)});
  });
}

}  // namespace zorvik
