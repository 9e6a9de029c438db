#include "zorvik/data_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_env.hpp"

namespace zorvik {
namespace {
namespace fs = std::filesystem;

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
      {"dangling", 10, FileRead::missing, ""},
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

}  // namespace
}  // namespace zorvik
