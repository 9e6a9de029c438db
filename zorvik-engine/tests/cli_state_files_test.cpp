/*
 * Tests how the CLI state reads and writes its three JSON files, the tool cache, the user entries
 * and the action logs, under a temporary home. Loading ignores unknown members but moves any file
 * that breaks its rules aside under a .corrupt name while the other files still load. Saves
 * replace a file whole with mode 0600 and never write over a file that was not read. Control
 * characters in stored versions are dropped on read and do not come back through a scan.
 */
#include "zorvik/cli/state_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_env.hpp"
#include "zorvik/cli/state.hpp"
#include "zorvik/data_file.hpp"
#include "zorvik/engine.hpp"

namespace zorvik {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// Valid apart from the unknown members extra and x, which loading must ignore.
constexpr const char* kGoodCache =
    R"({"version":1,"extra":true,"tools":[{"key":"a","name":"a","path":"/a","source":"go","x":1}]})";
constexpr const char* kGoodUser = R"({"version":1,"entries":{"a":{"note":"mine"}}})";
// The running log shows that a run left unfinished is loaded as it was stored.
constexpr const char* kGoodLogs =
    R"({"version":1,"logs":{"a":{"kind":"update","running":true,"text":"half","updated_at_ms":1}}})";

class CliFiles : public ::testing::Test {
 protected:
  fs::path cache() const { return home_ / "data/cli-cache.json"; }
  fs::path user() const { return home_ / "data/cli-user.json"; }
  fs::path logs() const { return home_ / "data/cli-action-logs.json"; }
  // An unusable file goes to its own name plus .corrupt, then .corrupt.1, .corrupt.2 and so on
  // when earlier names are taken.
  fs::path corrupt(const fs::path& p) const { return fs::path(p.string() + ".corrupt"); }
  std::unique_ptr<CliState> load() { return CliState::load(cache(), user()); }
  void write_all(const std::string& c, const std::string& u, const std::string& l) {
    write_file(cache(), c);
    write_file(user(), u);
    write_file(logs(), l);
  }

