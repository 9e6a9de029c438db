/*
 * Tests how the data folder is resolved, how a legacy identity's folders are moved into it, and
 * how the one-word locale and terminal settings files are read and written. TempHome gives each
 * test a temporary root, and the expected paths show data under home/.local/share and cache under
 * home/.cache. The migration moves each entry of the legacy data folder whose name is free in the
 * new folder. It removes the legacy webview and cache folders and writes one stderr line only when
 * it has to keep the legacy data folder. Links, plain files and unlistable folders in the legacy
 * places are left as they are.
 */
#include "data_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "test_env.hpp"

namespace zorvik_app {
namespace {
namespace fs = std::filesystem;
using zorvik::testing::read_file;
using zorvik::testing::TempHome;
using zorvik::testing::write_file;

// The data folder for an identity is .local/share/<identity>, its webview folder
// .local/share/webkit/<identity> and its cache .cache/<identity>; an empty identity gives no
// folders.
TEST(DataFolder, ResolvesUnderXdgDataHome) {
  TempHome home;
  auto data = resolve_data_folder();
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, home / "home/.local/share/dev.zorvik.app");
  auto legacy = identity_folders("com.zorvik.app");
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->data, home / "home/.local/share/com.zorvik.app");
  EXPECT_EQ(legacy->webview, home / "home/.local/share/webkit/com.zorvik.app");
  EXPECT_EQ(legacy->cache, home / "home/.cache/com.zorvik.app");
  EXPECT_FALSE(identity_folders(""));
}

// With XDG_DATA_HOME unset and HOME empty, neither lookup has a base to work from, so both fail.
TEST(DataFolder, UnknownHomeFails) {
  TempHome home;
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "", 1);
  EXPECT_FALSE(resolve_data_folder());
  EXPECT_FALSE(identity_folders("com.zorvik.app"));
  migrate_legacy_data_folder();  // skipped in silence
}

// Members are initialised in order, so home exists before data and legacy are derived from it;
// legacy dereferences the lookup and so needs the temporary home to resolve.
class LegacyMove : public ::testing::Test {
 protected:
  TempHome home;
  fs::path data = home / "home/.local/share/dev.zorvik.app";
  IdentityFolders legacy = *identity_folders("com.zorvik.app");
};

// Both data entries move, the webview and cache folders are removed rather than moved, and a
// complete move writes nothing to stderr.
TEST_F(LegacyMove, EveryEntryMovesAndTheFolderGoes) {
  write_file(legacy.data / "projects.json", "{\"v\":1}");
  write_file(legacy.data / "logs/a.log", "line\n");
  write_file(legacy.webview / "localstorage/x", "y");
  write_file(legacy.cache / "c", "z");
  ::testing::internal::CaptureStderr();
  migrate_legacy_data_folder(data, legacy);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(data / "projects.json"), "{\"v\":1}");
  EXPECT_EQ(read_file(data / "logs/a.log"), "line\n");
  EXPECT_FALSE(fs::exists(legacy.data));
  EXPECT_FALSE(fs::exists(legacy.webview));
  EXPECT_FALSE(fs::exists(legacy.cache));
  // A later start finds nothing to do and says nothing.
  ::testing::internal::CaptureStderr();
  migrate_legacy_data_folder(data, legacy);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Only the taken name stays behind; the other entry still moves, and the leftover keeps the legacy
// folder, which the one stderr line names.
TEST_F(LegacyMove, TakenNameKeepsTheEntryAndTheFolder) {
  write_file(legacy.data / "projects.json", "old");
  write_file(legacy.data / "agent-token", "tok");
  write_file(data / "projects.json", "new");
  ::testing::internal::CaptureStderr();
  migrate_legacy_data_folder(data, legacy);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "legacy data dir migration incomplete; kept for manual handling: " + legacy.data.string() + "\n");
  EXPECT_EQ(read_file(data / "projects.json"), "new");
  EXPECT_EQ(read_file(legacy.data / "projects.json"), "old");
  EXPECT_EQ(read_file(data / "agent-token"), "tok");
  EXPECT_FALSE(fs::exists(legacy.data / "agent-token"));
}

// A plain file where the legacy data or webview folder should be is left untouched, while a real
// cache folder is still removed.
TEST_F(LegacyMove, FileAtLegacyPathIsLeftAloneButWebviewAndCacheGo) {
  write_file(legacy.data, "a file");
  write_file(legacy.cache / "c", "z");
  write_file(legacy.webview, "not a folder");
  migrate_legacy_data_folder(data, legacy);
  EXPECT_EQ(read_file(legacy.data), "a file");
  EXPECT_FALSE(fs::exists(legacy.cache));
  EXPECT_EQ(read_file(legacy.webview), "not a folder");
}

TEST_F(LegacyMove, UnlistableFolderIsKept) {
  // Root can list a folder without read permission, so the case cannot be built as root.
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  write_file(legacy.data / "projects.json", "old");
  // Write and search permission without read means the folder's entries cannot be listed, so
  // nothing moves.
  fs::permissions(legacy.data, fs::perms::owner_write | fs::perms::owner_exec);
  ::testing::internal::CaptureStderr();
  migrate_legacy_data_folder(data, legacy);
  ::testing::internal::GetCapturedStderr();
  // Read permission is given back before the file is read and before the temporary home is cleaned
  // up.
  fs::permissions(legacy.data, fs::perms::owner_all);
  EXPECT_EQ(read_file(legacy.data / "projects.json"), "old");
}

