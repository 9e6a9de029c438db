#include "zorvik/service_output.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "child_pipe.hpp"
#include "log_rotation.hpp"
#include "test_env.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/log_record.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/text.hpp"

namespace zorvik {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

const std::string kMarker(kTruncatedMarker);

size_t count_lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// One project's service with a log folder, the engine-wide counter and an output channel.
class Output : public ::testing::Test {
 protected:
  Output() {
    links_.service_events = std::make_shared<Broadcast<ServiceEvent>>(16);
    links_.config_events = std::make_shared<Broadcast<ConfigEvent>>(16);
    links_.status_seq = std::make_shared<std::atomic<uint64_t>>(0);
    handle_ = ServiceHandle::create(links_, ProjectConfig{.id = "web", .name = "Web"}, home_ / "logs", 1000);
    fs::create_directories(home_ / "logs");
  }
  fs::path log_path() const { return home_ / "logs/web.log"; }

  // Runs the reader over the output of a real child and waits for both to finish.
  std::vector<LogLine> pump(const std::string& script) {
    auto child = testing::spawn_sh(script);
    Runtime rt(2, 1);
    boost::asio::posix::stream_descriptor pipe(rt.executor(), child.read_fd);
    auto done = boost::asio::co_spawn(
        rt.executor(), pump_output(handle_, std::move(pipe), LogStream::err, child.pid, log_events_),
        boost::asio::use_future);
    EXPECT_EQ(done.wait_for(120s), std::future_status::ready);
    done.get();
    EXPECT_EQ(testing::wait_child(child.pid), 0);
    return handle_->logs.tail(LogRing::kCapacity);
  }

