// The project routes: list, read, create, change and delete projects.
#include "zorvik/api/envelope.hpp"
#include "zorvik/api/json_forms.hpp"
#include "zorvik/api/request_body.hpp"
#include "zorvik/api/routes.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/runtime.hpp"

namespace zorvik::api {
namespace {

// Engine calls that save files run on the blocking pool. The job is a named object owned by
// the calling frame, handed over by reference.
template <class F>
awaitable<std::invoke_result_t<F&>> blocking_call(const ApiState& state, F& job) {
  if (!state.blocking) co_return job();
  co_return co_await run_blocking(*state.blocking, [&job] { return job(); });
}

ApiResponse invalid_body(const std::string& text) { return error_response(400, "invalid_body", text); }

}  // namespace

awaitable<ApiResponse> api_list_projects(ApiState state, const ApiRequest&, std::string) {
  co_return ok_response_text(*state.views->get(*state.engine));
}

awaitable<ApiResponse> api_get_project(ApiState state, const ApiRequest&, std::string id) {
  for (auto& view : state.engine->list_projects())
    if (view.config.id == id) co_return ok_response(project_view_json(view));
  co_return engine_error_response(EngineError::not_found(id));
}

awaitable<ApiResponse> api_create_project(ApiState state, const ApiRequest& request, std::string) {
  auto config = read_project_config_body(request);
  if (!config) co_return invalid_body(config.error());
  Engine& engine = *state.engine;
  ProjectConfig& c = *config;
  auto job = [&engine, &c] { return engine.add_project(std::move(c)); };
  auto added = co_await blocking_call(state, job);
  if (!added) co_return engine_error_response(added.error());
  co_return ok_response({{"id", *added}});
}

awaitable<ApiResponse> api_update_project(ApiState state, const ApiRequest& request, std::string id) {
  auto config = read_project_config_body(request);
  if (!config) co_return invalid_body(config.error());
  config->id = std::move(id);  // the path names the project, whatever the body says
  Engine& engine = *state.engine;
  ProjectConfig& c = *config;
  auto job = [&engine, &c] { return engine.update_project(std::move(c)); };
  auto updated = co_await blocking_call(state, job);
  if (!updated) co_return engine_error_response(updated.error());
  co_return ok_response({{"updated", true}});
}

awaitable<ApiResponse> api_delete_project(ApiState state, const ApiRequest&, std::string id) {
  auto removed = co_await state.engine->remove_project(std::move(id));
  if (!removed) co_return engine_error_response(removed.error());
  co_return ok_response({{"removed", true}});
}

}  // namespace zorvik::api
