#pragma once
// Engine: the one record that holds the engine's state: the tool catalog, the paths of the
// engine's files, the broadcast channels through which every change is reported, the
// projects with their service handles, and the stop and restart settings.
//
// Built once by Engine::create (blocking, on the caller's thread, before any task runs) and
// then shared (shared_ptr) by the desktop app, the local API and the engine's own tasks.
// Every member is safe from any thread. Lock order: save_lock_, then services_, then order_,
// then one handle's locks at a time; no blocking lock is held across an await.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "zorvik/actor.hpp"
#include "zorvik/audit.hpp"
#include "zorvik/broadcast.hpp"
#include "zorvik/cli/dep_index.hpp"
#include "zorvik/cli/state.hpp"
#include "zorvik/engine_error.hpp"
#include "zorvik/monitor.hpp"
#include "zorvik/project.hpp"
#include "zorvik/service_handle.hpp"
#include "zorvik/service_status.hpp"

namespace zorvik {

// One entry of the project list: a definition with the status read at the same moment.
struct ProjectView {
  ProjectConfig config;
  ServiceStatus state;
};
nlohmann::ordered_json project_view_to_json(const ProjectView& v);

class Engine {
 public:
  static constexpr size_t kServiceEventCapacity = 256;
  static constexpr size_t kConfigEventCapacity = 64;
  static constexpr size_t kLogEventCapacity = 4096;
  static constexpr size_t kProjectsChangedCapacity = 64;

  // Loads the engine from its files. Never fails: an unreadable part stays empty.
  //   store_path: "projects.json"; its siblings hold the catalog files and "events.jsonl".
  //   log_dir: folder of the per-project log files; without one output stays in memory.
  // A projects.json that does not parse or decode is moved aside to "projects.json.bak";
  // one that cannot be read whole for another reason (larger than 64 MiB, a FIFO, a device,
  // a link to nothing, ...) is left untouched until a change asks for a save, which moves it
  // aside to "projects.json.bak" as it is: a file not read is never saved over. A name taken
  // by an earlier copy is never reused: the copy goes to "projects.json.bak.1", ".2", ...
  // (keep_aside); when none is free the file stays and no save replaces it.
  static std::shared_ptr<Engine> create(std::filesystem::path store_path,
                                        std::optional<std::filesystem::path> log_dir);

  // Writes projects.json from the current state (whole file, temp sibling + rename), after
  // setting aside whatever is in its place that a load could not read whole (set_aside_unread;
  // when that fails, nothing is written). Failures are silent: the previous file stays as it was. Blocking; any thread. Returns
  // once a write that read the state after the call began has ended; calls that come
  // while one writes share the next write.
  // A save that no user change asked for (user_change false) is skipped while a
  // projects.json that could not be read is being kept untouched.
  void save_projects(bool user_change = true);
  // The same save for a task: the write and any wait for one run on the engine's own save
  // thread, so the caller's worker stays free meanwhile.
  boost::asio::awaitable<void> save_projects_async(bool user_change = true);

  // ---- Project registry. Blocking for their file work (detection, save); any thread.

  // The service of a project, or NotFound.
  EngineResult<std::shared_ptr<ServiceHandle>> service(const std::string& id) const;

  // Every project with its status, in listing order; one snapshot.
  std::vector<ProjectView> list_projects() const;
  // How many projects there are.
  size_t project_count() const;
  // Grows after every change that list_projects shows; equal values, equal lists.
  uint64_t views_version() const { return links_.views_version->load(); }

  // Adds a project and returns its id (a new one when config.id is empty). Fails with
  // SpawnFailed for an id that breaks the id rule or an empty name, IdExists for a taken id.
  // Stacks are detected from the folder, whatever the caller sent.
  // These three fail with Io, and change nothing, while projects.json cannot be saved
  // (store_takes_changes); a save that fails later (a full disk) is silent, as every save.
  EngineResult<std::string> add_project(ProjectConfig config);

  // Replaces the definition of the project config.id (every field takes the value sent).
  // A running service keeps its old command until its next start.
  EngineResult<void> update_project(ProjectConfig config);

  // Takes the project out (take_service), then stops the service (result ignored), saves
  // and announces the change. NotFound for an unknown id.
  boost::asio::awaitable<EngineResult<void>> remove_project(std::string id);

