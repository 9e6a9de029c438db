#include "zorvik/engine.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "zorvik/atomic_file.hpp"
#include "zorvik/log_record.hpp"
#include "zorvik/project_detect.hpp"
#include "zorvik/project_folder.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/service_output.hpp"
#include "zorvik/data_file.hpp"
#include "zorvik/text.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace fs = std::filesystem;

uint64_t now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

namespace {

// projects.json of any real use is far below this; a larger file is not read, and the first
// save keeps it aside.
constexpr size_t kStoreFileLimit = 64 * 1024 * 1024;

fs::path with_extension(const fs::path& p, const char* ext) {
  fs::path out = p;
  out.replace_extension(ext);
  return out;
}

}  // namespace

Engine::Engine() {
  links_.service_events = std::make_shared<Broadcast<ServiceEvent>>(kServiceEventCapacity);
  links_.config_events = std::make_shared<Broadcast<ConfigEvent>>(kConfigEventCapacity);
  links_.status_seq = std::make_shared<std::atomic<uint64_t>>(0);
  links_.views_version = std::make_shared<std::atomic<uint64_t>>(0);
  log_events_ = std::make_shared<Broadcast<LogEvent>>(kLogEventCapacity);
  links_.log_events = log_events_;
  projects_changed_ = std::make_shared<Broadcast<ProjectsChanged>>(kProjectsChangedCapacity);
}

