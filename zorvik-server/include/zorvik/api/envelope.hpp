#pragma once
// The reply envelopes of the local API and the one mapping from engine errors to HTTP.
//
// Success: {"data":…,"ok":true}, status 200, every object at every depth with its keys in
// byte order (the data is converted to nlohmann::json, whose objects are sorted).
// Error: {"ok":false,"error":{"code":…,"message":…}}, written in this field order.
// Both are compact, "application/json", with invalid UTF-8 replaced by U+FFFD.
// Answers that are not envelopes (the server's own rejections) are plain text.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorvik/api/api_types.hpp"
#include "zorvik/engine_error.hpp"

namespace zorvik::api {

// Compact JSON text of any value (the one dump of the API).
std::string dump_json(const nlohmann::json& j);
std::string dump_json(const nlohmann::ordered_json& j);

ApiResponse ok_response(const nlohmann::json& data);
// The success envelope around data already written as compact JSON with sorted keys.
ApiResponse ok_response_text(std::string_view data);
ApiResponse error_response(unsigned status, std::string_view code, std::string_view message);

// NotFound 404 "not_found"; IdExists 409 "id_exists"; AlreadyRunning, NotRunning, Starting
// 409 "conflict"; SpawnFailed 400 "invalid_input"; Io, ConfigParse 500 "internal". The
// message is the error's display text, whole.
ApiResponse engine_error_response(const EngineError& e);

// The server's own answers: "text/plain; charset=utf-8", or an empty body with none.
ApiResponse plain_text_response(unsigned status, std::string text);
ApiResponse empty_response(unsigned status);

}  // namespace zorvik::api
