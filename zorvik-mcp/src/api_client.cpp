/*
 * Builds requests to the local API, sends them through the shared HTTP client and reduces each
 * reply body to an Outcome, which render_reply turns into tool text. A missing reply head maps to
 * the time-out or unreachable text, and an incomplete body maps to the parse-failure text, so only
 * a complete body reaches outcome_of_body.
 */
#include "api_client.hpp"

#include "json_text.hpp"

namespace zorvik_mcp {
namespace {

// A header value may hold tab and bytes from 0x20 up, except DEL.
bool valid_header_value(const std::string& v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

}  // namespace

std::string dump_compact(const nlohmann::json& value) {
  // Indent -1 gives compact output, and the replace handler substitutes invalid UTF-8 instead of
  // throwing on it.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ApiClient::ApiClient(std::uint16_t port, std::string token, std::chrono::milliseconds timeout)
    : base_("http://127.0.0.1:" + std::to_string(port)), token_(std::move(token)), http_(port, timeout) {}

Outcome ApiClient::request(const std::string& method, const std::string& path, const QueryPairs& query,
                           const std::optional<nlohmann::json>& body) {
  // A token that cannot stand in a header makes the request unbuildable: nothing is sent.
  if (!valid_header_value(token_)) return Outcome::failure(kUnreachableText);
  HttpRequest req;
  req.method = method;
  req.target = request_target(path, query);
  // These go out before the host and content-length headers that send appends.
  req.headers = {{"x-zorvik-token", token_}, {"x-zorvik-client", "mcp"}};
  if (body) {
    req.headers.emplace_back("content-type", "application/json");
    req.body = dump_compact(*body);
  }
  HttpResult result = http_.send(req);
  if (!result.response) {
    // Only a time-out gets its own text; refused, reset, closed or malformed heads all read as
    // unreachable.
    return Outcome::failure(result.failure == HttpFailure::kTimedOut ? kTimedOutText : kUnreachableText);
  }
  // A cut or badly framed body never reaches the JSON parser.
  if (!result.response->body_complete) return Outcome::failure(kParseFailureText);
  return outcome_of_body(result.response->body);
}

Outcome outcome_of_body(const std::string& body) {
  nlohmann::json v = parse_json(body);
  if (v.is_discarded()) return Outcome::failure(kParseFailureText);
  if (v.is_object()) {
    auto ok = v.find("ok");
    // ok must be the boolean true: {"ok":1} or {"ok":"true"} fall through to the error branch, and
    // {"ok":true} without data succeeds with null.
    if (ok != v.end() && ok->is_boolean() && ok->get<bool>()) {
      auto data = v.find("data");
      return Outcome::success(data == v.end() ? nlohmann::json(nullptr) : *data);
    }
    auto err = v.find("error");
    if (err != v.end() && err->is_object()) {
      auto msg = err->find("message");
      // Any other shape, such as {"ok":false} with no error object or a top-level array, ends as
      // the unknown-error text.
      if (msg != err->end() && msg->is_string()) return Outcome::failure(msg->get<std::string>());
    }
  }
  return Outcome::failure(kUnknownErrorText);
}

std::string render_reply(const Outcome& outcome) {
  if (outcome.ok) {
    try {
      return outcome.value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
      return dump_compact(outcome.value);
    }
  }
  // An empty error text still gives a message member, here the empty string.
  nlohmann::json failure = {{"error", {{"message", outcome.error}}}, {"ok", false}};
  return dump_compact(failure);
}

}  // namespace zorvik_mcp
