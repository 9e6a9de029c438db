#include "zorvik/cli/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorvik {
namespace {

TEST(CompareVersions, Table) {
  const auto lt = std::strong_ordering::less, eq = std::strong_ordering::equal, gt = std::strong_ordering::greater;
  const std::string huge = "18446744073709551616";  // 2^64: no numeric value
  struct Case {
    std::string a, b;
    std::strong_ordering expected;
  } cases[] = {
      {"1.2.10", "1.2.9", gt},
      {"2.0", "1.99.99", gt},
      {"1.0.0-beta", "1.0.0", lt},
      {"1.0.0-beta.2", "1.0.0-beta.10", lt},
      {"1.0.0-alpha", "1.0.0-beta", lt},
      {"1.0.0-rc.1", "1.0.0-beta.11", gt},
      {"1.0.0-", "1.0.0", lt},
      {"1.0.0-", "1.0.0-", eq},
      {"1.0.0-beta-2", "1.0.0-beta-10", gt},  // one text part each: bytes decide
      {"1.0", "1.0.0", lt},
      {"1.2.", "1.2", gt},
      {"1.01", "1.1", lt},
      {"1.0.0rc1", "1.0.0", gt},
      {"v9.0", "0.1", lt},
      {"1.2.3+build5", "1.2.3", gt},
      {"", "", eq},
      {"", "0", lt},
      {"1..2", "1.0.2", lt},  // the empty part has no value
      {"2", "beta", gt},
      {"RC", "beta", lt},
      {"3", "3rc1", lt},
      {huge, "0", lt},
      {huge + ".1", huge + ".0", gt},  // equal text parts, next part decides
      {std::string(20, '0') + "1", "1", lt},  // value 1, then bytes: leading zeros sort first
      {std::string(20, '0') + "1", "0", gt},
      {"1.0.0-rc.1+meta", "1.0.0-rc.1", gt},
      {"10.0", "9.9", gt},
      {"1.0.0-é", "1.0.0-z", gt},  // bytes compare unsigned
  };
  for (auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // The ordering is antisymmetric.
    auto reversed = c.expected < 0 ? gt : c.expected > 0 ? lt : eq;
    EXPECT_EQ(compare_versions(c.b, c.a), reversed) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace zorvik