std::shared_ptr<Engine> Engine::create(fs::path store_path, std::optional<fs::path> log_dir) {
  auto engine = std::make_shared<Engine>();
  Engine& e = *engine;
  e.store_path_ = store_path;

  if (log_dir) {
    std::error_code ec;
    fs::create_directories(*log_dir, ec);
    if (!ec && !fs::is_directory(*log_dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
      std::fprintf(stderr, "log dir creation failed (falling back to in-memory logs): %s\n", ec.message().c_str());
    } else {
      e.log_dir_ = *log_dir;
    }
  }
  e.events_path_ = store_path.parent_path() / "events.jsonl";
  e.cli_ = CliState::load(store_path.parent_path() / "cli-cache.json", store_path.parent_path() / "cli-user.json");
  e.load_audit_events();

  auto file = read_data_file(store_path, kStoreFileLimit);
  switch (file.outcome) {
    case FileRead::missing:
      return engine;
    case FileRead::unreadable:
      // Keep the user's file as it is; the first change the user makes sets it aside whole
      // (write_store) before writing a new one.
      e.store_writable_ = false;
      return engine;
    case FileRead::ok:
      break;
  }
  const std::string& text = file.bytes;
  std::optional<PersistedStore> store;
  if (is_valid_utf8(text)) {
    if (auto parsed = parse_store(text)) store = std::move(*parsed);
  }
  if (!store) {
    // Kept beside the store, never over an earlier copy. When it cannot be moved it stays
    // where it is, and no save replaces it until it can be (write_store).
    if (!keep_aside(store_path, with_extension(store_path, "json.bak"))) {
      e.store_refused_ = true;
      e.store_writable_ = false;
    }
    return engine;
  }

  e.register_loaded(std::move(store->projects));
  e.reload_log_tails();
  {
    std::lock_guard lock(e.hints_mutex_);
    e.runtime_hints_ = std::move(store->runtime);
  }
  e.readopt_services();
  e.save_projects(false);
  return engine;
}

void Engine::register_loaded(std::vector<ProjectConfig> projects) {
  std::lock_guard services_lock(services_mutex_);
  std::lock_guard order_lock(order_mutex_);
  for (auto& config : projects) {
    if (services_.contains(config.id)) continue;  // the first entry of an id wins
    config.stacks = detect_stacks(project_folder(config.path));
    std::string id = config.id;
    services_.emplace(id, ServiceHandle::create(links_, std::move(config), log_dir_, restart_backoff_ms.load()));
    order_.push_back(std::move(id));
  }
  count_view_change(links_);
}

void Engine::reload_log_tails() {
  std::lock_guard services_lock(services_mutex_);
  for (auto& [id, handle] : services_) {
    if (!handle->log_file) continue;
    std::lock_guard write_lock(handle->log_file->write_lock);
    // Rotation keeps a log near kLogFileLimit; one far beyond it is not read.
    auto file = read_data_file(handle->log_file->path, 16 * kLogFileLimit);
    if (file.outcome != FileRead::ok) continue;
    for (std::string_view line : split_lines(file.bytes)) {
      // An undecodable byte never hides the lines after it.
      auto rec = parse_log_record(utf8_lossy(line));
      if (!rec) continue;
      handle->logs.push(LogLine{rec->ts_ms, links_.status_seq->fetch_add(1) + 1, rec->stream, std::move(rec->text)});
    }
  }
}

std::optional<uint64_t> Engine::ask_save(bool user_change) {
  if (!store_path_) return std::nullopt;
  if (user_change) {
    store_writable_ = true;
  } else if (!store_writable_) {
    return std::nullopt;
  }
  std::lock_guard save(save_lock_);
  return ++saves_asked_;
}

void Engine::complete_save(uint64_t ask) {
  std::unique_lock save(save_lock_);
  save_done_.wait(save, [&] { return saves_written_ >= ask || !save_writing_; });
  if (saves_written_ >= ask) return;  // a write that began after this ask has ended
  save_writing_ = true;
  const uint64_t covers = saves_asked_;  // the state read below is newer than all of these
  save.unlock();
  write_store();
  save.lock();
  save_writing_ = false;
  saves_written_ = std::max(saves_written_, covers);
  save_done_.notify_all();
}

void Engine::save_projects(bool user_change) {
  if (auto ask = ask_save(user_change)) complete_save(*ask);
}

boost::asio::awaitable<void> Engine::save_projects_async(bool user_change) {
  // The turn is taken now, so saves asked while one writes share the next write.
  if (auto ask = ask_save(user_change)) co_await run_blocking(save_thread_, [this, a = *ask] { complete_save(a); });
}

void Engine::write_store() {
  PersistedStore store;
  {
    std::lock_guard services_lock(services_mutex_);
    std::lock_guard order_lock(order_mutex_);
    store.projects.reserve(order_.size());
    for (const auto& id : order_) {
      auto it = services_.find(id);
      if (it == services_.end()) continue;
      const auto& handle = it->second;
      store.projects.push_back(handle->config());
      ServiceStatus status = handle->current_status();
      auto pgid = handle->pgid();
      bool live = status.status == ServiceState::starting || status.status == ServiceState::running;
      if (live && pgid) store.runtime[id] = RuntimeHint{*pgid, status.started_at_ms.value_or(now_ms())};
    }
  }
  if (!make_way_for_store()) return;
  // Failures leave the previous file as it was; the next save writes it again.
  (void)write_file_atomic(*store_path_, dump_store(store));
}

Result<void> Engine::make_way_for_store() {
  if (!store_path_) return {};
  // A file start-up could not read whole, or refused and could not move, is kept as
  // "projects.json.bak" (or the next free name) rather than lost; while it cannot be, nothing
  // is written.
  const AcceptsFile refused_at_start = [](std::string_view) { return false; };
  std::lock_guard aside(store_aside_lock_);
  auto kept = set_aside_unread(*store_path_, kStoreFileLimit, with_extension(*store_path_, "json.bak"),
                               store_refused_ ? refused_at_start : AcceptsFile{});
  if (kept) store_refused_ = false;
  return kept;
}

EngineResult<void> Engine::store_takes_changes() {
  auto way = make_way_for_store();
  if (!way) return EngineError::io("the change is not made, as projects.json cannot be saved: " + way.error().detail);
  return {};
}

EngineResult<std::shared_ptr<ServiceHandle>> Engine::service(const std::string& id) const {
  std::lock_guard lock(services_mutex_);
  auto it = services_.find(id);
  if (it == services_.end()) return EngineError::not_found(id);
  return it->second;
}

std::vector<std::string> Engine::project_ids() const {
  std::lock_guard lock(order_mutex_);
  return order_;
}

std::map<std::string, RuntimeHint> Engine::runtime_hints() const {
  std::lock_guard lock(hints_mutex_);
  return runtime_hints_;
}

}  // namespace zorvik
