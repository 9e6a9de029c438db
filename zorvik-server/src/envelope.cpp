/*
 * Builds the API's response envelopes: success as {"data":…,"ok":true} and failure as
 * {"ok":false,"error":{"code":…,"message":…}}. Success bodies use nlohmann::json, so their keys
 * come out sorted. Error bodies use ordered_json, so ok stays first and code comes before message.
 * Engine errors are turned into an HTTP status and a code here.
 */
#include "zorvik/api/envelope.hpp"

namespace zorvik::api {
namespace {

constexpr const char* kJsonType = "application/json";

struct ErrorMapping {
  unsigned status;
  const char* code;
};

// Several kinds share one code: the three about run state all give 409 conflict, and io and
// config_parse both give 500 internal.
ErrorMapping map_kind(EngineError::Kind k) {
  using K = EngineError::Kind;
  switch (k) {
    case K::not_found: return {404, "not_found"};
    case K::id_exists: return {409, "id_exists"};
    case K::already_running:
    case K::not_running:
    case K::starting: return {409, "conflict"};
    case K::spawn_failed: return {400, "invalid_input"};
    case K::io:
    case K::config_parse: return {500, "internal"};
  }
  // Reached only for a value outside the listed enumerators.
  return {500, "internal"};
}

}  // namespace

std::string dump_json(const nlohmann::json& j) {
  // Compact output; invalid UTF-8 in strings is replaced rather than raising an exception.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_json(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ApiResponse ok_response(const nlohmann::json& data) {
  nlohmann::json body = nlohmann::json::object();
  body["ok"] = true;
  body["data"] = data;
  return ApiResponse{200, kJsonType, dump_json(body), {}, false};
}

// Takes data that is already serialized and splices it in without parsing, so the caller must pass
// one valid JSON value.
ApiResponse ok_response_text(std::string_view data) {
  // The members in the order dump_json writes them: "data", then "ok".
  std::string body;
  body.reserve(data.size() + 20);
  body += "{\"data\":";
  body += data;
  body += ",\"ok\":true}";
  return ApiResponse{200, kJsonType, std::move(body), {}, false};
}

ApiResponse error_response(unsigned status, std::string_view code, std::string_view message) {
  nlohmann::ordered_json error = nlohmann::ordered_json::object();
  error["code"] = code;
  error["message"] = message;
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["ok"] = false;
  body["error"] = std::move(error);
  return ApiResponse{status, kJsonType, dump_json(body), {}, false};
}

ApiResponse engine_error_response(const EngineError& e) {
  auto m = map_kind(e.kind());
  return error_response(m.status, m.code, e.message());
}

ApiResponse plain_text_response(unsigned status, std::string text) {
  return ApiResponse{status, "text/plain; charset=utf-8", std::move(text), {}, false};
}

// An empty content type and body, for statuses that carry nothing.
ApiResponse empty_response(unsigned status) { return ApiResponse{status, "", "", {}, false}; }

}  // namespace zorvik::api