  // Takes the project out of the engine: marks its handle removed (nothing of it goes out
  // under the id any more), deletes its log file and forgets its audit events, runtime hint
  // and histories while the id still names it, then frees the id. The caller finishes the
  // removal with finish_removal(): a project added under the same id meanwhile keeps what
  // it has. NotFound for an unknown id or one another removal is taking.
  EngineResult<std::shared_ptr<ServiceHandle>> take_service(const std::string& id);
  boost::asio::awaitable<void> finish_removal(std::shared_ptr<ServiceHandle> handle);

  // The newest min(n, size) output lines of a project, oldest first.
  EngineResult<std::vector<LogLine>> tail_logs(const std::string& id, size_t n) const;

  // One message on projects_changed (lost when nobody listens).
  void notify_projects_changed();

  // Project ids in listing order.
  std::vector<std::string> project_ids() const;

  // (id, name, folder on disk: project_folder) of every project, in listing order.
  std::vector<ProjectDir> project_dirs() const;

  // ---- Tool scan (cli/scan_job.cpp). Scans the installed tools and merges them into the
  // catalog; file work runs on `blocking`. One scan runs at a time: a call while one runs
  // returns at once and makes that scan run once more when it ends (several such calls
  // give one more scan). The caller keeps the engine alive until it returns.
  boost::asio::awaitable<void> scan_cli_tools(boost::asio::thread_pool& blocking);

  // ---- Services. Each runs under the service's operation lock and records an audit event
  // with the actor. start and restart return the running status of the new run; stop the
  // final status.
  boost::asio::awaitable<EngineResult<ServiceStatus>> start(std::string id, Actor actor);
  boost::asio::awaitable<EngineResult<ServiceStatus>> stop(std::string id, Actor actor);
  boost::asio::awaitable<EngineResult<ServiceStatus>> restart(std::string id, Actor actor);

  // Channels; subscribe() on them to follow changes.
  Broadcast<ServiceEvent>& service_events() { return *links_.service_events; }
  Broadcast<ConfigEvent>& config_events() { return *links_.config_events; }
  Broadcast<LogEvent>& log_events() { return *log_events_; }
  Broadcast<ProjectsChanged>& projects_changed() { return *projects_changed_; }
  const EngineLinks& links() const { return links_; }

  CliState& cli() { return *cli_; }
  const std::optional<std::filesystem::path>& store_path() const { return store_path_; }
  const std::optional<std::filesystem::path>& log_dir() const { return log_dir_; }
  const std::optional<std::filesystem::path>& events_path() const { return events_path_; }

  std::atomic<uint64_t> stop_grace_ms{4000};
  std::atomic<uint64_t> restart_backoff_ms{1000};

  // The monitor's per-project histories (samples, process lists, URL probes).
  MonitorHistories& histories() { return *histories_; }

  // A project's live view: its samples, probes, current processes (only while running) and
  // its last 50 audit events. NotFound for an unknown id.
  EngineResult<LiveDetail> live_detail(const std::string& id) const;

  // ---- Audit log. Any thread; blocking for the append to events.jsonl.

  // Records one event in the ring and in events.jsonl. Reports nothing: a file that cannot
  // be rotated, opened or written leaves the event in the ring only. A record that finds the
  // file past kEventsFileLimit appends and leaves the rotation to the engine's file thread,
  // which keeps the newer half of the lines (of at most the newest 2 × kEventsFileLimit
  // bytes); a symbolic link in the file's place is followed, by the appends and the rotation.
  void record_event(const std::string& project_id, Actor actor, const std::string& action,
                    std::optional<std::string> detail = std::nullopt);
  // The same for an event of the project whose handle is `owner`, under its id; nothing once
  // the handle is removed (its events are forgotten, and the id may name a new project).
  void record_event(const ServiceHandle& owner, Actor actor, const std::string& action,
                    std::optional<std::string> detail = std::nullopt);
  // Copies of the events in the ring, oldest first (at most kAuditRingSize).
  std::vector<AuditEvent> audit_events() const;
  // Returns once the work the file thread was given before the call (a rotation that was
  // due) has ended. Blocking; never call it on that thread.
  void settle_audit_file();

  // Runtime hints read from projects.json at construction, for adoption.
  std::map<std::string, RuntimeHint> runtime_hints() const;

  Engine();

