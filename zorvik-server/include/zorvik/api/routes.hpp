#pragma once
// The handlers of the local API's routes; router.hpp puts them in its table. Each takes its
// own copy of the state, the request and the path id, and answers with an envelope
// (envelope.hpp) or, where the server itself refuses a request, plain text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zorvik/actor.hpp"
#include "zorvik/api/api_types.hpp"
#include "zorvik/result.hpp"

namespace zorvik::api {

using boost::asio::awaitable;

// GET /api/status: {"engine":"zorvik-engine v0.9.5 ready","projects":n}
awaitable<ApiResponse> api_status(ApiState state, const ApiRequest& request, std::string id);

// Projects: list, one, create ({"id":…}), update ({"updated":true}), delete ({"removed":true}).
awaitable<ApiResponse> api_list_projects(ApiState state, const ApiRequest& request, std::string id);
awaitable<ApiResponse> api_get_project(ApiState state, const ApiRequest& request, std::string id);
awaitable<ApiResponse> api_create_project(ApiState state, const ApiRequest& request, std::string id);
awaitable<ApiResponse> api_update_project(ApiState state, const ApiRequest& request, std::string id);
awaitable<ApiResponse> api_delete_project(ApiState state, const ApiRequest& request, std::string id);

// Service actions: the engine's start, stop and restart with the client's actor; the data is
// the new status.
awaitable<ApiResponse> api_start_project(ApiState state, const ApiRequest& request, std::string id);
awaitable<ApiResponse> api_stop_project(ApiState state, const ApiRequest& request, std::string id);
awaitable<ApiResponse> api_restart_project(ApiState state, const ApiRequest& request, std::string id);

// GET …/logs?n=: the newest lines of the output ring (200 by default, at most 2000).
awaitable<ApiResponse> api_project_logs(ApiState state, const ApiRequest& request, std::string id);
awaitable<ApiResponse> api_project_live(ApiState state, const ApiRequest& request, std::string id);

// GET /api/ws: the upgrade checks; 101 with ApiResponse::upgrade set when they pass.
awaitable<ApiResponse> api_ws(ApiState state, const ApiRequest& request, std::string id);

// "x-zorvik-client: mcp" (exactly) gives Actor::mcp; anything else Actor::api.
Actor client_actor(const ApiRequest& request);

// The "n" of the logs query: nothing when absent; else the number, or the reader's message
// ("cannot parse integer from empty string", "invalid digit found in string", "number too
// large to fit in target type", "duplicate field `n`"). Other keys are ignored.
Result<std::optional<uint32_t>, std::string> parse_logs_query(std::string_view query);

inline constexpr size_t kDefaultLogLines = 200;
inline constexpr size_t kMaxLogLines = 2000;

}  // namespace zorvik::api
