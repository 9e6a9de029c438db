/*
 * Builds request targets by reading the path byte by byte into segments and resolving dot segments
 * as each separator is reached. It then appends the raw query and the extra form-encoded pairs.
 * The helpers percent-encode single bytes in upper-case hex.
 */
#include "request_target.hpp"

#include <cctype>
#include <optional>

namespace zorvik_mcp {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void percent_encode_byte(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

bool in_path_set(unsigned char c) {
  return c < 0x20 || c > 0x7E || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
         c == '`' || c == '{' || c == '}';
}

bool in_query_set(unsigned char c) {
  return c < 0x20 || c > 0x7E || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
}

bool single_dot(std::string_view s) { return s == "."; }

bool double_dot(std::string_view s) { return s == ".."; }

}  // namespace

std::string path_segment(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_') out += static_cast<char>(c);
    else percent_encode_byte(out, c);
  }
  return out;
}

std::string form_urlencode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      percent_encode_byte(out, c);
    }
  }
  return out;
}

std::string request_target(std::string_view raw, const QueryPairs& query) {
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.pop_back();

  std::string_view rest = input;
  // The fragment is cut before the query is looked for, so a "?" after "#" starts no query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view path = rest;
  std::optional<std::string_view> raw_query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    path = rest.substr(0, q);
    raw_query = rest.substr(q + 1);
  }

  // Path segments after the leading slash, resolved as they are read.
  std::vector<std::string> segments;
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
  std::string buffer;
  // The loop runs one step past the end, so the last segment is flushed just like one ended by a
  // separator.
  for (size_t i = 0; i <= path.size(); ++i) {
    bool at_end = i == path.size();
    if (!at_end && path[i] != '/' && path[i] != '\\') {
      unsigned char c = static_cast<unsigned char>(path[i]);
      if (in_path_set(c)) percent_encode_byte(buffer, c);
      else buffer += static_cast<char>(c);
      continue;
    }
    if (double_dot(buffer)) {
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps a trailing slash: "/a/b/.."
      // and "/a/." both give "/a/". A percent-encoded dot never matches here, so "/a/%2E%2E" stays
      // as it is.
      if (at_end) segments.emplace_back();
    } else if (single_dot(buffer)) {
      if (at_end) segments.emplace_back();
    } else {
      segments.push_back(buffer);
    }
    buffer.clear();
  }

  std::string target;
  for (const auto& s : segments) target += "/" + s;
  if (target.empty()) target = "/";

  std::optional<std::string> q;
  if (raw_query) {
    q.emplace();
    for (unsigned char c : *raw_query) {
      if (in_query_set(c)) percent_encode_byte(*q, c);
      else *q += static_cast<char>(c);
    }
  }
  for (const auto& [name, value] : query) {
    // An "&" is added only after existing query text, so "/x?" with n=200 gives "/x?n=200".
    if (!q) q.emplace();
    else if (!q->empty()) *q += '&';
    *q += form_urlencode(name) + "=" + form_urlencode(value);
  }
  if (q) target += "?" + *q;
  return target;
}

}  // namespace zorvik_mcp