 private:
  // Registers the projects of a store read from disk (first of an id wins).
  void register_loaded(std::vector<ProjectConfig> projects);
  // A save's turn (none: skipped while the unreadable file is kept), taken when it is asked.
  std::optional<uint64_t> ask_save(bool user_change);
  // Blocking: returns once a write that began after `ask` was taken has ended, writing
  // itself when no write is under way.
  void complete_save(uint64_t ask);
  // The write of one save: the current state into projects.json.
  void write_store();
  // What every save does before it writes: sets aside what lies in the file's place and was
  // never taken in (set_aside_unread; the file start-up refused, until it is moved). Error
  // (code "io") while it must stay there: no save writes then. Blocking; any thread.
  Result<void> make_way_for_store();
  // Checked before a change of the project list is made: a change that no save could write
  // would be shown now and lost at the next start, so it is not made. io while
  // make_way_for_store fails, with its text (the file, the names taken, what to do).
  EngineResult<void> store_takes_changes();
  // Refills each project's ring from its log file.
  void reload_log_tails();
  // Seams of start-up filled by their own subsystems.
  void load_audit_events();
  // Drops a removed project's events from the ring (events.jsonl keeps them).
  void forget_audit_events(const std::string& project_id);
  // Forgets what the engine holds under a project's id: runtime hint, histories, events.
  void forget_project(const ServiceHandle& handle);
  // record_event for an owner (or none); the owner's removed flag is read under the ring's lock.
  void append_event(const ServiceHandle* owner, AuditEvent event);
  // Halves what events.jsonl held before offset `appended` when it is past kEventsFileLimit,
  // keeping everything from there on; on the file thread.
  void rotate_events_file(uint64_t appended);
  void readopt_services();
  // One scan, from the login PATH to the catalog merge.
  boost::asio::awaitable<void> scan_job(boost::asio::thread_pool& blocking);

  std::unique_ptr<MonitorHistories> histories_ = std::make_unique<MonitorHistories>();
  std::unique_ptr<CliState> cli_;
  std::optional<std::filesystem::path> store_path_;
  std::optional<std::filesystem::path> log_dir_;
  std::optional<std::filesystem::path> events_path_;
  // False while projects.json exists but could not be read: saves wait for a change.
  std::atomic<bool> store_writable_{true};
  // True while the projects.json that start-up refused is still in place (it could not be
  // moved aside): a save must move it first.
  std::atomic<bool> store_refused_{false};
  // Held by make_way_for_store alone: one caller at a time moves the file aside.
  std::mutex store_aside_lock_;

  EngineLinks links_;
  std::shared_ptr<Broadcast<LogEvent>> log_events_;
  std::shared_ptr<Broadcast<ProjectsChanged>> projects_changed_;

  mutable std::mutex services_mutex_;
  std::unordered_map<std::string, std::shared_ptr<ServiceHandle>> services_;  // under services_mutex_
  mutable std::mutex order_mutex_;
  std::vector<std::string> order_;  // under order_mutex_
  // Saves that follow each other closely share one write: a save asked for while another
  // writes waits for it, then one write covers every save asked for meanwhile.
  std::mutex save_lock_;
  std::condition_variable save_done_;
  uint64_t saves_asked_ = 0;   // under save_lock_
  uint64_t saves_written_ = 0;  // under save_lock_: asks covered by a finished write
  bool save_writing_ = false;   // under save_lock_
  mutable std::mutex hints_mutex_;
  std::map<std::string, RuntimeHint> runtime_hints_;  // under hints_mutex_
  // Never held together: the ring lock is released before the file lock is taken.
  mutable std::mutex events_mutex_;
  std::deque<AuditEvent> events_;  // under events_mutex_, oldest first
  std::mutex events_file_lock_;    // serialises appends to and rotations of events.jsonl
  std::atomic<bool> events_rotation_due_{false};  // a rotation is posted and has not begun
  // The engine's file thread (save_projects_async, rotations of events.jsonl); last, so it
  // ends before anything its work reads.
  boost::asio::thread_pool save_thread_{1};
};

// Milliseconds since the Unix epoch (0 before it).
uint64_t now_ms();

// 16 lower-case hex digits from 8 random bytes (a clock-derived number when /dev/urandom
// cannot be read).
std::string new_project_id();

}  // namespace zorvik
