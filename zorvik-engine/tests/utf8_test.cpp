/*
 * Checks the UTF-8 helpers: lossy decoding writes one replacement for each invalid subpart and
 * agrees with the validity check, and the cutting helpers never split a multi-byte character.
 */
#include "zorvik/utf8.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

TEST(Utf8, LossyDecodeReplacesEachInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xe2\x82", "\xEF\xBF\xBD"},               // truncated 3-byte sequence: one replacement
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},   // overlong
  };
  for (auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    // Input counts as valid exactly when lossy decoding leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8, CutsOnCharacterBoundaries) {
  EXPECT_EQ(truncate_chars("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_EQ(truncate_chars("ab", 5), "ab");
  // The second character spans bytes 1 and 2, so a floor at 2 backs off to 1, while 3 is already a
  // boundary.
  EXPECT_EQ(utf8_floor("h\xc3\xa9llo", 2), 1u);
  EXPECT_EQ(utf8_floor("h\xc3\xa9llo", 3), 3u);
}

}  // namespace
}  // namespace zorvik
