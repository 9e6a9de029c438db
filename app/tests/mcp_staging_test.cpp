#include "mcp_staging.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>

#include "test_env.hpp"
#include "zorvik/atomic_file.hpp"

namespace zorvik_app {
namespace {
namespace fs = std::filesystem;
using zorvik::testing::read_file;
using zorvik::testing::TempHome;
using zorvik::testing::write_file;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(McpStaging, TargetInDataFolder) {
  TempHome home;
  EXPECT_EQ(staged_mcp_path(), home / "home/.local/share/dev.zorvik.app/bin/zorvik-mcp");
}

TEST(McpStaging, SourceCandidates) {
  TempHome home;
  fs::path exe = home / "build/app/zorvik-app";
  write_file(exe, "exe");
  EXPECT_FALSE(mcp_source_for(exe));  // neither candidate: nothing to stage
  // A folder named zorvik-mcp does not count; the release build's copy is next.
  fs::create_directories(home / "build/app/zorvik-mcp");
  write_file(home / "build/release/zorvik-mcp", "release");
  EXPECT_EQ(mcp_source_for(exe), home / "build/app/../release/zorvik-mcp");
  // A link to a regular file beside the executable counts and comes first.
  fs::remove(home / "build/app/zorvik-mcp");
  write_file(home / "real-mcp", "real");
  fs::create_symlink(home / "real-mcp", home / "build/app/zorvik-mcp");
  EXPECT_EQ(mcp_source_for(exe), home / "build/app/zorvik-mcp");
}

TEST(McpStaging, CopiesOnlyWhenBytesDiffer) {
  TempHome home;
  fs::path source = home / "src/zorvik-mcp";
  fs::path target = home / "data/bin/zorvik-mcp";
  write_file(source, "program v1");

  stage_file(source, target);  // no target yet: "bin" is created, the copy is 0755
  EXPECT_EQ(read_file(target), "program v1");
  EXPECT_EQ(mode_of(target), 0755u);

  // Same bytes: nothing is written (the modification time stays).
  auto old_time = fs::last_write_time(target) - std::chrono::hours(1);
  fs::last_write_time(target, old_time);
  stage_file(source, target);
  EXPECT_EQ(fs::last_write_time(target), old_time);

  // Other bytes: replaced through the temporary sibling, which does not stay.
  write_file(source, "program v2, longer");
  ::chmod(target.c_str(), 0600);
  stage_file(source, target);
  EXPECT_EQ(read_file(target), "program v2, longer");
  EXPECT_EQ(mode_of(target), 0755u);
  EXPECT_FALSE(fs::exists(home / "data/bin/zorvik-mcp.tmp"));
}

TEST(McpStaging, FailedCopyKeepsThePreviousTarget) {
  TempHome home;
  fs::path target = home / "data/bin/zorvik-mcp";
  write_file(target, "previous");
  stage_file(home / "missing-source", target);
  EXPECT_EQ(read_file(target), "previous");
}

// Issue 36: on a nearly full data folder the copy broke off half-way and left a 2 MiB
// "zorvik-mcp.tmp" behind, which then kept the token file from being written.
TEST(McpStaging, ACopyThatFailsPartWayLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    std::function<void()> arm;
    std::function<void()> disarm;
  };
  rlimit file_size{};
  ::getrlimit(RLIMIT_FSIZE, &file_size);
  const Case cases[] = {
      {"write failure",
       [] { zorvik::set_write_fault_for_testing([](zorvik::WriteStep s) { return s == zorvik::WriteStep::write; }); },
       [] { zorvik::set_write_fault_for_testing(nullptr); }},
      // A real short write: the file size limit ends the copy after 64 KiB, as a full disk would.
      {"file size limit",
       [&] {
         ::signal(SIGXFSZ, SIG_IGN);
         rlimit small = file_size;
         small.rlim_cur = 64 * 1024;
         ::setrlimit(RLIMIT_FSIZE, &small);
       },
       [&] {
         ::setrlimit(RLIMIT_FSIZE, &file_size);
         ::signal(SIGXFSZ, SIG_DFL);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    fs::path source = home / "src/zorvik-mcp";
    fs::path target = home / "data/bin/zorvik-mcp";
    write_file(source, std::string(2 * 1024 * 1024, 'x'));
    write_file(target, "previous");
    c.arm();
    stage_file(source, target);
    c.disarm();
    EXPECT_FALSE(fs::exists(home / "data/bin/zorvik-mcp.tmp"));
    EXPECT_TRUE(read_file(target) == "previous") << "the previous copy was replaced";
  }
}

}  // namespace
}  // namespace zorvik_app