  TempHome home_;
};

// Loading only reads, so with no files it must not create the data folder.
TEST_F(CliFiles, NoFilesStartEmptyAndCreateNothing) {
  auto s = load();
  EXPECT_TRUE(s->clone_tools().empty());
  EXPECT_TRUE(s->user_entries.copy().empty());
  EXPECT_FALSE(fs::exists(home_ / "data"));
}

TEST_F(CliFiles, GoodFilesLoadAndIgnoreUnknownMembers) {
  write_all(kGoodCache, kGoodUser, kGoodLogs);
  auto s = load();
  ASSERT_EQ(s->clone_tools().size(), 1u);
  EXPECT_EQ(s->user_entries.copy().at("a").note, "mine");
  EXPECT_TRUE(s->action_logs.copy().at("a").running);  // loaded as stored
  s->save_cache();
  // The save drops the unknown members and writes the defaults, a null version and an unknown
  // attribution kind, as two-space indented JSON with no final newline.
  EXPECT_EQ(read_file(cache()),
            "{\n  \"version\": 1,\n  \"tools\": [\n    {\n      \"key\": \"a\",\n      \"name\": \"a\",\n"
            "      \"path\": \"/a\",\n      \"source\": \"go\",\n      \"version\": null,\n"
            "      \"attribution\": {\n        \"kind\": \"unknown\"\n      }\n    }\n  ]\n}");
}

TEST_F(CliFiles, UnusableCacheIsSetAsideWhileOthersLoad) {
  // Each is unusable as a whole: another version, a non-object, empty text, a version that is not
  // the integer 1, a missing version or tools, a tool without source, a name that is not valid
  // UTF-8, or text after the object.
  const char* bad_caches[] = {
      R"({"version":2,"tools":[]})",
      "[]",
      "",
      R"({"version":1.0,"tools":[]})",
      R"({"version":"1","tools":[]})",
      R"({"tools":[]})",
      R"({"version":1})",
      R"({"version":1,"tools":[{"key":"a","name":"a","path":"/a"}]})",  // one tool lacks source
      "{\"version\":1,\"tools\":[{\"key\":\"a\",\"name\":\"\xff\",\"path\":\"\",\"source\":\"go\"}]}",
      R"({"version":1,"tools":[]} x)",
  };
  // n counts earlier failures, so the n-th bad file lands at .corrupt.n, with n 0 meaning plain
  // .corrupt.
  int n = 0;
  for (const char* bad : bad_caches) {
    SCOPED_TRACE(bad);
    write_all(bad, kGoodUser, kGoodLogs);
    auto s = load();
    EXPECT_TRUE(s->clone_tools().empty());
    EXPECT_EQ(s->user_entries.copy().size(), 1u);
    EXPECT_EQ(s->action_logs.copy().size(), 1u);
    // The bad cache is moved away from the normal name, not copied.
    EXPECT_FALSE(fs::exists(cache()));
    // Each one kept under the next free name, none over an older one.
    EXPECT_EQ(read_file(n == 0 ? corrupt(cache()) : fs::path(corrupt(cache())) += "." + std::to_string(n)), bad);
    ++n;
  }
  // After all ten set-asides, plain .corrupt still holds the first bad text.
  EXPECT_EQ(read_file(corrupt(cache())), bad_caches[0]);
}

TEST_F(CliFiles, UnusableFileWithNoFreeNameIsNotSavedOver) {
  // Fills every set-aside name, .corrupt and .corrupt.1 up to kAsideNames − 1, so the bad user
  // file has nowhere to go.
  for (int n = 0; n < kAsideNames; ++n)
    write_file(n == 0 ? corrupt(user()) : fs::path(corrupt(user())) += "." + std::to_string(n), "copy");
  write_file(user(), "not json");
  auto s = load();
  EXPECT_TRUE(s->user_entries.copy().empty());
  // With no free name the unread file stays, and the save leaves it untouched rather than
  // replacing it.
  s->save_user();
  EXPECT_EQ(read_file(user()), "not json");

  // Freeing .corrupt.3 lets the next save move the bad file there before it writes a fresh one.
  fs::remove(fs::path(corrupt(user())) += ".3");
  s->save_user();
  EXPECT_EQ(read_file(fs::path(corrupt(user())) += ".3"), "not json");
  EXPECT_EQ(read_file(user()), "{\n  \"version\": 1,\n  \"entries\": {}\n}");
}

TEST_F(CliFiles, UnusableUserAndLogFilesAreSetAside) {
  // The user file lacks entries and the log record lacks running, so both are set aside while the
  // good cache loads.
  write_all(kGoodCache, R"({"version":1})", R"({"version":1,"logs":{"a":{"kind":"x","text":"","updated_at_ms":1}}})");
  auto s = load();
  EXPECT_EQ(s->clone_tools().size(), 1u);
  EXPECT_TRUE(s->user_entries.copy().empty());
  EXPECT_TRUE(s->action_logs.copy().empty());
  EXPECT_TRUE(fs::exists(corrupt(user())));
  EXPECT_TRUE(fs::exists(corrupt(logs())));
  // The next save writes a fresh file under the normal name.
  s->save_user();
  EXPECT_EQ(read_file(user()), "{\n  \"version\": 1,\n  \"entries\": {}\n}");
}

TEST_F(CliFiles, AFolderInPlaceOfTheFileCountsAsUnusable) {
  // A directory at the cache path fails like bad text and is moved aside whole.
  fs::create_directories(cache());
  auto s = load();
  EXPECT_TRUE(s->clone_tools().empty());
  EXPECT_TRUE(fs::is_directory(corrupt(cache())));
}

TEST_F(CliFiles, WhatWasNeverReadIsKeptNotSavedOver) {
  fs::create_directories(cache().parent_path());
  // A relative link whose target does not exist.
  fs::create_symlink("synced/cli-cache.json", cache());
  auto s = load();  // a link to nothing is set aside at once
  // The link itself was moved, so its target text is unchanged.
  EXPECT_EQ(fs::read_symlink(corrupt(cache())), "synced/cli-cache.json");

  // A FIFO that takes the file's place later is never read either: the save keeps it.
  ASSERT_EQ(::mkfifo(user().c_str(), 0600), 0);
  s->save_user();
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(corrupt(user()))));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(user())));
}

TEST_F(CliFiles, LaterToolWithTheSameKeyWins) {
  // Two records share key a; the catalog keeps one entry, and its name shows which.
  write_file(cache(), R"({"version":1,"tools":[{"key":"a","name":"first","path":"","source":"go"},
                                              {"key":"a","name":"second","path":"","source":"go"}]})");
  EXPECT_EQ(load()->clone_tools().at("a").name, "second");
}

