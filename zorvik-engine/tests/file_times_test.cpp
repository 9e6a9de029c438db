/*
 * Tests that creation_or_modified_ms turns a file's creation time into epoch milliseconds, falls
 * back to the modification time when the creation time is missing or exactly zero, and gives
 * nothing for a creation time before the epoch or when no usable time exists. A second test checks
 * that birth_time_ms of a freshly written file lands close to the system clock.
 */
#include "platform/file_times.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "test_env.hpp"

namespace zorvik::platform {
namespace {
using T = std::optional<FileTime>;
using Ms = std::optional<uint64_t>;

// Milliseconds are seconds times 1000 plus nanoseconds divided by 1,000,000: {1'700'000'000,
// 250'000'000} gives 1'700'000'000'250. Only an exact {0, 0} counts as no creation time, so {0,
// 5'000'000} still yields 5. A negative creation time yields nothing, even with a modification
// time present.
TEST(FileTimes, CreationTimeOrModificationTime) {
  struct Case {
    const char* name;
    T birth, modified;
    Ms ms;
  } cases[] = {
      {"creation time", FileTime{1'700'000'000, 250'000'000}, FileTime{1'700'000'100, 0}, 1'700'000'000'250u},
      {"no creation time", std::nullopt, FileTime{1'700'000'100, 0}, 1'700'000'100'000u},
      // ext4 reports a creation time of 0 for files written without one.
      {"creation time at the epoch", FileTime{0, 0}, FileTime{1'663'687'647, 0}, 1'663'687'647'000u},
      {"creation time just after the epoch", FileTime{0, 5'000'000}, FileTime{9, 0}, 5u},
      {"creation time before the epoch", FileTime{-5, 0}, FileTime{9, 0}, std::nullopt},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"only a zero creation time", FileTime{0, 0}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(creation_or_modified_ms(c.birth, c.modified), c.ms) << c.name;
}

TEST(FileTimes, ANewFileWasCreatedNow) {
  testing::TempHome home;
  const auto path = home / "tool";
  testing::write_file(path, "#!/bin/sh\n");
  const auto now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto ms = birth_time_ms(path);
  ASSERT_TRUE(ms.has_value());
  // The window runs from one hour before `now` to one second after it, so coarse timestamps or
  // small clock differences do not fail the test.
  EXPECT_GT(*ms, now - 3'600'000);
  EXPECT_LE(*ms, now + 1000);
}

}  // namespace
}  // namespace zorvik::platform
