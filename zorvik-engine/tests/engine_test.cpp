/*
 * Tests Engine start-up from data/projects.json and the saves that follow. A missing file leads to
 * nothing being written, a valid file is rewritten in one fixed form with mode 0600, and any file
 * that is broken or was not read whole is moved to projects.json.bak or the next free numbered
 * name, never written over. Further tests cover log files reloaded at start, ids unfit for a file
 * name, a log folder that cannot be made, and write faults injected at each step of a save.
 * Damage, write_damage and holds let large sparse files be made and compared byte for byte without
 * holding them in memory.
 */
#include "zorvik/engine.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "test_env.hpp"
#include "zorvik/atomic_file.hpp"
#include "zorvik/data_dir.hpp"
#include "zorvik/data_file.hpp"
#include "zorvik/log_record.hpp"
#include "zorvik/network_settings.hpp"

namespace zorvik {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// load() builds a fresh Engine over the same paths, so a test can change files between loads.
class EngineStartup : public ::testing::Test {
 protected:
  fs::path data() const { return home_ / "data"; }
  fs::path store() const { return data() / "projects.json"; }
  std::shared_ptr<Engine> load() { return Engine::create(store(), data() / "logs"); }

  TempHome home_;
};

// A start with no data folder writes no store, and events.jsonl is still placed beside where the
// store would be.
TEST_F(EngineStartup, EmptyFolderWritesNothing) {
  auto engine = load();
  EXPECT_TRUE(engine->project_ids().empty());
  EXPECT_FALSE(fs::exists(store()));
  EXPECT_EQ(engine->events_path(), data() / "events.jsonl");
}

// Start-up keeps the first of two projects with the same id. It drops fields it does not keep,
// such as port, stacks, url_auto and runtime, sorts env keys, and writes version 1 as JSON
// indented by two spaces, leaving the file at mode 0600.
TEST_F(EngineStartup, RewritesTheFileInItsExactForm) {
  write_file(store(), R"({"version": 3, "projects": [
      {"id":"web","name":"Web","path":"/nowhere","command":"npm start","port":1,"env":{"b":"2","a":"1"},
       "stacks":[{"name":"node"}]},
      {"id":"web","name":"Second","path":"/p","command":"c"},
      {"id":"api","name":"Api","path":"/p2","command":"c2","url":"http://localhost:1","url_auto":false,
       "no_ui":true,"restart":"always","tags":["x"]}],
    "runtime": {"web": {"pgid": 999999, "started_at_ms": 5}}})");
  auto engine = load();
  EXPECT_EQ(engine->project_ids(), (std::vector<std::string>{"web", "api"}));
  EXPECT_EQ(read_file(store()), R"({
  "version": 1,
  "projects": [
    {
      "id": "web",
      "name": "Web",
      "path": "/nowhere",
      "command": "npm start",
      "env": {
        "a": "1",
        "b": "2"
      },
      "restart": "never"
    },
    {
      "id": "api",
      "name": "Api",
      "path": "/p2",
      "command": "c2",
      "env": {},
      "url": "http://localhost:1",
      "no_ui": true,
      "restart": "always",
      "tags": [
        "x"
      ]
    }
  ]
})");
  struct stat st {};
  ASSERT_EQ(::stat(store().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A file that does not parse, is empty, lacks projects or holds a name that is not UTF-8 starts
// with no projects. It is moved to bak.1, since bak holds an older copy, and no new store is
// written in its place.
TEST_F(EngineStartup, BrokenFilesAreSetAsideAndKept) {
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"unparsable", "{"},
      {"empty", ""},
      {"wrong shape", R"({"version":1})"},
      {"not utf-8", std::string("{\"version\":1,\"projects\":[{\"name\":\"\xff\",\"path\":\"/\",\"command\":\"c\"}]}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the whole folder gives each case a fresh bak, with no bak.1 left from the case
    // before.
    fs::remove_all(data());
    write_file(data() / "projects.json.bak", "older");
    write_file(store(), c.content);
    auto engine = load();
    EXPECT_TRUE(engine->project_ids().empty());
    EXPECT_FALSE(fs::exists(store()));
    // An older copy keeps its name; this one takes the next free one.
    EXPECT_EQ(read_file(data() / "projects.json.bak"), "older");
    EXPECT_EQ(read_file(data() / "projects.json.bak.1"), c.content);
  }
}

// What a damaged file held: `head`, then zero bytes up to `size` (a sparse file when larger).
struct Damage {
  std::string head;
  size_t size;
};

// truncate fills from the end of head up to size with zero bytes; the assertion, on failure,
// returns from this helper only.
void write_damage(const fs::path& p, const Damage& d) {
  write_file(p, d.head);
  ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(d.size)), 0);
}

