/*
 * Tests how data files are read under a size limit, and how what could not be read whole is moved
 * aside rather than written over. read_data_file reports ok, missing or unreadable together with
 * the bytes. set_aside_unread moves anything at the path that is not a regular file within the
 * limit, after following a link, to the backup name. keep_aside makes that move, taking the bak
 * name or the first free numbered one. The tests build their files in a TempHome and compare
 * inodes to tell a moved entry from a copy.
 */
#include "zorvik/data_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "test_env.hpp"

namespace zorvik {
namespace {
namespace fs = std::filesystem;

// A file exactly at the limit is read, and a link to a regular file is read through. A dangling
// link, a folder, a fifo or a file one byte over the limit is unreadable. Only a path with nothing
// there, including one below a regular file, counts as missing.
TEST(DataFile, ReadsOnlyRegularFilesWithinTheLimit) {
  testing::TempHome home;
  const fs::path dir = home.root();
  testing::write_file(dir / "ten", "0123456789");
  testing::write_file(dir / "empty", "");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: opening must not wait
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_symlink(dir / "ten", dir / "link");
  testing::write_file(dir / "file", "x");

  struct Case {
    std::string name;
    size_t limit;
    FileRead outcome;
    std::string bytes;
  };
  const Case cases[] = {
      {"ten", 10, FileRead::ok, "0123456789"},
      {"ten", 9, FileRead::unreadable, ""},
      {"link", 10, FileRead::ok, "0123456789"},
      {"empty", 10, FileRead::ok, ""},
      {"missing", 10, FileRead::missing, ""},
      {"dangling", 10, FileRead::unreadable, ""},
      {"folder", 10, FileRead::unreadable, ""},
      {"fifo", 10, FileRead::unreadable, ""},
      {"file/below", 10, FileRead::missing, ""},
  };
  for (const auto& c : cases) {
    auto got = read_data_file(dir / c.name, c.limit);
    EXPECT_EQ(got.outcome, c.outcome) << c.name;
    EXPECT_EQ(got.bytes, c.bytes) << c.name;
  }
}

// The inode that `p` itself names (a link is not followed), or 0 when there is nothing.
ino_t inode_at(const fs::path& p) {
  // The struct is zeroed so it starts defined. lstat describes the link itself, which lets the
  // tests see that a link was moved rather than its target.
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Entries that are read whole stay: nothing, a regular file at the limit, and a link to one.
// Everything else is moved. Each case gets its own folder, so the backups of one case never meet
// another's.
TEST(DataFile, SaveKeepsAsideWhatWasNotReadWhole) {
  testing::TempHome home;
  const size_t limit = 10;
  enum Expect { stays, moved };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    Expect expect;
    bool older_backup = true;
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, stays},
      {"file within the limit", [](const fs::path& p) { testing::write_file(p, "0123456789"); }, stays},
      {"link to a file within the limit",
       [](const fs::path& p) {
         testing::write_file(p.parent_path() / "target", "x");
         fs::create_symlink("target", p);
       },
       stays},
      {"file over the limit", [](const fs::path& p) { testing::write_file(p, "0123456789!"); }, moved},
      {"sparse file far over the limit",
       [](const fs::path& p) {
         testing::write_file(p, "{\"version\":1}");
         // Grows the file to 300 MiB (300 << 20 bytes) without writing those bytes, far over the
         // limit of 10.
         ASSERT_EQ(::truncate(p.c_str(), off_t{300} << 20), 0);
       },
       moved},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, moved},
      {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, moved},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }, moved},
      {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, moved},
      {"folder with no older copy", [](const fs::path& p) { fs::create_directories(p / "inside"); }, moved, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = home.root() / c.name;
    fs::create_directories(dir);
    const fs::path file = dir / "data.json", aside = dir / "data.json.bak";
    if (c.older_backup) testing::write_file(aside, "an older copy");
    c.make(file);
    // Recorded before the call: a moved entry keeps its inode under its new name, which a copy
    // would not.
    const ino_t before = inode_at(file);

    ASSERT_TRUE(set_aside_unread(file, limit, aside).ok());
    if (c.expect == stays) {
      EXPECT_EQ(inode_at(file), before);
      EXPECT_EQ(testing::read_file(aside), c.older_backup ? "an older copy" : "");
    } else {
      // The very thing that was there, not a copy: its bytes, its kind, its link target;
      // beside an older copy, never over it.
      EXPECT_EQ(inode_at(file), 0u);
      if (c.older_backup) {
        EXPECT_EQ(testing::read_file(aside), "an older copy");
        // bak already holds the older copy, so the entry lands at bak.1.
        EXPECT_EQ(inode_at(fs::path(aside) += ".1"), before);
      } else {
        EXPECT_EQ(inode_at(aside), before);
      }
    }
  }
}

// Kept files take the first free name and never replace one another; with none free,
// nothing moves.
TEST(DataFile, KeepAsideTakesTheFirstFreeNameOrNone) {
  testing::TempHome home;
  const fs::path file = home.root() / "data.json", aside = home.root() / "data.json.bak";
  auto numbered = [&](int n) { return n == 0 ? aside : fs::path(aside) += "." + std::to_string(n); };
  // Each call takes the lowest free name, bak and then bak.1 onward, so the nth file lands at
  // numbered(n) and none replaces another.
  for (int n = 0; n < kAsideNames; ++n) {
    testing::write_file(file, "copy " + std::to_string(n));
    auto kept = keep_aside(file, aside);
    ASSERT_TRUE(kept.ok()) << kept.error().detail;
    EXPECT_EQ(*kept, numbered(n));
  }
  // With all kAsideNames names taken, the call fails with io, and the file and every kept copy
  // stay as they were.
  testing::write_file(file, "one too many");
  auto kept = keep_aside(file, aside);
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().code, "io");
  EXPECT_EQ(testing::read_file(file), "one too many");
  for (int n = 0; n < kAsideNames; ++n) EXPECT_EQ(testing::read_file(numbered(n)), "copy " + std::to_string(n));
}

// The backup's folder does not exist, so the move fails. The call reports io, and the fifo is
// still in place, because what could not be moved is not replaced.
TEST(DataFile, SaveStopsWhenWhatWasNotReadCannotBeMoved) {
  testing::TempHome home;
  const fs::path file = home.root() / "data.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto kept = set_aside_unread(file, 10, home.root() / "no-such-folder" / "data.json.bak");
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().code, "io");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)));
}

}  // namespace
}  // namespace zorvik
