#pragma once
// Reading JSON request bodies. Each step's failure is one text, the first in this order:
//   "Expected request with `Content-Type: application/json`" (no application/json or
//     +json media type),
//   "Failed to buffer the request body: length limit exceeded" (over kMaxBodyBytes),
//   "Failed to parse the request body as JSON: {reader text with line and column}" (syntax,
//     a leading byte-order mark, trailing characters, a number out of range, nesting deeper
//     than kMaxJsonDepth),
//   "Failed to deserialize the JSON body into the target type: {reader text}" (shape).
// The routes answer these texts in the "invalid_body" envelope. Pure; any thread.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorvik/api/api_types.hpp"
#include "zorvik/project.hpp"
#include "zorvik/result.hpp"

namespace zorvik::api {

inline constexpr size_t kMaxJsonDepth = 127;

// True for a Content-Type of type application with subtype json or suffix +json
// (parameters allowed, case-insensitive).
bool is_json_content_type(std::string_view value);

// Steps 1 to 3: the body as one JSON value.
Result<nlohmann::json, std::string> read_json_body(const ApiRequest& request);

// All four steps for a ProjectConfig (object or array form; unknown keys ignored).
Result<ProjectConfig, std::string> read_project_config_body(const ApiRequest& request);

}  // namespace zorvik::api
