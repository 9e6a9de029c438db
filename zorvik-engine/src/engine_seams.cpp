// Start-up steps whose subsystems are not in the engine yet. Each is replaced by its
// subsystem's own code; until then it does the least that keeps start-up correct.
#include "zorvik/engine.hpp"
#include "zorvik/url_detect.hpp"

namespace zorvik {

// Adoption needs the process table: no saved group is adopted, so the save at the end of
// start-up drops every hint.
void Engine::readopt_services() {}

// URL learning from output is not in the engine yet: lines teach nothing.
void detect_url(ServiceHandle&, uint32_t, std::string_view) {}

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

}  // namespace zorvik
