#include "zorvik/audit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <fstream>
#include <future>

#include "test_env.hpp"
#include "zorvik/atomic_file.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/monitor.hpp"
#include "zorvik/text.hpp"

namespace zorvik {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

size_t count_lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

std::string chinese(size_t chars) {
  std::string s;
  for (size_t i = 0; i < chars; ++i) s += "\xE4\xB8\xAD";  // 中
  return s;
}

TEST(AuditEvent, LineFormIsCompactInFieldOrder) {
  struct Case {
    AuditEvent event;
    std::string line;
  } cases[] = {
      {{5, "web", Actor::gui, "start", std::nullopt}, R"({"ts_ms":5,"project_id":"web","actor":"gui","action":"start"})"},
      {{0, "a", Actor::api, "stop", ""}, R"({"ts_ms":0,"project_id":"a","actor":"api","action":"stop","detail":""})"},
      {{1, "a", Actor::mcp, "crash", "say \"hi\"\\\n\x01"},
       R"({"ts_ms":1,"project_id":"a","actor":"mcp","action":"crash","detail":"say \"hi\"\\\n\u0001"})"},
      {{2, "a", Actor::system, "learn_url", "\xE4\xB8\xAD"},
       "{\"ts_ms\":2,\"project_id\":\"a\",\"actor\":\"system\",\"action\":\"learn_url\",\"detail\":\"\xE4\xB8\xAD\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audit_event_line(c.event), c.line);
    EXPECT_EQ(parse_audit_event(c.line), c.event) << c.line;  // read -> write -> same event
  }
}

TEST(AuditEvent, ReaderRefusesWhatIsNotOneEvent) {
  const char* refused[] = {
      "",
      "   ",
      R"({"ts_ms":1,"project_id":"a","actor":"robot","action":"start"})",
      R"({"ts_ms":1,"project_id":"a","actor":"gui"})",
      R"({"ts_ms":-1,"project_id":"a","actor":"gui","action":"start"})",
      R"({"ts_ms":1.5,"project_id":"a","actor":"gui","action":"start"})",
      R"({"ts_ms":"1","project_id":"a","actor":"gui","action":"start"})",
      R"({"ts_ms":1,"project_id":"a","actor":"gui","action":"start","detail":5})",
      R"({"ts_ms":1,"project_id":"a","actor":"gui","action":"start"} x)",
      R"([1,"a","gui","start"])",
  };
  for (const char* line : refused) EXPECT_FALSE(parse_audit_event(line).has_value()) << line;

  auto e = parse_audit_event(R"(  {"ts_ms":7,"extra":[1],"project_id":"a","actor":"gui","action":"stop","detail":null} )");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, (AuditEvent{7, "a", Actor::gui, "stop", std::nullopt}));
}

TEST(AuditEvent, DetailKeeps160Characters) {
  EXPECT_EQ(truncate_detail(chinese(200)), chinese(160));
  EXPECT_EQ(truncate_detail(chinese(200)).size(), 480u);
  EXPECT_EQ(truncate_detail("short"), "short");
  EXPECT_EQ(truncate_detail(std::string(161, 'a')), std::string(160, 'a'));
}

class AuditLog : public ::testing::Test {
 protected:
  fs::path events() const { return home_ / "data/events.jsonl"; }
  std::shared_ptr<Engine> load() { return Engine::create(home_ / "data/projects.json", std::nullopt); }
  // A file of `n` valid lines for project "p", ts_ms 1..n.
  void write_events(size_t n, const std::string& extra = "") {
    std::string text;
    for (size_t i = 1; i <= n; ++i) text += audit_event_line({i, "p", Actor::gui, "start", std::nullopt}) + "\n";
    write_file(events(), text + extra);
  }

  TempHome home_;
};

