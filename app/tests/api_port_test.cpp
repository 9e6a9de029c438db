/*
 * Checks parse_api_port against a table: only a plain decimal from 0 to 65535, with at most one
 * leading plus or with leading zeros, is taken, and anything unset, blank, spaced, negative,
 * overflowing or non-digit falls back to 19858.
 */
#include "api_port.hpp"

#include <gtest/gtest.h>

namespace zorvik_app {
namespace {

TEST(ApiPort, StrictDecimal) {
  struct Case {
    std::optional<std::string> value;
    uint16_t port;
  };
  const Case cases[] = {
      {std::nullopt, 19858}, {"", 19858},     {"abc", 19858},  {"70000", 19858}, {"-1", 19858},
      {" 8080", 19858},      {"8080 ", 19858}, {"+", 19858},   {"++80", 19858},  {"\xff", 19858},
      {"+8080", 8080},       {"08080", 8080}, {"0", 0},        {"65535", 65535}, {"65536", 19858},
      {"99999999999999999999", 19858},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_api_port(c.value), c.port) << (c.value ? *c.value : "<unset>");
  }
}

}  // namespace
}  // namespace zorvik_app
