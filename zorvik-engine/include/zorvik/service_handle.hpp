#pragma once
// ServiceHandle: the runtime record of one project's service, for the life of the project in
// the engine. Shared (shared_ptr) by the engine's project map and by every task of the
// service: output readers, port probe, exit watcher, adopted watcher, restarts.
//
// Locks: `config` before `pgid`; each held for a short copy and never across an await.
// `op_lock` is asynchronous and held across a whole start, stop or restart.
// Flags and counters are sequentially consistent atomics.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "zorvik/async_semaphore.hpp"
#include "zorvik/engine_error.hpp"
#include "zorvik/broadcast.hpp"
#include "zorvik/log_ring.hpp"
#include "zorvik/project.hpp"
#include "zorvik/service_status.hpp"
#include "zorvik/watch.hpp"

namespace zorvik {

// The project's log file: "{id}.log" in the engine's log folder. The write lock is held for
// a whole write-and-rotate step and for removal; the file is opened on the first line. Once
// removed it takes no more lines: a reader left over from the removed project must not
// write into (or rotate) the file of a new project with the same id.
struct LogFile {
  explicit LogFile(std::filesystem::path p) : path(std::move(p)) {}
  ~LogFile();  // closes the file when it is open
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  const std::filesystem::path path;
  std::mutex write_lock;
  std::mutex file_lock;
  int fd = -1;           // under file_lock; -1 while closed
  uint64_t size = 0;     // under file_lock: the file's size, read at the open, then counted
  bool removed = false;  // under file_lock; a removed file is never opened again
};

// What a handle shares with its engine.
struct EngineLinks {
  std::shared_ptr<Broadcast<ServiceEvent>> service_events;
  std::shared_ptr<Broadcast<ConfigEvent>> config_events;
  std::shared_ptr<std::atomic<uint64_t>> status_seq;  // engine-wide output line counter
  std::shared_ptr<Broadcast<LogEvent>> log_events;
  // Counts the changes a project list shows (configuration, status, membership); each is
  // counted after it is made, so a list read after the count is at least that new.
  std::shared_ptr<std::atomic<uint64_t>> views_version;
};

// Counts one change of a project list (nothing without a counter).
inline void count_view_change(const EngineLinks& links) {
  if (links.views_version) links.views_version->fetch_add(1);
}

class ServiceHandle : public std::enable_shared_from_this<ServiceHandle> {
 public:
  // A stopped handle (status {stopped, seq 0}); a LogFile "{id}.log" when log_dir is given.
  // An id that is not a safe file name gets no log file (its output stays in memory).
  static std::shared_ptr<ServiceHandle> create(const EngineLinks& links, ProjectConfig config,
                                               const std::optional<std::filesystem::path>& log_dir,
                                               uint64_t restart_backoff_ms);

  // Latest published status.
  ServiceStatus current_status() const { return status_.get(); }
  // The next value of this handle's status counter (1 for the first status).
  uint64_t next_status_seq() { return status_counter_.fetch_add(1) + 1; }
  Watch<ServiceStatus>& status_watch() { return status_; }

  ProjectConfig config() const;
  std::string id() const;
  void set_config(ProjectConfig config);

  // Runs `change` on the configuration under the config lock (the pgid lock may be taken
  // inside it); returns what `change` returns. For read-check-write steps.
  template <class F>
  bool update_config_if(F&& change) {
    bool changed;
    {
      std::lock_guard lock(config_mutex_);
      changed = change(config_);
    }
    count_view_change(links_);  // `change` may have touched the configuration either way
    return changed;
  }

  std::optional<uint32_t> pgid() const;
  void set_pgid(std::optional<uint32_t> pgid);

  const EngineLinks& links() const { return links_; }

  // Starts the service: publishes starting, spawns the command and starts its exit watcher.
  // Returns the running status, or AlreadyRunning, Starting, NotFound (removed project) or
  // SpawnFailed. The caller holds op_lock.
  boost::asio::awaitable<EngineResult<ServiceStatus>> start();

  // Stops the service's process group: the terminate signal, the kill signal after `grace`,
  // then waits for the final status. Takes op_lock for its whole run. NotRunning when no
  // process is known.
  boost::asio::awaitable<EngineResult<ServiceStatus>> stop(std::chrono::milliseconds grace);

  // Closes and deletes the project's log file; nothing without one.
  void remove_log_file();

  // Marks the handle removed. From then on nothing of this handle goes out under its id
  // (statuses, output lines, learned URLs): a new project may carry the id while the tasks
  // of this one still end.
  void mark_removed();
  // Calls send(id) under the configuration lock unless the handle is removed; false when it
  // is. Whatever a task of the service sends on an engine channel under the project's id
  // goes through here, so nothing is sent once mark_removed() has returned.
  template <class F>
  bool send_unless_removed(F&& send) {
    std::lock_guard lock(config_mutex_);
    if (removed) return false;
    send(std::as_const(config_.id));
    return true;
  }

  LogRing logs;
  const std::shared_ptr<LogFile> log_file;  // null without a log folder
  AsyncMutex op_lock;
  std::atomic<bool> stopping{false};
  std::atomic<uint64_t> generation{0};
  std::atomic<uint64_t> restart_backoff_ms{1000};
  std::atomic<uint32_t> restart_count{0};
  std::atomic<bool> url_learned{false};
  std::atomic<bool> removed{false};
  std::atomic<bool> adopted{false};

  ServiceHandle(const EngineLinks& links, ProjectConfig config, std::shared_ptr<LogFile> log_file,
                uint64_t restart_backoff_ms);

 private:
  friend void publish_status(ServiceHandle& handle, ServiceStatus status);
  EngineLinks links_;
  mutable std::mutex config_mutex_;
  ProjectConfig config_;  // under config_mutex_
  mutable std::mutex pgid_mutex_;
  std::optional<uint32_t> pgid_;  // under pgid_mutex_
  std::atomic<uint64_t> status_counter_{0};
  Watch<ServiceStatus> status_{ServiceStatus{}};
};

// Makes `status` the handle's current status, then sends it as a ServiceEvent on the
// engine's service channel (dropped when nobody listens, never sent for a removed handle).
// The status is visible to current_status() before the event goes out. The caller sets
// status.seq (next_status_seq()).
void publish_status(ServiceHandle& handle, ServiceStatus status);

// The project id rule: 1 to 64 bytes of A-Z, a-z, 0-9, "_" and "-".
bool is_valid_project_id(std::string_view id);

}  // namespace zorvik