TEST_F(AuditLog, RingKeeps200AndTheFileKeepsAll) {
  fs::create_directories(home_ / "data");
  auto engine = load();
  EXPECT_TRUE(engine->audit_events().empty());
  EXPECT_FALSE(fs::exists(events()));
  for (int i = 0; i < 201; ++i) engine->record_event("p" + std::to_string(i), Actor::api, "start");
  auto ring = engine->audit_events();
  ASSERT_EQ(ring.size(), 200u);
  EXPECT_EQ(ring.front().project_id, "p1");
  EXPECT_EQ(ring.back().project_id, "p200");
  EXPECT_GT(ring.back().ts_ms, 0u);
  const std::string text = read_file(events());
  EXPECT_EQ(count_lines(text), 201u);
  EXPECT_EQ(text.substr(text.rfind('{', text.size() - 2)),
            audit_event_line(ring.back()) + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(events().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AuditLog, LoadKeepsTheLast200ValidEventsInFileOrder) {
  write_events(300, "{\"ts_ms\":1,\"project_id\":\"p\",\"actor\":\"robot\",\"action\":\"start\"}\n"
                    "{\"ts_ms\":1,\"project_id\":\"p\",\"actor\":\"gui\"}\n"
                    "\n"
                    "not json\n"
                    "{\"ts_ms\":301,\"project_id\":\"p\xff\",\"actor\":\"gui\",\"action\":\"start\"}\r\n");
  auto ring = load()->audit_events();
  ASSERT_EQ(ring.size(), 200u);
  EXPECT_EQ(ring.front().ts_ms, 102u);
  EXPECT_EQ(ring[198].ts_ms, 300u);
  EXPECT_EQ(ring.back().project_id, "p\xEF\xBF\xBD");  // an undecodable byte spoils nothing else
}

TEST_F(AuditLog, RotatesOnlyWhenPastTheLimit) {
  // Exactly at the limit: the next record appends.
  std::string text;
  size_t n = 0;
  while (text.size() + 100 <= kEventsFileLimit) {
    text += std::string(99, 'x') + "\n";
    ++n;
  }
  text += std::string(kEventsFileLimit - text.size() - 1, 'y') + "\n";
  ++n;
  ASSERT_EQ(text.size(), kEventsFileLimit);
  write_file(events(), text);
  auto engine = load();
  engine->record_event("p", Actor::gui, "stop", "first");
  engine->settle_audit_file();
  EXPECT_EQ(count_lines(read_file(events())), n + 1);

  // Now past it: the rotation keeps the newer half of the n + 1 lines, then the new line.
  engine->record_event("p", Actor::gui, "stop", "second");
  engine->settle_audit_file();
  const std::string after = read_file(events());
  EXPECT_EQ(count_lines(after), (n + 1) / 2 + 1);
  EXPECT_NE(after.find("\"detail\":\"first\"}\n{"), std::string::npos);
  EXPECT_NE(after.find("\"detail\":\"second\"}\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(home_ / "data/events.jsonl.tmp"));
}

TEST_F(AuditLog, AnEventAfterALineCutShortStartsALineOfItsOwn) {
  write_file(events(), std::string(kEventsFileLimit + 10, 'z'));  // no line end, not even UTF-8 JSON
  auto engine = load();
  engine->record_event("p", Actor::system, "adopt", "pgid 42");
  engine->settle_audit_file();
  const std::string text = read_file(events());
  EXPECT_EQ(text, audit_event_line(parse_audit_event(text).value()) + "\n");
  auto ring = load()->audit_events();
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring[0].detail, "pgid 42");
}

TEST_F(AuditLog, UndecodableFileIsStillRotated) {
  std::string text;
  size_t n = 0;
  for (; text.size() <= kEventsFileLimit; ++n) text += "\xff\xfe broken line\n";
  write_file(events(), text);
  auto engine = load();
  engine->record_event("p", Actor::gui, "start");
  engine->settle_audit_file();
  EXPECT_EQ(count_lines(read_file(events())), n / 2 + 1);
}

// A file grown far past the limit elsewhere: the record that finds it so returns without
// waiting for the rotation, which reads only the file's newest part and leaves a file near
// the limit holding the newest whole lines, in order.
TEST_F(AuditLog, RotationOfAFileFarPastTheLimitIsBoundedAndOffTheRecordersWay) {
  // 256 MiB that take no room (one long line of zero bytes), then 1 MiB of events.
  const size_t n = 4 * kEventsFileLimit / 64;
  std::string tail;
  for (size_t i = 1; i <= n; ++i)
    tail += R"({"ts_ms":)" + std::to_string(i) + R"(,"project_id":"p","actor":"gui","action":"start"})" "\n";
  write_file(events(), "");
  ASSERT_EQ(::truncate(events().c_str(), off_t{256} << 20), 0);
  {
    std::ofstream out(events(), std::ios::binary | std::ios::app);
    out << tail;
  }
  auto engine = load();

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  set_write_fault_for_testing([released](WriteStep step) {
    if (step == WriteStep::open) released.wait();  // the rotation's write waits here
    return false;
  });
  auto recorded = std::async(std::launch::async, [&] { engine->record_event("p", Actor::api, "start", "new"); });
  const bool returned = recorded.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  release.set_value();
  recorded.wait();
  engine->settle_audit_file();
  set_write_fault_for_testing(nullptr);
  EXPECT_TRUE(returned) << "the record waited for the rotation";

  const std::string text = read_file(events());
  EXPECT_LE(text.size(), kEventsFileLimit * 101 / 100);  // near the limit, not half of all
  std::vector<std::string_view> lines = split_lines(text);
  ASSERT_GT(lines.size(), 1000u);
  EXPECT_EQ(parse_audit_event(lines.back())->detail, "new");
  for (size_t i = 0; i + 1 < lines.size(); ++i) {  // the newest of the old lines, each whole
    auto e = parse_audit_event(lines[i]);
    ASSERT_TRUE(e) << lines[i];
    EXPECT_EQ(e->ts_ms, n - (lines.size() - 2) + i);
  }
}

// A file grown far past the limit while the program was not running: the start still reads
// the project's newest events, from the file's newest whole lines.
TEST_F(AuditLog, TheNewestEventsOfALargeFileLoadAtStart) {
  write_file(home_ / "data/projects.json",
             R"({"version":1,"projects":[{"id":"web","name":"w","path":"/p","command":"c"}]})");
  const std::string padding = audit_event_line({1, "old", Actor::system, "exit", "padding"}) + "\n";
  std::string text;
  text.reserve((20 << 20) + 64 * 1024);
  while (text.size() < (size_t{20} << 20)) text += padding;
  constexpr size_t kRecent = 120;
  for (size_t i = 1; i <= kRecent; ++i)
    text += audit_event_line({1000 + i, "web", Actor::api, "start", "recent " + std::to_string(i)}) + "\n";
  write_file(events(), text);

  auto engine = load();
  auto ring = engine->audit_events();
  ASSERT_EQ(ring.size(), kAuditRingSize);
  EXPECT_EQ(ring.front().project_id, "old");
  for (size_t i = 0; i < kRecent; ++i)
    EXPECT_EQ(ring[kAuditRingSize - kRecent + i].detail, "recent " + std::to_string(i + 1));
  auto live = engine->live_detail("web");
  ASSERT_TRUE(live);
  ASSERT_EQ(live->events.size(), kLiveEvents);
  EXPECT_EQ(live->events.back()["detail"], "recent " + std::to_string(kRecent));
  EXPECT_EQ(live->events.front()["ts_ms"], 1000 + kRecent - kLiveEvents + 1);
}

// Whatever stands before the events recorded (here a line longer than the part a rotation
// reads, ended or not), a rotation drops only older lines: every event recorded is in the
// file afterwards, in order. The load at start looks back past such a line for the events
// before it.
TEST_F(AuditLog, ARotationKeepsEveryEventRecordedSinceItWasDue) {
  std::string events_before;
  for (uint64_t i = 1; i <= 3; ++i) events_before += audit_event_line({i, "p", Actor::gui, "start", std::nullopt}) + "\n";
  const std::string long_line(600 * 1024, 'x');
  struct Case {
    const char* name;
    std::string before;
    size_t loaded;  // events in the ring after the load
  };
  const Case cases[] = {
      {"a long line", long_line + "\n", 0},
      {"a long line not ended", long_line, 0},
      {"events, then a long line", events_before + long_line + "\n", 3},
      {"events, then a long line not ended", events_before + long_line, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_ / "data");
    write_file(events(), c.before);
    auto engine = load();
    EXPECT_EQ(engine->audit_events().size(), c.loaded);

    // The rotation runs before the second record or after it: either way both are kept.
    engine->record_event("p", Actor::api, "start", "first");
    engine->record_event("p", Actor::api, "stop", "second");
    engine->settle_audit_file();

    const std::string text = read_file(events());
    EXPECT_LE(text.size(), kEventsFileLimit);  // rotated: the long line is gone
    const std::vector<std::string_view> lines = split_lines(text);
    ASSERT_GE(lines.size(), 2u) << text.substr(0, 200);
    EXPECT_EQ(parse_audit_event(lines[lines.size() - 2]).value_or(AuditEvent{}).detail, "first");
    EXPECT_EQ(parse_audit_event(lines.back()).value_or(AuditEvent{}).detail, "second");
    EXPECT_EQ(text.back(), '\n');
  }
}

// Appends go through a symbolic link to the file it names; so does the rotation, and the
// link stays: the named file keeps every event.
TEST_F(AuditLog, ALinkedFileIsRotatedWhereItLies) {
  const fs::path target = home_ / "elsewhere/audit.jsonl";
  std::string text;
  for (size_t i = 1; text.size() <= kEventsFileLimit; ++i)
    text += audit_event_line({i, "p", Actor::gui, "start", std::nullopt}) + "\n";
  write_file(target, text);
  fs::create_directories(events().parent_path());
  fs::create_symlink(target, events());

  auto engine = load();
  engine->record_event("p", Actor::api, "stop", "rotates");
  engine->settle_audit_file();
  engine->record_event("p", Actor::api, "stop", "after");
  engine->settle_audit_file();

  EXPECT_TRUE(fs::is_symlink(events()));
  EXPECT_EQ(fs::read_symlink(events()), target);
  const std::string kept = read_file(target);
  EXPECT_LT(kept.size(), text.size());
  EXPECT_NE(kept.find("\"detail\":\"rotates\"}\n"), std::string::npos);
  EXPECT_NE(kept.find("\"detail\":\"after\"}\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(target.parent_path() / "audit.jsonl.tmp"));
}

TEST(AuditRing, EngineWithoutStoreKeepsEventsInMemory) {
  Engine engine;
  engine.record_event("p", Actor::gui, "restart", truncate_detail("boom"));
  ASSERT_EQ(engine.audit_events().size(), 1u);
  EXPECT_EQ(engine.audit_events()[0].detail, "boom");
}

}  // namespace
}  // namespace zorvik
