#pragma once
// The request guard: the one check in front of every request of the local API, also for a
// path with no route and a method the path does not have.
//
// In order: an "origin" header that is present and not an allowed page origin gives 403
// "cross_site_origin" ("unexpected origin: {value}"); the same for "referer"; then the
// header "x-zorvik-token" must equal the token, else 401 "unauthorized" ("missing or invalid
// x-zorvik-token header"). A value that is not plain text (is_header_text) is refused: an
// Origin or Referer like a foreign origin, a token like a wrong one. Only the first header
// of a name counts. The token is compared in constant time. Pure; any thread.

#include <array>
#include <optional>
#include <string_view>

#include "zorvik/api/api_types.hpp"

namespace zorvik::api {

// Page origins allowed to call the API, tested in this order: the window shell's own
// scheme, its http and https forms, and the development server of the pages.
inline constexpr std::array<std::string_view, 5> kAllowedOrigins = {
    "zorvik://localhost",     "http://zorvik.localhost", "https://zorvik.localhost",
    "http://localhost:1420",  "http://127.0.0.1:1420",
};

inline constexpr std::string_view kTokenHeader = "x-zorvik-token";
inline constexpr std::string_view kClientHeader = "x-zorvik-client";

// True when `value` equals an allowed origin, or begins with one followed by "/" or "?".
// Exact and case-sensitive; "null" is refused.
bool is_allowed_origin(std::string_view value);

// The refusal for this request, or nothing when it may go on.
std::optional<ApiResponse> api_guard(const ApiState& state, const ApiRequest& request);

}  // namespace zorvik::api
