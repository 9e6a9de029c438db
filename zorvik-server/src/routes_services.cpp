// The status route and the service action routes.
#include "zorvik/api/envelope.hpp"
#include "zorvik/api/guard.hpp"
#include "zorvik/api/json_forms.hpp"
#include "zorvik/api/routes.hpp"
#include "zorvik/engine.hpp"

namespace zorvik::api {
namespace {

using Operation = awaitable<EngineResult<ServiceStatus>> (Engine::*)(std::string, Actor);

// Shared body of start, stop and restart. It calls the given Engine member on the id, with the
// actor taken from the request, and renders either the resulting status or the engine's error.
awaitable<ApiResponse> run_action(ApiState state, const ApiRequest& request, std::string id, Operation op) {
  auto status = co_await ((*state.engine).*op)(std::move(id), client_actor(request));
  if (!status) co_return engine_error_response(status.error());
  co_return ok_response(service_status_json(*status));
}

}  // namespace

Actor client_actor(const ApiRequest& request) {
  const std::string* client = request.header(kClientHeader);
  // Only the exact value "mcp" marks the caller as mcp. A missing header or any other value counts
  // as api.
  return client && *client == "mcp" ? Actor::mcp : Actor::api;
}

awaitable<ApiResponse> api_status(ApiState state, const ApiRequest&, std::string) {
  // The count comes from the engine at the moment of the request.
  nlohmann::json data = {{"engine", "zorvik-engine v0.9.5 ready"}, {"projects", state.engine->project_count()}};
  co_return ok_response(data);
}

awaitable<ApiResponse> api_start_project(ApiState state, const ApiRequest& request, std::string id) {
  co_return co_await run_action(std::move(state), request, std::move(id), &Engine::start);
}

awaitable<ApiResponse> api_stop_project(ApiState state, const ApiRequest& request, std::string id) {
  co_return co_await run_action(std::move(state), request, std::move(id), &Engine::stop);
}

awaitable<ApiResponse> api_restart_project(ApiState state, const ApiRequest& request, std::string id) {
  co_return co_await run_action(std::move(state), request, std::move(id), &Engine::restart);
}

}  // namespace zorvik::api