TEST_F(LegacyMove, SymlinkedFolderNeverLosesItsTarget) {
  // The legacy path is a link to a folder elsewhere: entries move, the link goes, and what
  // the link pointed at is not deleted beyond the moved entries.
  fs::path elsewhere = home / "elsewhere";
  write_file(elsewhere / "projects.json", "linked");
  write_file(elsewhere / "keep/inner", "x");
  // The name "keep" is already taken in the new folder, so the linked folder's "keep" must stay
  // where it is.
  write_file(data / "keep/other", "taken");
  fs::create_directories(legacy.data.parent_path());
  fs::create_directory_symlink(elsewhere, legacy.data);
  ::testing::internal::CaptureStderr();
  migrate_legacy_data_folder(data, legacy);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(data / "projects.json"), "linked");
  EXPECT_EQ(read_file(elsewhere / "keep/inner"), "x");  // kept: its name was taken
  // A cache folder that is a link to a folder: the link is removed, the target stays.
  fs::path cache_target = home / "cache-target";
  write_file(cache_target / "f", "keep me");
  fs::create_directories(legacy.cache.parent_path());
  fs::create_directory_symlink(cache_target, legacy.cache);
  ::testing::internal::CaptureStderr();
  migrate_legacy_data_folder(data, legacy);
  ::testing::internal::GetCapturedStderr();
  // symlink_status looks at the link itself, so this shows the link is gone while its target,
  // checked next, survives.
  EXPECT_FALSE(fs::exists(fs::symlink_status(legacy.cache)));
  EXPECT_EQ(read_file(cache_target / "f"), "keep me");
}

// Only "en", after trimming ASCII, ideographic (U+3000) and no-break (U+00A0) spaces, selects
// English; any other content, including "EN", "en-US", empty text or invalid UTF-8, falls back to
// "zh". In these rows the terminal keeps only exactly cased names ("iterm" falls back to
// "Terminal"), and a folder with no files gives both defaults.
TEST(SettingsFiles, LocaleAndTerminal) {
  TempHome home;
  fs::path dir = home / "data";
  struct Case {
    const char* content;
    const char* locale;
    const char* terminal;
  };
  const Case cases[] = {
      {"en\n", "en", "Terminal"},   {"  en  ", "en", "Terminal"}, {"\u3000en\u00a0", "en", "Terminal"},
      {"EN", "zh", "Terminal"},     {"en-US", "zh", "Terminal"},  {"english", "zh", "Terminal"},
      {"", "zh", "Terminal"},       {"iTerm\n", "zh", "iTerm"},   {" Ghostty ", "zh", "Ghostty"},
      {"iterm", "zh", "Terminal"},  {"\xff\xfe", "zh", "Terminal"}, {"Hyper", "zh", "Hyper"},
  };
  for (const auto& c : cases) {
    // The same content goes into both files, so each row checks both readers.
    write_file(dir / "locale", c.content);
    write_file(dir / "terminal", c.content);
    EXPECT_EQ(read_locale_file(dir), c.locale) << c.content;
    EXPECT_EQ(read_terminal_file(dir), c.terminal) << c.content;
  }
  fs::path empty = home / "nothing";
  EXPECT_EQ(read_locale_file(empty), "zh");
  EXPECT_EQ(read_terminal_file(empty), "Terminal");
}

// Writing a word replaces a file that was missing or held a readable word. A file that was not
// read (too long, a FIFO, a dangling link) is instead kept as locale.bak.
TEST(SettingsFiles, WritingAWordKeepsAFileThatWasNotRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool kept;
  } cases[] = {
      {"missing", [](const fs::path&) {}, false},
      {"a word", [](const fs::path& p) { write_file(p, "zh"); }, false},
      {"over the reading limit",
       [](const fs::path& p) {
         write_file(p, "en");
         // Truncating extends the file with zero bytes to one byte past kSettingsWordLimit.
         ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(kSettingsWordLimit) + 1), 0);
       },
       true},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("elsewhere", p); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const fs::path dir = home / "data";
    fs::create_directories(dir);
    c.make(dir / "locale");
    // lstat does not follow links, so the dangling link case records the link itself; in the
    // missing case it fails and before stays zeroed but is never compared.
    struct stat before {};
    ::lstat((dir / "locale").c_str(), &before);
    ASSERT_TRUE(write_locale_file(dir, "en").ok());
    EXPECT_EQ(read_locale_file(dir), "en");
    struct stat kept {};
    // The backup must exist exactly when the row expects it kept.
    ASSERT_EQ(::lstat((dir / "locale.bak").c_str(), &kept) == 0, c.kept);
    if (c.kept) {
      // The same inode shows the old entry was renamed to the backup, not copied.
      EXPECT_EQ(kept.st_ino, before.st_ino);
    }
  }
}

}  // namespace
}  // namespace zorvik_app
