#pragma once
// Turns a route path (as a tool builds it, ids encoded by path_segment) and an optional query
// into the request target sent to the local API, the way a browser-grade URL parser would
// read "http://127.0.0.1:PORT" + path: tabs and line breaks are dropped, trailing spaces and
// controls are cut, "\" separates segments like "/", "." and ".." segments are resolved,
// bytes that may not stand in a path or query are percent-encoded, "?" starts the query and
// "#" starts a fragment, which is never sent. Unlike such a parser, a percent-encoded dot
// ("%2E") is data, never part of a dot segment: it is how path_segment writes an id made of
// dots. Pure.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvik_mcp {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// `path` must begin with "/". The pairs are appended to the query as
// application/x-www-form-urlencoded ("n=200"), joined by "&".
std::string request_target(std::string_view path, const QueryPairs& query = {});

// Text from outside (a project id) as one path segment: every byte but ASCII letters,
// digits, "-" and "_" is percent-encoded (upper-case hex), so a valid project id is
// unchanged and no text can reach another route ("/", "\", "?", "#", "%" and "." are all
// encoded).
std::string path_segment(std::string_view text);

// application/x-www-form-urlencoded form of one name or value: letters, digits and "*-._"
// stay, a space becomes "+", every other byte "%XX" (upper-case hex).
std::string form_urlencode(std::string_view s);

}  // namespace zorvik_mcp
