// The logs route and its query, and the live route.
#include <charconv>

#include "zorvik/api/envelope.hpp"
#include "zorvik/api/json_forms.hpp"
#include "zorvik/api/router.hpp"
#include "zorvik/api/routes.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik::api {
namespace {

// A decimal u32: an optional "+", then one or more ASCII digits and nothing else.
Result<uint32_t, std::string> parse_u32(std::string_view text) {
  // Examples: "+42" gives 42, "+" or "4a" gives an invalid digit, and "4294967296" is too large.
  if (text.empty()) return fail(std::string("cannot parse integer from empty string"));
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail(std::string("invalid digit found in string"));
  uint64_t n = 0;
  bool too_large = false;
  for (char c : text) {
    if (c < '0' || c > '9') return fail(std::string("invalid digit found in string"));
    // Once n passes UINT32_MAX, accumulation stops so n cannot overflow. The remaining characters
    // are still checked, so "99999999999x" reports an invalid digit.
    if (!too_large) {
      n = n * 10 + static_cast<uint64_t>(c - '0');
      too_large = n > UINT32_MAX;
    }
  }
  if (too_large) return fail(std::string("number too large to fit in target type"));
  return static_cast<uint32_t>(n);
}

}  // namespace

Result<std::optional<uint32_t>, std::string> parse_logs_query(std::string_view query) {
  std::optional<uint32_t> n;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // Empty pieces from "&&" or a trailing '&' are skipped.
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    auto key = utf8_lossy(percent_decode(piece.substr(0, eq), true));
    // Keys other than n are ignored. With plus_is_space set, "x=1&n=%2B5" yields 5, but "n=+5"
    // decodes to " 5" and fails.
    if (key != "n") continue;
    if (n) return fail(std::string("duplicate field `n`"));
    // A bare "n" with no '=' parses the empty string and fails.
    auto value = eq == std::string_view::npos ? std::string() : utf8_lossy(percent_decode(piece.substr(eq + 1), true));
    auto parsed = parse_u32(value);
    if (!parsed) return fail(parsed.error());
    n = *parsed;
  }
  return n;
}

awaitable<ApiResponse> api_project_logs(ApiState state, const ApiRequest& request, std::string id) {
  auto n = parse_logs_query(request.query);
  if (!n) co_return plain_text_response(400, "Failed to deserialize query string: " + n.error());
  // A requested count is capped at kMaxLogLines. No n gives kDefaultLogLines, while n=0 asks for
  // zero lines.
  size_t count = n->has_value() ? std::min<size_t>(**n, kMaxLogLines) : kDefaultLogLines;
  auto lines = state.engine->tail_logs(id, count);
  if (!lines) co_return engine_error_response(lines.error());
  nlohmann::json data = nlohmann::json::array();
  for (auto& line : *lines) data.push_back(log_line_json(line));
  co_return ok_response(data);
}

awaitable<ApiResponse> api_project_live(ApiState state, const ApiRequest&, std::string id) {
  auto live = state.engine->live_detail(id);
  if (!live) co_return engine_error_response(live.error());
  // Converting to nlohmann::json writes every object's keys in byte order.
  co_return ok_response(nlohmann::json(live_detail_to_json(*live)));
}

}  // namespace zorvik::api