  TempHome home_;
  EngineLinks links_;
  std::shared_ptr<ServiceHandle> handle_;
  std::shared_ptr<Broadcast<LogEvent>> log_events_ = std::make_shared<Broadcast<LogEvent>>(8192);
  Broadcast<LogEvent>::Receiver rx_ = log_events_->subscribe();
};

TEST_F(Output, LinesAreCutCleanedNumberedAndRecordedEverywhere) {
  links_.status_seq->store(41);  // numbers continue the engine-wide counter
  const std::string x65536 = "head -c 65536 /dev/zero | tr '\\0' x";
  auto lines = pump(
      "printf 'plain\\n'; printf '\\033[31mred\\033[0m  \\r\\n'; printf '   \\n';"
      "printf 'a\\033]0;title\\007b\\n'; printf 'a\\033]0;t\\033\\\\b\\n'; printf 'a\\033(Bb\\n';"
      "printf 'bad \\377 byte\\n';" +
      x65536 + "; printf '\\n';" +                                       // 65,536 bytes + "\n": cut
      "head -c 100000 /dev/zero | tr '\\0' y; printf '\\nnext\\n';" +   // longer: the rest is dropped
      "head -c 65530 /dev/zero | tr '\\0' z; printf '\\033[1111111111\\n';" +  // cut inside a sequence
      x65536);                                                           // at the end, no line end: whole
  const std::vector<std::string> want = {
      "plain", "red", "", "ab", "ab", "aBb", "bad \xEF\xBF\xBD byte",
      std::string(65536, 'x') + kMarker,
      std::string(65536, 'y') + kMarker,
      "next",
      std::string(65530, 'z') + "runcated)",  // the marker's start up to its "t" ends the sequence
      std::string(65536, 'x'),
  };
  ASSERT_EQ(lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(lines[i].text, want[i]) << "line " << i << ": " << lines[i].text.substr(0, 40);
    EXPECT_EQ(lines[i].seq, 42 + i);
    EXPECT_EQ(lines[i].stream, LogStream::err);
  }

  // The channel carried each line with its project, and the file holds one record each.
  for (const auto& line : lines) {
    auto ev = rx_.try_recv();
    ASSERT_TRUE(ev.has_value());
    EXPECT_EQ(ev.value->project_id, "web");
    EXPECT_EQ(ev.value->line, line);
  }
  const std::string file = read_file(log_path());
  EXPECT_EQ(count_lines(file), want.size());
  EXPECT_EQ(file.substr(0, file.find('\n')), format_log_record(lines[0].ts_ms, LogStream::err, "plain"));
  struct stat st {};
  ASSERT_EQ(::stat(log_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An escape or a byte above ASCII is found wherever it stands in a line (the plain-text check
// looks at eight bytes at a time, then at the rest one by one).
TEST_F(Output, EscapesAndNonAsciiBytesAreFoundAtEveryPosition) {
  std::string script;
  std::vector<std::string> want;
  for (int pos = 0; pos < 20; ++pos) {
    const std::string head(static_cast<size_t>(pos), 'a');
    const std::string tail(static_cast<size_t>(19 - pos), 'b');
    script += "printf '" + head + "\\033[31m" + tail + "\\n'; printf '" + head + "\\303\\251" + tail + "\\n';";
    want.push_back(head + tail);
    want.push_back(head + "\xC3\xA9" + tail);
  }
  auto lines = pump(script);
  ASSERT_EQ(lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i].text, want[i]) << "line " << i;
}

// The reader waits whenever it has emptied the pipe; each line that comes after such a wait
// is recorded at once, while the child still holds the pipe open.
TEST_F(Output, LinesAfterQuietSpellsArriveWhileTheChildRuns) {
  auto child = testing::spawn_sh("for i in 1 2 3 4 5; do echo line $i; sleep 0.05; done; exec sleep 60");
  Runtime rt(4, 1);
  boost::asio::posix::stream_descriptor pipe(rt.executor(), child.read_fd);
  auto done = boost::asio::co_spawn(
      rt.executor(), pump_output(handle_, std::move(pipe), LogStream::out, child.pid, log_events_),
      boost::asio::use_future);
  for (int i = 0; i < 1000 && handle_->logs.size() < 5; ++i) std::this_thread::sleep_for(10ms);
  auto lines = handle_->logs.tail(10);
  ::kill(child.pid, SIGKILL);
  EXPECT_EQ(done.wait_for(30s), std::future_status::ready);
  testing::wait_child(child.pid);
  ASSERT_EQ(lines.size(), 5u);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].text, "line " + std::to_string(i + 1));
}

TEST_F(Output, RingKeepsTheNewest5000) {
  auto memory_only = ServiceHandle::create(links_, ProjectConfig{.id = "mem"}, std::nullopt, 1000);
  for (int i = 1; i <= 5001; ++i) write_log_line(*memory_only, *log_events_, LogStream::out, std::to_string(i));
  EXPECT_EQ(memory_only->logs.size(), 5000u);
  auto tail = memory_only->logs.tail(10);
  ASSERT_EQ(tail.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(tail[i].text, std::to_string(4992 + i));
}

// The ring wraps over its slots: whatever the batches and whichever text each slot held
// before, the tail is the newest lines in order.
TEST(LogRing, TailStaysInOrderAcrossWrapsAndBatches) {
  LogRing ring(3);
  std::vector<LogLine> all;  // every line pushed since the last clear
  uint64_t seq = 0;
  auto make = [&](std::string text) {
    ++seq;
    return LogLine{seq * 10, seq, seq % 2 ? LogStream::out : LogStream::err, std::move(text)};
  };
  auto batch = [&](std::vector<std::string> texts) {
    std::vector<LogLine> lines;
    for (auto& t : texts) lines.push_back(make(t));
    all.insert(all.end(), lines.begin(), lines.end());
    ring.push_all(lines);
  };
  auto expect_tail = [&](const char* when) {
    for (size_t n = 0; n <= 4; ++n) {
      const size_t want = std::min({n, all.size(), size_t{3}});
      EXPECT_EQ(ring.tail(n), std::vector<LogLine>(all.end() - static_cast<std::ptrdiff_t>(want), all.end()))
          << when << " n=" << n;
    }
    EXPECT_EQ(ring.size(), std::min(all.size(), size_t{3})) << when;
  };
  expect_tail("empty");
  batch({"a", "b"});
  expect_tail("not full");
  batch({std::string(5000, 'L'), "c"});
  expect_tail("wrapped once");
  batch({"d", "e", "f", "g", "h"});
  expect_tail("batch longer than the ring");
  all.push_back(make("i"));
  ring.push(all.back());
  expect_tail("single push");
  ring.clear();
  all.clear();
  expect_tail("cleared");
  batch({"j"});
  expect_tail("after clear");
}

// Fills the log file with `records` records whose total size is `total` bytes.
void fill_log(const fs::path& path, size_t records, size_t total) {
  std::string text;
  for (size_t i = 1; i < records; ++i) text += format_log_record(1714572239000, LogStream::out, "old " + std::to_string(i)) + "\n";
  std::string last = format_log_record(1714572239000, LogStream::out, "old last ");
  last.append(total - text.size() - last.size() - 1, '.');
  text += last + "\n";
  write_file(path, text);
}

TEST_F(Output, LogFileKeepsTheNewerHalfOncePastOneMebibyte) {
  const size_t record = format_log_record(0, LogStream::out, "new").size() + 1;
  // Exactly at the limit after the write: kept whole.
  fill_log(log_path(), 19999, kLogFileLimit - record);
  write_log_line(*handle_, *log_events_, LogStream::out, "new");
  EXPECT_EQ(fs::file_size(log_path()), kLogFileLimit);

  // One byte past it: the newest 10,000 of 20,000 records remain, the written one last.
  fill_log(log_path(), 19999, kLogFileLimit + 1 - record);
  write_log_line(*handle_, *log_events_, LogStream::out, "new");
  std::string text = read_file(log_path());
  EXPECT_EQ(count_lines(text), 10000u);
  EXPECT_EQ(text.rfind("new\n"), text.size() - 4);
  EXPECT_EQ(text.substr(20, 16), "[OUT] old 10001\n");  // the first kept record
  EXPECT_EQ(text.find("[OUT] old 10000\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(home_ / "logs/web.log.tmp"));

  // The next line reopens the shortened file and appends after the kept records.
  write_log_line(*handle_, *log_events_, LogStream::err, "after");
  text = read_file(log_path());
  EXPECT_EQ(count_lines(text), 10001u);
  EXPECT_EQ(text.rfind("[ERR] after\n"), text.size() - 12);
}

TEST_F(Output, LinesOfOneReadKeepTheirOrderEverywhere) {
  // 3000 lines in one write: they arrive in a few reads, each recorded as one batch.
  auto lines = pump("i=0; s=''; while [ $i -lt 3000 ]; do s=\"$s$i\n\"; i=$((i+1)); done; printf \"$s\"");
  ASSERT_EQ(lines.size(), 3000u);
  const std::string file = read_file(log_path());
  size_t at = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text, std::to_string(i));
    if (i > 0) {
      EXPECT_EQ(lines[i].seq, lines[i - 1].seq + 1);
    }
    auto ev = rx_.try_recv();
    ASSERT_TRUE(ev.has_value()) << i;
    EXPECT_EQ(ev.value->line, lines[i]);
    const std::string record = format_log_record(lines[i].ts_ms, LogStream::err, lines[i].text) + "\n";
    ASSERT_EQ(file.compare(at, record.size(), record), 0) << i;
    at += record.size();
  }
  EXPECT_EQ(at, file.size());
}

TEST_F(Output, RotationIsCheckedAfterEachBatch) {
  auto batch = [](std::initializer_list<const char*> texts) { return std::vector<std::string>(texts.begin(), texts.end()); };
  const size_t record = format_log_record(0, LogStream::out, "a").size() + 1;
  // A batch that ends exactly at the limit leaves the file whole...
  fill_log(log_path(), 9997, kLogFileLimit - 3 * record);
  write_log_lines(*handle_, *log_events_, LogStream::out, batch({"a", "b", "c"}));
  EXPECT_EQ(fs::file_size(log_path()), kLogFileLimit);
  // ...and the next one, counted from the size in memory, passes it: the newer half of the
  // 10,002 records stays, the whole batch last and in order.
  write_log_lines(*handle_, *log_events_, LogStream::out, batch({"d", "e"}));
  std::string text = read_file(log_path());
  EXPECT_EQ(count_lines(text), 5001u);
  auto records = split_lines(text);
  ASSERT_EQ(records.size(), 5001u);
  EXPECT_EQ(records[0].substr(20), "[OUT] old 5002");
  const char* newest[] = {"a", "b", "c", "d", "e"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(records[4996 + i].substr(20), std::string("[OUT] ") + newest[i]);
  // The shortened file is reopened, its size read again.
  const size_t kept = text.size();
  write_log_lines(*handle_, *log_events_, LogStream::err, batch({"f"}));
  EXPECT_EQ(fs::file_size(log_path()), kept + record);
}

TEST_F(Output, UndecodableLogFileIsStillRotated) {
  std::string junk;
  size_t n = 0;
  for (; junk.size() <= kLogFileLimit; ++n) junk += "2024-05-01 14:03:59 [OUT] \xff\xfe bad\n";
  write_file(log_path(), junk);
  write_log_line(*handle_, *log_events_, LogStream::out, "fresh");
  std::string text = read_file(log_path());
  EXPECT_EQ(count_lines(text), (n + 1) / 2);
  EXPECT_NE(text.find("\xEF\xBF\xBD\xEF\xBF\xBD bad\n"), std::string::npos);
  EXPECT_EQ(text.rfind("fresh\n"), text.size() - 6);
}

// The newer half is the same whether the file's tail can be kept as it is or the file has to
// be decoded and split: lines whole, undecodable bytes replaced, a "\r" before a line end dropped.
TEST(LogRotation, NewerHalfOfEveryKindOfFile) {
  testing::TempHome home;
  const struct {
    std::string before, after;
  } cases[] = {
      {"a\nb\nc\nd\n", "c\nd\n"},
      {"a\nb\nc\n", "c\n"},
      {"a\nb\nc", "c\n"},
      {"a\nb\nc\nd", "c\nd\n"},
      {"a\n\n\n\n", "\n\n"},
      {"one\n", "\n"},
      {"", "\n"},
      {"x\r\ny\r\n", "y\n"},
      {"x\r\ny\n", "y\n"},
      {"a\nb\r", "b\n"},
      {"a\nb\nc\rd\n", "c\rd\n"},
      {"\xff\nok\n", "ok\n"},
      {"ok\n\xff\n", "\xEF\xBF\xBD\n"},
      {"\xe2\x80\n\xe2\x80\xa6\n", "\xe2\x80\xa6\n"},
  };
  const auto path = home / "p.log";
  for (const auto& c : cases) {
    write_file(path, c.before);
    ASSERT_TRUE(keep_newer_half(path, false)) << c.before;
    EXPECT_EQ(read_file(path), c.after) << c.before;
  }
}

// A rotation that runs after more lines were appended halves only the lines before them and
// keeps them as they are, whatever stands before them: a line longer than the part read
// (ended or not) is dropped, never what follows it. A file cut short since is halved whole.
TEST(LogRotation, LinesAppendedBeforeTheRotationRanAreKept) {
  testing::TempHome home;
  constexpr size_t kNewest = 16;
  const std::string longer(100, 'x');
  const struct {
    std::string before, added, after;
  } cases[] = {
      {"a\nb\nc\nd\n", "new\nnewer\n", "c\nd\nnew\nnewer\n"},
      {"a\nb\nc\n", "new\n", "c\nnew\n"},
      {"one\n", "new\n", "new\n"},
      {"", "new\n", "new\n"},
      {"a\nb\n", "", "b\n"},
      {"one\n", "", "\n"},
      {longer + "\n", "new\nnewer\n", "new\nnewer\n"},
      {longer, "new\n", "new\n"},
      {"a\nb\nc\n" + longer + "\n", "new\n", "new\n"},
  };
  const auto path = home / "events.jsonl";
  for (const auto& c : cases) {
    write_file(path, c.before + c.added);
    ASSERT_TRUE(keep_newer_half_before(path, c.before.size(), kNewest, false)) << c.before;
    EXPECT_EQ(read_file(path), c.after) << c.before;
  }
  write_file(path, "a\nb\n");
  ASSERT_TRUE(keep_newer_half_before(path, 100, kNewest, false));
  EXPECT_EQ(read_file(path), "b\n");
}

// A reader left over from a removed project writes through its old handle while a new
// project with the same id owns "web.log": the new file never sees those lines, so they
// neither mix into it nor rotate it.
TEST_F(Output, RemovedProjectsLogFileTakesNoMoreWrites) {
  write_log_line(*handle_, *log_events_, LogStream::out, "before removal");
  handle_->remove_log_file();
  EXPECT_FALSE(fs::exists(log_path()));
  write_log_line(*handle_, *log_events_, LogStream::out, "left over");
  EXPECT_FALSE(fs::exists(log_path()));

  auto successor = ServiceHandle::create(links_, ProjectConfig{.id = "web", .name = "Web"}, home_ / "logs", 1000);
  const size_t record = format_log_record(0, LogStream::out, "own").size() + 1;
  fill_log(log_path(), 19999, kLogFileLimit - record);  // two more such lines rotate it
  write_log_line(*handle_, *log_events_, LogStream::out, "old");
  EXPECT_EQ(fs::file_size(log_path()), kLogFileLimit - record);
  write_log_line(*successor, *log_events_, LogStream::out, "own");
  const std::string text = read_file(log_path());
  EXPECT_EQ(count_lines(text), 20000u);
  EXPECT_EQ(text.rfind("[OUT] own\n"), text.size() - 10);
}

TEST_F(Output, LinesReloadIntoTheRingAtStart) {
  write_file(home_ / "data/projects.json",
             R"({"version":1,"projects":[{"id":"web","name":"w","path":"/p","command":"c"}]})");
  std::vector<std::string> texts;
  {
    auto engine = Engine::create(home_ / "data/projects.json", home_ / "data/logs");
    auto handle = engine->service("web").value();
    for (const char* t : {"one", "", "three \xE2\x9C\x93"}) {
      write_log_line(*handle, engine->log_events(), LogStream::err, t);
      texts.push_back(t);
    }
  }
  auto engine = Engine::create(home_ / "data/projects.json", home_ / "data/logs");
  auto lines = engine->tail_logs("web", 10).value();
  ASSERT_EQ(lines.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(lines[i].text, texts[i]);
    EXPECT_EQ(lines[i].stream, LogStream::err);
  }
}

TEST_F(Output, RemovedLogFileIsClosedAndDeleted) {
  write_log_line(*handle_, *log_events_, LogStream::out, "x");
  ASSERT_TRUE(fs::exists(log_path()));
  handle_->remove_log_file();
  EXPECT_FALSE(fs::exists(log_path()));
  handle_->remove_log_file();  // nothing left: still fine
  ServiceHandle::create(links_, ProjectConfig{.id = "mem"}, std::nullopt, 1000)->remove_log_file();
}

TEST(StripAnsi, RemovesSequencesAndTrailingSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\x1b[31mred\x1b[0m  \r", "red"},
      {"a\x1b]0;title\x07" "b", "ab"},
      {"a\x1b]0;title\x1b\\b", "ab"},
      {"a\x1b(Bb", "aBb"},
      {"a\x1b", "a"},
      {"a\x1b[12", "a"},                  // unfinished control sequence: the rest goes
      {"a\x1b]0;unfinished", "a"},         // unfinished command: the rest goes
      {"\x1b[1;32m\xE2\x9C\x93 ok\x1b[K", "\xE2\x9C\x93 ok"},
      {"a\x1b\xC3\xA9" "b", "ab"},         // ESC and one (multi-byte) character
      {"  lead\xE3\x80\x80", "  lead"},    // leading white space stays; U+3000 trails
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.in;
}

TEST(ClassifyFailure, NewestMatchingLineDecides) {
  using K = FailReason::Kind;
  auto lines = [](std::vector<std::string> texts) {
    std::vector<LogLine> out;
    for (auto& t : texts) out.push_back(LogLine{0, 0, LogStream::err, t});
    return out;
  };
  struct Case {
    std::vector<std::string> output;
    std::optional<K> reason;
  } cases[] = {
      {{"Error: listen EADDRINUSE: address already in use :::3000"}, K::port_in_use},
      {{"OSError: [Errno 98] Address already in use"}, K::port_in_use},
      {{"Error: Cannot find module 'express'"}, K::missing_dependency},
      {{"sh: 1: vite: command not found"}, K::command_not_found},
      {{"cd: /nope: No such file or directory"}, K::path_not_found},
      {{"Error: ENOENT: no such file"}, K::path_not_found},
      {{"bash: ./run.sh: Permission denied"}, K::permission_denied},
      {{"Error: EACCES: permission denied, open"}, K::permission_denied},
      {{"EADDRINUSE", "zsh: command not found: foo"}, K::command_not_found},  // newest line decides
      {{"ENOENT and permission denied"}, K::path_not_found},                  // table order in a line
      {{"port taken: EADDRINUSE", "shutting down", "bye"}, K::port_in_use},  // older lines are searched
      {{"all good", "listening on 3000"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = classify_failure(lines(c.output));
    ASSERT_EQ(got.has_value(), c.reason.has_value()) << (c.output.empty() ? "" : c.output.back());
    if (got) {
      EXPECT_EQ(got->kind, *c.reason) << c.output.back();
    }
  }
}

}  // namespace
}  // namespace zorvik
