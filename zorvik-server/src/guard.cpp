/*
 * Decides whether a local API request may go ahead, where nullopt means it may. api_guard first
 * refuses with 403 when an Origin or Referer header is present and not allowed. It then refuses
 * with 401 unless the token header matches the stored token. In both checks, a value holding bytes
 * other than tab and printable ASCII is refused.
 */
#include "zorvik/api/guard.hpp"

#include <algorithm>
#include <string>

#include "zorvik/api/envelope.hpp"

namespace zorvik::api {
namespace {

// Compares every byte of the expected token whatever the given value holds, so the time
// taken does not tell how much of a guess was right.
bool token_matches(std::string_view given, std::string_view expected) {
  // A length mismatch is recorded, but the loop still runs over the expected length and reads 0
  // past the end of the given value.
  unsigned diff = given.size() != expected.size() ? 1u : 0u;
  for (size_t i = 0; i < expected.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return diff == 0;
}

std::optional<ApiResponse> check_origin_header(const ApiRequest& request, std::string_view name) {
  const std::string* value = request.header(name);
  // A missing header passes; only a header that is present is judged.
  if (!value) return std::nullopt;
  if (is_header_text(*value) && is_allowed_origin(*value)) return std::nullopt;
  return error_response(403, "cross_site_origin", "unexpected origin: " + *value);
}

}  // namespace

bool is_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == 0x09 || (b >= 0x20 && b <= 0x7E);
  });
}

bool is_allowed_origin(std::string_view value) {
  // A value shorter than every allowed origin is refused before any comparison.
  size_t shortest = kAllowedOrigins[0].size();
  for (auto o : kAllowedOrigins) shortest = std::min(shortest, o.size());
  if (value.size() < shortest) return false;
  for (auto o : kAllowedOrigins) {
    if (value == o) return true;
    // A longer value matches only when a path or query follows the origin, so origin + "/page"
    // passes, while an origin with more host text appended, such as a port or a domain suffix,
    // does not.
    if (value.size() > o.size() && value.substr(0, o.size()) == o && (value[o.size()] == '/' || value[o.size()] == '?'))
      return true;
  }
  return false;
}

std::optional<ApiResponse> api_guard(const ApiState& state, const ApiRequest& request) {
  if (auto refused = check_origin_header(request, "origin")) return refused;
  if (auto refused = check_origin_header(request, "referer")) return refused;
  const std::string* token = request.header(kTokenHeader);
  if (!token || !is_header_text(*token) || !token_matches(*token, *state.token))
    return error_response(401, "unauthorized", "missing or invalid " + std::string(kTokenHeader) + " header");
  return std::nullopt;
}

}  // namespace zorvik::api
