/*
 * Checks three URL helpers against tables of inputs and expected strings: request_target, which
 * turns a route plus query pairs into a request target the way a URL parser would, path_segment,
 * which turns any id into one encoded segment, and form_urlencode. The middle test feeds each
 * encoded segment back through request_target to show that it comes out unchanged inside a route.
 */
#include "request_target.hpp"

#include <gtest/gtest.h>

namespace zorvik_mcp {
namespace {

// The table fixes the parser's rules. A space becomes %20 and a trailing space is dropped. Text
// after '?' becomes the query, and extra pairs join it with '&', so "a?b c'/logs" plus n=5 gives
// "?b%20c%27/logs&n=5". '#' cuts off the rest. "." and ".." segments are resolved, backslash
// becomes '/', tab and newline vanish, and non-ASCII bytes are percent-encoded.
TEST(RequestTarget, ReadsPathsLikeAUrlParser) {
  struct Case {
    std::string path;
    QueryPairs query;
    std::string target;
  };
  const Case cases[] = {
      {"/api/projects/web/logs", {{"n", "200"}}, "/api/projects/web/logs?n=200"},
      {"/api/projects/a b/start", {}, "/api/projects/a%20b/start"},
      {"/api/projects/x ", {}, "/api/projects/x"},
      {"/api/projects/a?x=1/start", {}, "/api/projects/a?x=1/start"},
      {"/api/projects/a?b c'/logs", {{"n", "5"}}, "/api/projects/a?b%20c%27/logs&n=5"},
      {"/api/projects/a?", {{"n", "5"}}, "/api/projects/a?n=5"},
      {"/api/projects/a#frag/start", {}, "/api/projects/a"},
      {"/api/projects/a#f/logs", {{"n", "1"}}, "/api/projects/a?n=1"},
      {"/api/projects/../status", {}, "/api/status"},
      {"/api/projects/%2E%2e", {}, "/api/projects/%2E%2e"},  // an encoded dot is data
      {"/api/projects/%2E/start", {}, "/api/projects/%2E/start"},
      {"/api/projects/./start", {}, "/api/projects/start"},
      {"/api/projects/a\\b", {}, "/api/projects/a/b"},
      {"/api/projects/a\tb\n", {}, "/api/projects/ab"},
      {"/api/projects/\xC3\xA9\"<>`{}", {}, "/api/projects/%C3%A9%22%3C%3E%60%7B%7D"},
      {"/api/projects/ab%2Dc", {}, "/api/projects/ab%2Dc"},
  };
  // Streaming the input path labels any failing case.
  for (const auto& c : cases) EXPECT_EQ(request_target(c.path, c.query), c.target) << c.path;
}

// Letters, digits, '_' and '-' pass unchanged. Every other byte, '.' and '%' included, is encoded.
// So ".." becomes "%2E%2E", which request_target keeps as data. An empty id stays empty.
TEST(PathSegment, KeepsAValidIdAndEncodesEverythingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"0123456789abcdef", "0123456789abcdef"},
      {"My_Web-2", "My_Web-2"},
      {"../cli/scan#", "%2E%2E%2Fcli%2Fscan%23"},
      {"..", "%2E%2E"},
      {"a\\b?c=1&d%2e", "a%5Cb%3Fc%3D1%26d%252e"},
      {"\xC3\xA9 ~", "%C3%A9%20%7E"},
      {"", ""},
  };
  for (const auto& [id, segment] : cases) {
    EXPECT_EQ(path_segment(id), segment) << id;
    // Whatever the id, the target names the route it was put into.
    EXPECT_EQ(request_target("/api/projects/" + path_segment(id) + "/start"), "/api/projects/" + segment + "/start") << id;
  }
}

// A space becomes '+' here, while '~' is still encoded as %7E.
TEST(FormUrlencode, KeepsOnlyTheUnreservedSet) {
  EXPECT_EQ(form_urlencode("a b*-._~\xC3\xA9&="), "a+b*-._%7E%C3%A9%26%3D");
}

}  // namespace
}  // namespace zorvik_mcp
