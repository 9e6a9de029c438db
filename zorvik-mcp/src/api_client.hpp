#pragma once
// ApiClient: the one way zorvik-mcp reaches the desktop program. Each call sends one HTTP
// request to the local API on 127.0.0.1 with the access token and the client header "mcp",
// reads the whole reply and reduces it to an Outcome: the member data of a reply whose
// member ok is true, or an error text. Nothing throws and nothing is retried; a reply's HTTP
// status is not looked at. Built once at start and then read-only: any thread may call it,
// several calls may run at once. render_reply turns an Outcome into a tool's text.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "http_client.hpp"
#include "request_target.hpp"

namespace zorvik_mcp {

inline constexpr const char* kUnreachableText = "Cannot reach the Zorvik local service: open the Zorvik app first";
inline constexpr const char* kTimedOutText =
    "Zorvik is connected but the request timed out: the operation may still be in progress \xE2\x80\x94 "
    "retry shortly or check state with zorvik_list";
inline constexpr const char* kParseFailureText = "failed to parse response: error decoding response body";
inline constexpr const char* kUnknownErrorText = "unknown error";

inline constexpr std::chrono::seconds kRequestTimeout{15};

// Success with a JSON value (null allowed), or failure with an error text (maybe empty).
struct Outcome {
  bool ok = false;
  nlohmann::json value;
  std::string error;

  static Outcome success(nlohmann::json v) { return {true, std::move(v), {}}; }
  static Outcome failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

class ApiClient {
 public:
  // `timeout` bounds each call from start to the last byte of the reply.
  ApiClient(std::uint16_t port, std::string token, std::chrono::milliseconds timeout = kRequestTimeout);

  // "http://127.0.0.1:PORT", no trailing slash.
  const std::string& base() const { return base_; }

  Outcome request(const std::string& method, const std::string& path, const QueryPairs& query,
                  const std::optional<nlohmann::json>& body);
  Outcome get(const std::string& path) { return request("GET", path, {}, std::nullopt); }
  Outcome post(const std::string& path) { return request("POST", path, {}, std::nullopt); }
  Outcome post_json(const std::string& path, const nlohmann::json& body) { return request("POST", path, {}, body); }
  Outcome put_json(const std::string& path, const nlohmann::json& body) { return request("PUT", path, {}, body); }

 private:
  const std::string base_;
  const std::string token_;
  HttpClient http_;
};

// The reduction of a reply body to an Outcome (strict JSON; ok must be the boolean true).
Outcome outcome_of_body(const std::string& body);

// Success: the value as pretty JSON (indent 2, keys in byte order, no final line break).
// Failure: {"error":{"message":TEXT},"ok":false}, compact.
std::string render_reply(const Outcome& outcome);

// Compact JSON as this program writes it everywhere: keys in byte order, UTF-8 unescaped.
std::string dump_compact(const nlohmann::json& value);

}  // namespace zorvik_mcp
