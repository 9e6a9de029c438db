/*
 * Checks and reads JSON request bodies for the API. read_json_body requires a JSON content type
 * and a body within the length limit. The body must also have no UTF-8 byte-order mark and nest no
 * deeper than kMaxJsonDepth before the text goes to the JSON reader. Every failure is worded as a
 * message for the client. read_project_config_body adds conversion of the document into a
 * ProjectConfig.
 */
#include "zorvik/api/request_body.hpp"

#include <algorithm>
#include <cctype>

#include "zorvik/json_read.hpp"

namespace zorvik::api {
namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Accepts only letters, digits and the characters !#$&-^_.+; an empty string is not a token.
bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return std::isalnum(b) || std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
  });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Where the nesting of `text` first passes kMaxJsonDepth, as "line L, column C".
std::optional<std::string> too_deep(std::string_view text) {
  // Columns count bytes. A newline resets the column to zero, so the character after it is column
  // 1.
  size_t depth = 0, line = 1, column = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    // Brackets inside strings do not count. A backslash escapes the next character, so an escaped
    // quote does not end the string.
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth)
        return "recursion limit exceeded at line " + std::to_string(line) + ", column " + std::to_string(column);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

// The reader's explanation without its "[json.exception.…] " tag.
std::string untagged(std::string what) {
  // A message such as "[tag] parse error ..." becomes "parse error ..."; text without a leading
  // bracket, or without "] ", is returned unchanged.
  if (!what.empty() && what.front() == '[') {
    auto end = what.find("] ");
    if (end != std::string::npos) what.erase(0, end + 2);
  }
  return what;
}

}  // namespace

bool is_json_content_type(std::string_view value) {
  // Only the part before any parameters is judged. "Application/Problem+JSON; charset=utf-8" and
  // "application/json" pass. "application/+json" fails, because a +json subtype must be longer
  // than "+json".
  auto essence = trim_blanks(value.substr(0, value.find(';')));
  auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  auto type = essence.substr(0, slash);
  auto subtype = essence.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype)) return false;
  auto sub = lower(subtype);
  return lower(type) == "application" && (sub == "json" || (sub.size() > 5 && sub.ends_with("+json")));
}

Result<nlohmann::json, std::string> read_json_body(const ApiRequest& request) {
  const std::string* type = request.header("content-type");
  // The order of the checks decides which message a client sees: content type first, then size,
  // then byte-order mark, depth and syntax.
  if (!type || !is_header_text(*type) || !is_json_content_type(*type))
    return fail(std::string("Expected request with `Content-Type: application/json`"));
  if (request.body_too_large) return fail(std::string("Failed to buffer the request body: length limit exceeded"));
  const std::string kParse = "Failed to parse the request body as JSON: ";
  // The JSON reader would pass over a UTF-8 byte-order mark; a body is JSON text alone.
  if (request.body.starts_with("\xEF\xBB\xBF"))
    return fail(kParse + "parse error at line 1, column 1: syntax error while parsing value - byte order mark (U+FEFF) "
                         "before the value");
  // Depth is checked on the raw text, so input nested too deeply is refused with its position
  // before the reader descends into it.
  if (auto where = too_deep(request.body)) return fail(kParse + *where);
  auto doc = json_read::parse_json_document(request.body);
  if (!doc) return fail(kParse + untagged(doc.error()));
  return std::move(*doc);
}

Result<ProjectConfig, std::string> read_project_config_body(const ApiRequest& request) {
  auto doc = read_json_body(request);
  if (!doc) return fail(doc.error());
  auto config = project_from_json(*doc);
  if (!config) return fail("Failed to deserialize the JSON body into the target type: " + config.error());
  return std::move(*config);
}

}  // namespace zorvik::api
