#include "zorvik/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "test_env.hpp"
#include "zorvik/data_dir.hpp"

namespace zorvik {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;

TEST(AtomicFile, WritesWholeFilePrivately) {
  TempHome home;
  fs::path target = home / "d/sub/file.json";
  ASSERT_TRUE(write_file_atomic(target, "one").ok());
  ASSERT_TRUE(write_file_atomic(target, "two").ok());
  EXPECT_EQ(read_file(target), "two");
  EXPECT_FALSE(fs::exists(temp_sibling(target)));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(target.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A write without a flush takes the old file's place by exchanging names: the result is the
// same as a rename's, whether or not there was an old file.
TEST(AtomicFile, WriteWithoutFlushReplacesLikeARename) {
  TempHome home;
  fs::path target = home / "logs/p.log";
  const WriteOptions quick{.durable = false};
  ASSERT_TRUE(write_file_atomic(target, "first\n", quick).ok());
  EXPECT_EQ(read_file(target), "first\n");
  // A reader of the old file keeps reading the old text.
  FILE* old = std::fopen(target.c_str(), "r");
  ASSERT_NE(old, nullptr);
  ASSERT_TRUE(write_file_atomic(target, "second\n", quick).ok());
  EXPECT_EQ(read_file(target), "second\n");
  EXPECT_FALSE(fs::exists(temp_sibling(target)));
  char buf[16] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, old), 6u);
  EXPECT_STREQ(buf, "first\n");
  std::fclose(old);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_nlink, 1u);
}

TEST(AtomicFile, EveryFailedStepKeepsTheOldFile) {
  TempHome home;
  fs::path target = home / "f.json";
  ASSERT_TRUE(write_file_atomic(target, "old").ok());
  for (auto step : {WriteStep::open, WriteStep::write, WriteStep::sync, WriteStep::rename}) {
    set_write_fault_for_testing([step](WriteStep s) { return s == step; });
    auto r = write_file_atomic(target, "new");
    set_write_fault_for_testing(nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "io");
    EXPECT_EQ(read_file(target), "old");
    EXPECT_FALSE(fs::exists(temp_sibling(target)));
  }
  // Once renamed the new content is in place even if the folder sync then fails.
  set_write_fault_for_testing([](WriteStep s) { return s == WriteStep::sync_dir; });
  EXPECT_FALSE(write_file_atomic(target, "new").ok());
  set_write_fault_for_testing(nullptr);
  EXPECT_EQ(read_file(target), "new");
}

TEST(DataDir, FollowsXdgThenHome) {
  TempHome home;
  EXPECT_EQ(data_dir().value(), home / "home/.local/share/dev.zorvik.app");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(data_dir().value(), home / "home/.local/share/dev.zorvik.app");
  ::setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(data_dir().value(), home / "home/.local/share/dev.zorvik.app");
  ASSERT_TRUE(ensure_private_dir(data_dir().value()).ok());
  struct stat st {};
  ASSERT_EQ(::stat(data_dir().value().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace zorvik