// True when `p` holds exactly the bytes of `d`, read a piece at a time.
bool holds(const fs::path& p, const Damage& d) {
  std::error_code ec;
  // Sizes must match first. A failed file_size sets ec and counts as a mismatch.
  if (fs::file_size(p, ec) != d.size || ec) return false;
  std::ifstream in(p, std::ios::binary);
  // Reads in 1 MiB pieces, so a file over 64 MiB is never held whole.
  std::string piece(1 << 20, '\0');
  for (size_t at = 0; at < d.size;) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    // A read that returns nothing before size is reached gives false rather than looping forever.
    if (got == 0) return false;
    for (size_t i = 0; i < got; ++i, ++at) {
      const char want = at < d.head.size() ? d.head[at] : '\0';
      if (piece[i] != want) return false;
    }
  }
  return true;
}

// Two damaged files in a row, each kept aside by the program: the second never takes the
// first one's place, and both stay byte for byte what they were.
TEST(DataFiles, TwoSetAsidesInARowKeepBothCopies) {
  // (64 << 20) + 1 is one byte over the 64 MiB that start-up reads, so the store is left unread
  // and is kept aside only at the first change.
  const size_t past_store_limit = (size_t{64} << 20) + 1;  // not read at start: kept at the first change
  // Each run creates a new Engine over the damaged file and adds one project, and that save must
  // move the damaged file aside first.
  auto start_and_add = [](const fs::path& data, int run) {
    auto engine = Engine::create(data / "projects.json", data / "logs");
    ASSERT_TRUE(engine->add_project(ProjectConfig{.id = "run" + std::to_string(run), .name = "n", .path = "/p",
                                                  .command = "c"}));
  };
  struct Case {
    const char* name;
    const char* file;
    Damage damage[2];
    // One run of the program on the damaged file: a start and a change of what the file holds.
    std::function<void(const fs::path& data, int run)> run;
    const char* saved;  // found in the file after the second run
  } cases[] = {
      {"projects.json refused at start", "projects.json", {{"{", 1}, {"not json", 8}},
       start_and_add,
       R"("id": "run1")"},
      {"projects.json kept at the first change", "projects.json",
       {{R"({"version":1,"projects":[{"id":"a","name":"a","path":"/p","command":"c"}]})", past_store_limit},
        {R"({"version":1,"projects":[{"id":"b","name":"b","path":"/p","command":"c"}]})", past_store_limit}},
       start_and_add,
       R"("id": "run1")"},
      {"network.json kept at its save", "network.json",
       {{R"({"mode":"custom","url":"http://first:1"})", kNetworkFileLimit + 1},
        {R"({"mode":"custom","url":"http://second:2"})", kNetworkFileLimit + 1}},
       [](const fs::path&, int run) {
         // The first run saves automatic mode and the second direct, so the final file must show
         // direct. Each save is what moves the over-limit file aside.
         const NetworkConfig config{run == 0 ? ProxyMode::automatic() : ProxyMode::direct(), {}, false};
         ASSERT_TRUE(set_network_settings(config, {}).ok());
       },
       R"("mode":"direct")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const fs::path data = *data_dir(), file = data / c.file;
    // Makes the data folder before any damaged file is written into it.
    ASSERT_TRUE(ensure_private_dir(data).ok());
    for (int run = 0; run < 2; ++run) {
      write_damage(file, c.damage[run]);
      c.run(data, run);
    }
    // The first damaged file took bak and the second took bak.1, each still byte for byte what it
    // was.
    EXPECT_TRUE(holds(fs::path(file) += ".bak", c.damage[0]));
    EXPECT_TRUE(holds(fs::path(file) += ".bak.1", c.damage[1]));
    EXPECT_NE(read_file(file).find(c.saved), std::string::npos) << read_file(file);
  }
}

// A projects.json that start-up did not take in, with every name to keep it aside taken,
// stays where it is: no save can write, so a change of the list is refused with a text that
// names the file and says what to do, and nothing changes. Once a name is free, the next
// change keeps the file there and is saved.
TEST_F(EngineStartup, ChangeThatCannotBeSavedIsRefused) {
  // Two ways a store is left unsaved: refused at start, or too large to be read at start.
  const Damage cases[] = {
      {"not json", 8},                                                     // refused at start
      {R"({"version":1,"projects":[{"id":"x","name":"x","path":"/p","command":"c"}]})",
       (size_t{64} << 20) + 1},                                           // not read at start
  };
  const fs::path bak = data() / "projects.json.bak";
  auto kept = [&](int n) { return n == 0 ? bak : fs::path(bak) += "." + std::to_string(n); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    fs::remove_all(data());
    // Fills bak and every numbered name, so no name is free.
    for (int n = 0; n < kAsideNames; ++n) write_file(kept(n), "copy " + std::to_string(n));
    write_damage(store(), c);
    auto engine = load();

    auto added = engine->add_project(ProjectConfig{.id = "a", .name = "a", .path = "/p", .command = "c"});
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().kind(), EngineError::Kind::io);
    // The message names the store, the range of taken names and what to do.
    EXPECT_EQ(added.error().message(),
              "IO error: the change is not made, as projects.json cannot be saved: every name to keep " +
                  store().string() + " aside is taken (" + bak.string() +
                  " and projects.json.bak.1 to projects.json.bak.99): move those kept copies elsewhere, then try again");
    // The refused add leaves the engine empty, and the damaged file and every kept copy as they
    // were.
    EXPECT_TRUE(engine->project_ids().empty());
    EXPECT_TRUE(holds(store(), c));
    for (int n = 0; n < kAsideNames; ++n) EXPECT_EQ(read_file(kept(n)), "copy " + std::to_string(n));

    // With bak.7 the only free name, the next add moves the damaged file there and then saves the
    // store.
    fs::remove(kept(7));
    ASSERT_TRUE(engine->add_project(ProjectConfig{.id = "b", .name = "b", .path = "/p", .command = "c"}));
    EXPECT_TRUE(holds(kept(7), c));
    EXPECT_EQ(engine->project_ids(), std::vector<std::string>{"b"});
    EXPECT_NE(read_file(store()).find(R"("id": "b")"), std::string::npos);
  }
}

// A folder in the store's place starts with no projects and is neither moved nor replaced at
// start.
TEST_F(EngineStartup, UnreadableFileIsNeverSavedOverByStartUp) {
  // A folder in the file's place cannot be read as a file.
  fs::create_directories(store());
  auto engine = load();
  EXPECT_TRUE(engine->project_ids().empty());
  EXPECT_TRUE(fs::is_directory(store()));
  EXPECT_FALSE(fs::exists(data() / "projects.json.bak"));
  engine->save_projects(false);  // an automatic save keeps off the file
  EXPECT_TRUE(fs::is_directory(store()));
}

// None of these stores is read at start. The first add moves the entry itself to bak, with the
// same inode and size even for a link or a fifo, and then writes a regular store file.
TEST(EngineStore, FileNotReadWholeIsKeptAsideByTheFirstChange) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      // One byte past the 64 MiB that start-up reads (sparse: the test writes little).
      {"file over the limit",
       [](const fs::path& p) {
         write_file(p, R"({"version":1,"projects":[{"id":"old","name":"o","path":"/p","command":"c"}]})");
         ASSERT_EQ(::truncate(p.c_str(), (off_t{64} << 20) + 1), 0);
       }},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("elsewhere/projects.json", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const fs::path data = home / "data", store = data / "projects.json";
    fs::create_directories(data);
    c.make(store);
    // lstat records the entry rather than a link's target, so the inode check proves that a link
    // was moved, not followed.
    struct stat before {};
    ASSERT_EQ(::lstat(store.c_str(), &before), 0);

    auto engine = Engine::create(store, data / "logs");
    EXPECT_TRUE(engine->project_ids().empty());
    ASSERT_TRUE(engine->add_project(ProjectConfig{.id = "new", .name = "n", .path = "/p", .command = "c"}).ok());

    // The user's file is the backup itself, untouched; the store holds the change.
    struct stat kept {};
    ASSERT_EQ(::lstat((data / "projects.json.bak").c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, before.st_ino);
    EXPECT_EQ(kept.st_size, before.st_size);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(store)));
    EXPECT_NE(read_file(store).find(R"("id": "new")"), std::string::npos);
  }
}

// Log lines are parsed back from the file at start. Lines with an unknown stream tag, without the
// record layout, or with an impossible time are skipped, and a trailing CR is dropped. An invalid
// byte is replaced rather than the line being dropped. Kept lines are numbered 1, 2 and 3 in file
// order.
TEST_F(EngineStartup, ReloadsLogTailsAndNumbersThemFirst) {
  write_file(store(), R"({"version":1,"projects":[{"id":"web","name":"w","path":"/p","command":"c"}]})");
  std::string log = format_log_record(1714572239000, LogStream::err, "boom") + "\n" +
                    "2024-05-01 14:03:59 [WARN] skipped\n" + "no-blanks\n" +
                    format_log_record(1714572240000, LogStream::out, "") + "\r\n" +
                    "2024-05-01 14:03:59 [OUT] bad \xff byte\n" + "2024-13-45 99:99:99 [OUT] bad time\n";
  write_file(data() / "logs" / "web.log", log);
  auto engine = load();
  auto lines = engine->service("web").value()->logs.tail(10);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (LogLine{1714572239000, 1, LogStream::err, "boom"}));
  EXPECT_EQ(lines[1], (LogLine{1714572240000, 2, LogStream::out, ""}));
  EXPECT_EQ(lines[2].text, "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(lines[2].seq, 3u);
}

// An id that climbs out of the log folder still loads as a project but gets no log file.
TEST_F(EngineStartup, UnsafeIdFromDiskGetsNoLogFile) {
  write_file(store(), R"({"version":1,"projects":[{"id":"../../escape","name":"w","path":"/p","command":"c"}]})");
  auto engine = load();
  auto handle = engine->service("../../escape");
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(handle.value()->log_file, nullptr);
}

// With logs being a plain file, the folder cannot be made, so the engine warns on stderr, keeps no
// log_dir and gives its services no log file.
TEST_F(EngineStartup, LogFolderThatCannotBeMadeKeepsLogsInMemory) {
  write_file(store(), R"({"version":1,"projects":[{"id":"web","name":"w","path":"/p","command":"c"}]})");
  write_file(data() / "logs", "a file, not a folder");
  ::testing::internal::CaptureStderr();
  auto engine = load();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("log dir creation failed (falling back to in-memory logs): "), std::string::npos) << err;
  EXPECT_FALSE(engine->log_dir().has_value());
  EXPECT_EQ(engine->service("web").value()->log_file, nullptr);
}

