/*
 * Tests for extracting the latest version from a tool's update-check output, and for
 * version_tokens, which lists version words in their order. parse_latest_from_output prefers the
 * right side of the first arrow line; failing that, it picks the highest version word among the
 * candidates.
 */
#include "zorvik/cli/latest_output.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

TEST(ParseLatestFromOutput, Table) {
  using R = std::optional<std::string>;
  struct Case {
    const char* output;
    R expected;
  } cases[] = {
      {"current: 1.2.0\nlatest: 1.3.0\n", "1.3.0"},
      {"Latest version is v2.0.1", "2.0.1"},
      {"最新 版本 3.1.4", "3.1.4"},
      {"checking latest...\nnew 4.0.0 -> 4.1.0\n", "4.1.0"},
      {"1.2.0 -> 1.4.0", "1.4.0"},
      {"1.2.0 → 1.4.0\n1.5.0 -> 1.6.0", "1.4.0"},
      {"only -> 1.2.0\n1.1.0", "1.2.0"},  // one word: no arrow line, still a candidate
      {"foo 1.2.0\nbar 1.10.0\nbaz 1.9.9", "1.10.0"},
      {"a 2.0.0\nb 2.0.0", "2.0.0"},
      {"version 12", std::nullopt},
      {"1.2345678901234567890123456", std::nullopt},  // 25 bytes
      {"V1.2.3", std::nullopt},
      {"vv1.2.3,", "1.2.3"},
      {"latest: 2.1.0;", "2.1.0"},
      {"v1.0\r\nlatest 1.1\r\n", "1.1"},
      {"x\u00a01.2.3", "1.2.3"},  // no-break space separates words
      {"", std::nullopt},
      {"no versions here", std::nullopt},
  };
  // Versions compare numerically by part, so 1.10.0 beats 1.9.9. A word needs a dot, must be
  // shorter than 25 bytes, may start with lower-case "v" but not "V", and loses trailing
  // punctuation.
  for (auto& c : cases) EXPECT_EQ(parse_latest_from_output(c.output), c.expected) << c.output;
}

// "(2.0)" has a leading parenthesis and "3.0\x01" a control character, so neither becomes a token,
// while "2.1):" loses its trailing punctuation.
TEST(VersionTokens, KeepsOrderAndPunctuation) {
  EXPECT_EQ(version_tokens("from v1.2.3, to 1.3 (2.0) 2.1): 3.0\x01"), (std::vector<std::string>{"1.2.3", "1.3", "2.1"}));
}

}  // namespace
}  // namespace zorvik
