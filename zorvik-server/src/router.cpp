/*
 * Dispatches API requests. The guard may refuse a request first. The route table is then scanned
 * in order for a pattern whose segments fit the path, and the first route with the same method
 * runs with its decoded `{id}`. Paths that fit only under other methods get a 405 listing those
 * methods. build_router bundles the engine, the shared token, the blocking pool and the registry
 * settings into one ApiState that each handler receives.
 */
#include "zorvik/api/router.hpp"

#include "zorvik/api/envelope.hpp"
#include "zorvik/api/guard.hpp"
#include "zorvik/api/routes.hpp"
#include "zorvik/registry/registry_settings.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik::api {
namespace {

// Matches `path` against `pattern` segment by segment; on a match, `id` holds the raw
// segment that stands for "{id}".
bool match(std::string_view pattern, std::string_view path, std::string_view& id) {
  // Both strings start with '/', so the first segments compared are both empty. Example: pattern
  // "/api/projects/{id}/logs" against "/api/projects/a%20b/logs" sets `id` to "a%20b", while
  // against "/api/projects/a" the pattern has a segment left and the match fails.
  for (;;) {
    auto pcut = pattern.find('/');
    auto cut = path.find('/');
    auto pseg = pattern.substr(0, pcut);
    auto seg = path.substr(0, cut);
    if (pseg == "{id}") {
      if (seg.empty()) return false;
      id = seg;
    } else if (pseg != seg) {
      return false;
    }
    // A match needs both sides to run out together, so a trailing slash or an extra segment on
    // either side fails.
    if (pcut == std::string_view::npos || cut == std::string_view::npos)
      return pcut == std::string_view::npos && cut == std::string_view::npos;
    pattern.remove_prefix(pcut + 1);
    path.remove_prefix(cut + 1);
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An escape needs two characters after '%'. A short or non-hex escape such as "%4" or "%zz" is
    // copied literally.
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

Router::Router(ApiState state, std::vector<Route> routes) : state_(std::move(state)), routes_(std::move(routes)) {}

std::optional<ApiResponse> Router::refusal(const ApiRequest& request) const { return api_guard(state_, request); }

boost::asio::awaitable<ApiResponse> Router::handle(ApiRequest request) const {
  // The guard runs before routing, so a refused request gets the guard's answer even for a path no
  // route serves.
  if (auto refused = refusal(request)) co_return std::move(*refused);

  std::string allow;
  for (auto& route : routes_) {
    std::string_view raw_id;
    if (!match(route.pattern, request.path, raw_id)) continue;
    // The path fits but the method differs, so this method joins the Allow list. For example,
    // PATCH /api/projects yields "GET,POST".
    if (route.method != request.method) {
      if (!allow.empty()) allow += ",";
      allow += route.method;
      continue;
    }
    // Routes without `{id}` leave raw_id empty, so their handlers get an empty string.
    std::string id = percent_decode(raw_id);
    if (!is_valid_utf8(id)) co_return plain_text_response(400, "Invalid URL: Invalid UTF-8 in `id`");
    co_return co_await route.handler(state_, request, std::move(id));
  }
  if (allow.empty()) co_return empty_response(404);
  auto answer = empty_response(405);
  answer.headers.emplace_back("Allow", allow);
  co_return answer;
}

std::vector<Route> api_routes() {
  return {
      {"GET", "/api/status", api_status},
      {"GET", "/api/projects", api_list_projects},
      {"POST", "/api/projects", api_create_project},
      {"GET", "/api/projects/{id}", api_get_project},
      {"PUT", "/api/projects/{id}", api_update_project},
      {"DELETE", "/api/projects/{id}", api_delete_project},
      {"POST", "/api/projects/{id}/start", api_start_project},
      {"POST", "/api/projects/{id}/stop", api_stop_project},
      {"POST", "/api/projects/{id}/restart", api_restart_project},
      {"GET", "/api/projects/{id}/logs", api_project_logs},
      {"GET", "/api/projects/{id}/live", api_project_live},
      {"GET", "/api/ws", api_ws},
      {"GET", "/api/cli", api_cli_snapshot},
      {"POST", "/api/cli/scan", api_cli_scan},
      {"POST", "/api/cli/check-updates", api_cli_check_updates},
      {"POST", "/api/cli/installations", api_cli_report_install},
  };
}

std::shared_ptr<const Router> build_router(std::shared_ptr<Engine> engine, std::string token,
                                           boost::asio::thread_pool& blocking) {
  // The pool is kept by address, so it must outlive the router. The registry settings are read
  // once, here.
  ApiState state{std::move(engine), std::make_shared<const std::string>(std::move(token)), &blocking,
                 registry_settings()};
  return std::make_shared<const Router>(std::move(state), api_routes());
}

}  // namespace zorvik::api