// A version holding an escape sequence or a bell, written by an earlier run or by hand, is
// read as none, and a scan that finds no version for the tool does not bring it back or
// write it again; the rest of the record stays.
TEST_F(CliFiles, AVersionHoldingAControlCharacterIsReadAsNone) {
  using S = std::optional<std::string>;
  // members is pasted raw into the record; version, latest and history are what the tool must hold
  // after reading.
  struct Case {
    std::string key;
    std::string members;  // as the file holds them
    S version;
    S latest;
    std::vector<std::string> history;
  };
  const std::vector<Case> cases{
      {"esc-version", R"("version":"1.0.0\u001b[31m","latest":"2.0.0")", std::nullopt, "2.0.0", {}},
      {"bel-version", R"("version":"1.0.0\u0007","latest":"2.0.0")", std::nullopt, "2.0.0", {}},
      {"esc-latest", R"("version":"1.0.0","latest":"2.0.0\u001b]0;x")", "1.0.0", std::nullopt, {}},
      {"bel-latest", R"("version":"1.0.0","latest":"\u00072.0.0")", "1.0.0", std::nullopt, {}},
      {"history",
       R"("version":"1.0.0","version_history":[{"version":"2.0.0\u001b[2J","iso_time":"2024"},)"
       R"({"version":"1.0.0","iso_time":"2023"},{"version":"0.9\u0007","iso_time":"2022"}])",
       "1.0.0", std::nullopt, {"1.0.0"}},
      {"clean", R"("version":"1.0.0","latest":"2.0.0")", "1.0.0", "2.0.0", {}},
  };
  std::string records;
  // Joins the records with commas; all share checked_at_ms 7 and path /old, so the merge can be
  // seen to keep the one and replace the other.
  for (const auto& c : cases)
    records += std::string(records.empty() ? "" : ",") + R"({"key":")" + c.key + R"(","name":")" + c.key +
               R"(","path":"/old","source":"npm","checked_at_ms":7,)" + c.members + "}";
  write_file(cache(), R"({"version":1,"tools":[)" + records + "]}");

  // ASSERT_EQ inside the lambda returns only from the lambda, so the test goes on after a size
  // mismatch.
  auto check = [&](const ToolMap& tools, const char* when) {
    ASSERT_EQ(tools.size(), cases.size()) << when;
    for (const auto& c : cases) {
      const CliTool& t = tools.at(c.key);
      EXPECT_EQ(t.version, c.version) << when << ": " << c.key;
      EXPECT_EQ(t.latest, c.latest) << when << ": " << c.key;
      std::vector<std::string> history;
      for (const auto& p : t.version_history.value_or(std::vector<VersionPoint>{})) history.push_back(p.version);
      EXPECT_EQ(history, c.history) << when << ": " << c.key;
      EXPECT_EQ(t.checked_at_ms, 7u) << when << ": " << c.key;
    }
  };
  auto s = load();
  check(s->clone_tools(), "read");

  // The scan finds every tool where it now lies and none of their versions.
  ToolMap scan;
  for (const auto& c : cases)
    tools_insert(scan, c.key, CliTool{.key = c.key, .name = c.key, .path = "/new", .source = ToolSource::npm});
  s->apply_scan(scan, {}, false);
  check(s->clone_tools(), "merged");
  const std::string written = read_file(cache());
  // The merge saved the cache, as the new path in it shows.
  EXPECT_NE(written.find("\"/new\""), std::string::npos);
  // Both the JSON escape form and the raw byte form are searched for.
  for (const char* control : {"\\u001b", "\\u0007", "\x1b", "\a"})
    EXPECT_EQ(written.find(control), std::string::npos) << control << " in " << written;
  // A second load of what the merge wrote gives the same tools.
  check(load()->clone_tools(), "read again");
}

TEST_F(CliFiles, SavesReplaceTheFileWholeWith0600AndNoTempLeft) {
  auto s = load();  // the data folder does not exist yet
  // ä is not ASCII, so the check below sees how it is written.
  tools_insert(*s->tools.lock(), "a", CliTool{.key = "a", .name = "ä", .path = "/a", .source = ToolSource::npm});
  s->save_cache();
  std::string text = read_file(cache());
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,"));
  EXPECT_TRUE(text.ends_with("}"));
  EXPECT_NE(text.find("\"ä\""), std::string::npos);  // UTF-8, not an escape
  // No .tmp file may be left beside the cache after the save.
  EXPECT_FALSE(fs::exists(cache().string() + ".tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(cache().c_str(), &st), 0);
  // Only the permission bits are compared: owner read and write alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Read back → same bytes.
  auto again = load();
  again->save_cache();
  EXPECT_EQ(read_file(cache()), text);
}

TEST_F(CliFiles, WithoutPathsNothingIsReadOrWritten) {
  // With no paths every save and log call below must leave the disk alone.
  auto s = CliState::load(std::nullopt, std::nullopt);
  tools_insert(*s->tools.lock(), "a", CliTool{.key = "a", .name = "a"});
  s->save_cache();
  s->save_user();
  s->start_action_log("a", "update");
  s->finish_action_log("a", true);
  // Without paths there is no logs path either, so the log calls above had nowhere to write.
  EXPECT_FALSE(s->action_logs_path());
  EXPECT_FALSE(fs::exists(home_ / "data"));
}

TEST_F(CliFiles, TheEngineLoadsTheCatalogBesideItsProjectsFile) {
  write_all(kGoodCache, kGoodUser, kGoodLogs);
  // Only the projects file is named; the cache is expected in the same data folder.
  auto engine = Engine::create(home_ / "data/projects.json", std::nullopt);
  EXPECT_EQ(engine->cli().cache_path(), cache());
  EXPECT_EQ(engine->cli().clone_tools().size(), 1u);
  EXPECT_EQ(engine->cli().user_entries.copy().size(), 1u);
}

}  // namespace
}  // namespace zorvik
