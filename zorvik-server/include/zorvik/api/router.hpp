#pragma once
// The router of the local API: one table of routes (method, path pattern, handler) and the
// guard around all of it.
//
// Router::handle runs, in order: the guard (api_guard); the match of the path against every
// pattern ("{id}" stands for one non-empty segment, matched on the raw path); 404 with an
// empty body when no pattern matches; 405 with an empty body and an Allow header when the
// path has no route for the method; 400 "Invalid URL: Invalid UTF-8 in `id`" (plain text)
// when the percent-decoded id is not UTF-8; then the route's handler. The id is handed over
// percent-decoded and otherwise unchanged.
//
// Built once, shared (shared_ptr) by every connection, never changed; handle() may run on
// any number of tasks at once.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zorvik/api/api_types.hpp"

namespace zorvik::api {

// A route's handler: its own copy of the state, the request, and the decoded "{id}" ("" on
// routes without one). The request outlives the handler's run.
using Handler = std::function<boost::asio::awaitable<ApiResponse>(ApiState, const ApiRequest&, std::string)>;

struct Route {
  std::string_view method;
  std::string_view pattern;
  Handler handler;
};

class Router {
 public:
  Router(ApiState state, std::vector<Route> routes);

  boost::asio::awaitable<ApiResponse> handle(ApiRequest request) const;

  // The guard's refusal of a request, judged on its headers alone (the transport asks before
  // it reads a body), or nothing when it may go on.
  std::optional<ApiResponse> refusal(const ApiRequest& request) const;

  const ApiState& state() const { return state_; }
  const std::vector<Route>& routes() const { return routes_; }

 private:
  ApiState state_;
  std::vector<Route> routes_;
};

// The routes of the local API in registration order.
std::vector<Route> api_routes();

// The router over api_routes() with the engine, the token and the blocking pool (which must
// outlive the router). No failure of its own.
std::shared_ptr<const Router> build_router(std::shared_ptr<Engine> engine, std::string token,
                                           boost::asio::thread_pool& blocking);

// Percent-decodes `text`; a "%" not followed by two hex digits stays as it is. With
// plus_is_space, "+" decodes to a blank (form encoding).
std::string percent_decode(std::string_view text, bool plus_is_space = false);

}  // namespace zorvik::api
