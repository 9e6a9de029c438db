// Start-up steps whose subsystems are not in the engine yet. Each is replaced by its
// subsystem's own code; until then it does the least that keeps start-up correct.
#include "zorvik/engine.hpp"
#include "zorvik/project_detect.hpp"

namespace zorvik {

// The audit log is not loaded yet: the ring of recent events starts empty.
void Engine::load_audit_events() {}

// Adoption needs the process table: no saved group is adopted, so the save at the end of
// start-up drops every hint.
void Engine::readopt_services() {}

// Folder detection finds no stack yet.
std::vector<StackInfo> detect_stacks(const std::string&) { return {}; }

// Supervision is not in the engine yet: nothing can be started.
boost::asio::awaitable<EngineResult<ServiceStatus>> Engine::start(std::string id, Actor) {
  auto handle = service(id);
  if (!handle) co_return std::move(handle).error();
  co_return EngineError::spawn_failed("service supervision is not available");
}

boost::asio::awaitable<EngineResult<ServiceStatus>> Engine::stop(std::string id, Actor) {
  auto handle = service(id);
  if (!handle) co_return std::move(handle).error();
  co_return co_await (*handle)->stop(std::chrono::milliseconds(stop_grace_ms.load()));
}

boost::asio::awaitable<EngineResult<ServiceStatus>> Engine::restart(std::string id, Actor actor) {
  co_return co_await start(std::move(id), actor);
}

// Nothing is spawned yet, so no service has a process to stop.
boost::asio::awaitable<EngineResult<ServiceStatus>> ServiceHandle::stop(std::chrono::milliseconds) {
  co_return EngineError::not_running();
}

// Log files are not written yet; only a leftover file is deleted.
void ServiceHandle::remove_log_file() {
  if (!log_file) return;
  std::lock_guard lock(log_file->write_lock);
  std::error_code ec;
  std::filesystem::remove(log_file->path, ec);
}

}  // namespace zorvik