// A fault at any one write step leaves the previous store and no temp sibling behind. Once faults
// are cleared, the changed config is saved.
TEST_F(EngineStartup, FailedSaveLeavesPreviousFile) {
  write_file(store(), R"({"version":1,"projects":[{"id":"web","name":"w","path":"/p","command":"c"}]})");
  auto engine = load();
  const std::string before = read_file(store());
  for (auto step : {WriteStep::open, WriteStep::write, WriteStep::sync, WriteStep::rename}) {
    // The hook fails only the chosen step, and it is reset to nullptr so later saves and tests run
    // normally.
    set_write_fault_for_testing([step](WriteStep s) { return s == step; });
    engine->service("web").value()->set_config(ProjectConfig{.id = "web", .name = "changed", .path = "/p", .command = "c"});
    engine->save_projects();
    set_write_fault_for_testing(nullptr);
    EXPECT_EQ(read_file(store()), before);
    EXPECT_FALSE(fs::exists(temp_sibling(store())));
  }
  engine->save_projects();
  EXPECT_NE(read_file(store()).find("\"changed\""), std::string::npos);
}

// A lookup in a default-constructed Engine reports not_found with the id.
TEST(EngineService, UnknownIdIsNotFound) {
  Engine engine;
  auto r = engine.service("nope");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), EngineError::not_found("nope"));
}

}  // namespace
}  // namespace zorvik
