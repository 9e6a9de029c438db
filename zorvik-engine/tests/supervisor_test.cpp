// Supervision with real child processes run through a fake login shell.
#include "zorvik/supervisor.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "test_env.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/url_detect.hpp"

namespace zorvik {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempHome;
using testing::eventually;
using testing::write_file;

class Supervision : public ::testing::Test {
 protected:
  Supervision() {
    testing::install_fake_login_shell(home_.root());
    fs::create_directories(home_ / "work");
    engine_ = Engine::create(home_ / "data/projects.json", home_ / "data/logs");
    engine_->restart_backoff_ms = 50;
  }
  ~Supervision() override { block_on_stop_all(*engine_); }

  std::shared_ptr<ServiceHandle> add(const std::string& id, const std::string& command,
                                     RestartPolicy restart = RestartPolicy::never) {
    ProjectConfig p{.id = id, .name = id, .path = (home_ / "work").string(), .command = command, .restart = restart};
    EXPECT_TRUE(engine_->add_project(p).ok());
    return engine_->service(id).value();
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(rt_.executor(), std::move(task), asio::use_future).get();
  }
  bool has_line(ServiceHandle& h, const std::string& text) {
    for (auto& l : h.logs.tail(LogRing::kCapacity))
      if (l.text == text) return true;
    return false;
  }

  TempHome home_;
  Runtime rt_{4, 2};
  std::shared_ptr<Engine> engine_;
};

TEST_F(Supervision, StartsRunsAndStreamsOutput) {
  auto rx = engine_->service_events().subscribe();
  auto h = add("web", "echo hello; echo oops >&2; exec sleep 30");
  auto r = run(engine_->start("web", Actor::gui));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, ServiceState::running);
  ASSERT_TRUE(r->pid.has_value());
  EXPECT_EQ(h->pgid(), r->pid);
  EXPECT_TRUE(eventually([&] { return has_line(*h, "hello") && has_line(*h, "oops"); }));
  EXPECT_TRUE(has_line(*h, "$ echo hello; echo oops >&2; exec sleep 30"));
  std::vector<ServiceState> seen;
  for (auto e = rx.try_recv(); e.has_value(); e = rx.try_recv()) seen.push_back(e.value->state.status);
  EXPECT_EQ(seen, (std::vector<ServiceState>{ServiceState::starting, ServiceState::running}));
  // The running group is saved for adoption.
  EXPECT_NE(read_file(home_ / "data/projects.json").find("\"pgid\": " + std::to_string(*r->pid)), std::string::npos);

  auto again = run(engine_->start("web", Actor::api));
  EXPECT_EQ(again.error(), EngineError::already_running());

  auto stopped = run(engine_->stop("web", Actor::gui));
  ASSERT_TRUE(stopped.ok()) << stopped.error().message();
  EXPECT_EQ(stopped->status, ServiceState::stopped);
  EXPECT_FALSE(h->pgid().has_value());
  EXPECT_EQ(run(engine_->stop("web", Actor::gui)).error(), EngineError::not_running());
}

// A folder typed as "~/sub" is kept as typed and means sub in the home folder: the service
// runs there and the stacks are read there.
TEST_F(Supervision, FolderTypedUnderTheHomeFolderIsWhereTheServiceRuns) {
  const fs::path sub = home_ / "home/sub";  // HOME is the temporary home's
  write_file(sub / "package.json", "{}");
  ProjectConfig p{.id = "home", .name = "home", .path = "~/sub", .command = "pwd -P; exec sleep 30"};
  ASSERT_TRUE(engine_->add_project(p).ok());
  auto h = engine_->service("home").value();
  auto r = run(engine_->start("home", Actor::gui));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(eventually([&] { return has_line(*h, fs::canonical(sub).string()); }));
  EXPECT_EQ(h->config().path, "~/sub");
  EXPECT_EQ(h->config().stacks, (std::vector<StackInfo>{{"Node.js", std::nullopt}}));
  EXPECT_NE(read_file(home_ / "data/projects.json").find(R"("path": "~/sub")"), std::string::npos);
}

TEST_F(Supervision, RestartPolicies) {
  struct Case {
    RestartPolicy policy;
    int exit_code;
    bool restarts;
  } cases[] = {
      {RestartPolicy::always, 0, true},      {RestartPolicy::always, 3, true},
      {RestartPolicy::on_failure, 0, false}, {RestartPolicy::on_failure, 3, true},
      {RestartPolicy::never, 0, false},      {RestartPolicy::never, 3, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string id = "p" + std::to_string(i++);
    // The first run exits; a restarted run stays up.
    std::string marker = (home_ / (id + ".ran")).string();
    auto h = add(id, "if [ -e " + marker + " ]; then exec sleep 30; fi; touch " + marker + "; exit " +
                         std::to_string(c.exit_code),
                 c.policy);
    ASSERT_TRUE(run(engine_->start(id, Actor::gui)).ok());
    SCOPED_TRACE(id);
    if (c.restarts) {  // NOLINT
      EXPECT_TRUE(eventually([&] {
        auto s = h->current_status();
        return s.status == ServiceState::running && s.seq >= 4;
      }));
    } else {
      EXPECT_TRUE(eventually([&] { return h->current_status().status != ServiceState::running; }));
      auto s = h->current_status();
      EXPECT_EQ(s.exit_code, c.exit_code);
      EXPECT_EQ(s.status, c.exit_code == 0 ? ServiceState::stopped : ServiceState::error);
      if (c.exit_code != 0) {
        EXPECT_EQ(s.message, "exit code 3");
      }
    }
  }
}

TEST_F(Supervision, CrashLoopAndRepeatedExitGiveUpAfterFiveRestarts) {
  auto failing = add("fails", "echo boom: command not found; exit 127", RestartPolicy::on_failure);
  auto clean = add("clean", "exit 0", RestartPolicy::always);
  ASSERT_TRUE(run(engine_->start("fails", Actor::gui)).ok());
  ASSERT_TRUE(run(engine_->start("clean", Actor::gui)).ok());
  ASSERT_TRUE(eventually([&] { return failing->current_status().fail_reason.has_value() &&
                                      failing->current_status().fail_reason->kind == FailReason::Kind::crash_loop; }));
  auto s = failing->current_status();
  EXPECT_EQ(s.fail_reason, FailReason::crash_loop(6));
  EXPECT_EQ(s.exit_code, 127);
  ASSERT_TRUE(eventually([&] { return clean->current_status().fail_reason.has_value(); }));
  s = clean->current_status();
  EXPECT_EQ(s.status, ServiceState::stopped);
  EXPECT_EQ(s.fail_reason, FailReason{FailReason::Kind::repeated_exit});
  EXPECT_EQ(s.message, "exit code 0");
  // Six runs: each printed its "$ command" line once.
  size_t runs = 0;
  for (auto& l : clean->logs.tail(100)) runs += l.text == "$ exit 0";
  EXPECT_EQ(runs, 6u);
}

TEST_F(Supervision, LongRunResetsTheRestartCount) {
  auto h = add("slow", "sleep 5.2; exit 1", RestartPolicy::on_failure);
  h->restart_count = 5;  // as if five quick failures had come before
  ASSERT_TRUE(run(engine_->start("slow", Actor::gui)).ok());
  ASSERT_TRUE(eventually([&] { return h->current_status().seq >= 4; }, 60s));  // failed, then restarted
  EXPECT_EQ(h->restart_count.load(), 1u);
  EXPECT_EQ(h->current_status().status, ServiceState::running);
}

TEST_F(Supervision, StopKillsWhatIgnoresTermAndEverythingItSpawned) {
  engine_->stop_grace_ms = 300;
  std::string pidfile = (home_ / "grandchild.pid").string();
  auto h = add("stubborn", "trap '' TERM; sleep 300 & echo $! > " + pidfile + "; while :; do sleep 1; done");
  ASSERT_TRUE(run(engine_->start("stubborn", Actor::gui)).ok());
  ASSERT_TRUE(eventually([&] { return !read_file(pidfile).empty(); }));
  pid_t grandchild = std::stoi(read_file(pidfile));
  auto r = run(engine_->stop("stubborn", Actor::gui));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, ServiceState::stopped);
  EXPECT_TRUE(eventually([&] { return ::kill(grandchild, 0) != 0 || read_file("/proc/" + std::to_string(grandchild) + "/stat").find(") Z") != std::string::npos; }, 10s));
}

// A service and what it spawns run in a session of their own (never the program's), led by
// the service, in its group.
TEST_F(Supervision, AServiceLeadsASessionOfItsOwn) {
  std::string report = (home_ / "ids").string();
  add("own", "sleep 300 & echo $(awk '{print $5, $6}' /proc/$$/stat /proc/$!/stat) > " + report + "; wait");
  auto r = run(engine_->start("own", Actor::gui));
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(eventually([&] { return !read_file(report).empty(); }));
  const std::string pid = std::to_string(*r->pid);
  // group and session of the service, then of its child
  EXPECT_EQ(read_file(report), pid + " " + pid + " " + pid + " " + pid + "\n");
  ASSERT_TRUE(run(engine_->stop("own", Actor::gui)).ok());
}

TEST_F(Supervision, RestartStartsAStoppedServiceAndReplacesARunningOne) {
  auto h = add("r", "exec sleep 30");
  auto first = run(engine_->restart("r", Actor::gui));
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto second = run(engine_->restart("r", Actor::gui));
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_NE(first->pid, second->pid);
  EXPECT_EQ(run(engine_->restart("missing", Actor::gui)).error(), EngineError::not_found("missing"));
}

TEST_F(Supervision, StopAllEndsEveryGroup) {
  std::vector<uint32_t> groups;
  for (int i = 0; i < 3; ++i) {
    std::string id = "s" + std::to_string(i);
    add(id, i == 0 ? "trap '' TERM; while :; do sleep 1; done" : "exec sleep 30");
    groups.push_back(*run(engine_->start(id, Actor::gui))->pid);
  }
  block_on_stop_all(*engine_);
  for (auto g : groups)
    EXPECT_TRUE(eventually([&] { return ::kill(-static_cast<pid_t>(g), 0) != 0; }, 10s)) << g;
}

// Saves of a burst share writes, yet every answer comes after a write that holds its own
// change: each start, when it returns, finds its group in projects.json.
TEST_F(Supervision, EveryStartOfABurstIsSavedBeforeItsAnswer) {
  constexpr int kServices = 12;
  auto start_and_read = [this](std::string id) -> asio::awaitable<std::pair<std::optional<uint32_t>, std::string>> {
    auto r = co_await engine_->start(id, Actor::api);
    std::string file = read_file(home_ / "data/projects.json");  // at the moment of the answer
    co_return std::pair{r.ok() ? r->pid : std::nullopt, std::move(file)};
  };
  std::vector<std::future<std::pair<std::optional<uint32_t>, std::string>>> answers;
  for (int i = 0; i < kServices; ++i) {
    add("b" + std::to_string(i), "exec sleep 30");
    answers.push_back(asio::co_spawn(rt_.executor(), start_and_read("b" + std::to_string(i)), asio::use_future));
  }
  for (auto& a : answers) {
    auto [pid, file] = a.get();
    ASSERT_TRUE(pid.has_value());
    EXPECT_NE(file.find("\"pgid\": " + std::to_string(*pid)), std::string::npos) << *pid;
  }
  // The stops are saved before their answers too: no group is left in the file.
  std::vector<std::future<EngineResult<ServiceStatus>>> stops;
  for (int i = 0; i < kServices; ++i)
    stops.push_back(asio::co_spawn(rt_.executor(), engine_->stop("b" + std::to_string(i), Actor::api), asio::use_future));
  for (auto& s : stops) EXPECT_TRUE(s.get().ok());
  EXPECT_EQ(read_file(home_ / "data/projects.json").find("\"pgid\""), std::string::npos);
}

// A service that ignores the terminate signal, so its removal's stop lasts until the test
// ends the group itself, and prints a numbered line every few milliseconds.
constexpr const char* kStubbornPrinter = "trap '' TERM; i=0; while :; do echo old-$i; i=$((i+1)); sleep 0.02; done";

// The number of the newest "old-N" line in the handle's ring, or -1.
int newest_old_line(ServiceHandle& h) {
  for (auto& l : h.logs.tail(1))
    if (l.text.rfind("old-", 0) == 0) return std::stoi(l.text.substr(4));
  return -1;
}

// A project removed while its stop still runs, and a new one added and started under the same
// id meanwhile: the removal takes what the removed project owned (its log file, its events),
// never what the id names once the stop has ended.
TEST_F(Supervision, ARemovalLeavesTheLogAndEventsOfANewProjectOfTheSameId) {
  engine_->stop_grace_ms = 300000;  // the test ends the old group itself, once the new one runs
  auto old_h = add("race", kStubbornPrinter);
  auto started = run(engine_->start("race", Actor::api));
  ASSERT_TRUE(started.ok()) << started.error().message();
  const auto old_group = static_cast<pid_t>(*started->pid);
  const fs::path log = home_ / "data/logs/race.log";
  ASSERT_TRUE(eventually([&] { return read_file(log).find("old-3\n") != std::string::npos; }));

  auto removal = asio::co_spawn(rt_.executor(), engine_->remove_project("race"), asio::use_future);
  ASSERT_TRUE(eventually([&] { return !engine_->service("race").ok(); }));
  auto new_h = add("race", "echo new-ready; i=0; while :; do echo new-$i; i=$((i+1)); sleep 0.02; done");
  ASSERT_TRUE(run(engine_->start("race", Actor::api)).ok());
  ASSERT_TRUE(eventually([&] { return read_file(log).find("new-ready") != std::string::npos; }));
  ASSERT_EQ(removal.wait_for(0s), std::future_status::timeout) << "the old stop has ended too soon";
  ::kill(-old_group, SIGKILL);
  ASSERT_EQ(removal.wait_for(30s), std::future_status::ready);
  ASSERT_TRUE(removal.get().ok());

  // The new project's file stays, holds its lines only, and is the one its lines go to.
  const std::string after = read_file(log);
  EXPECT_NE(after.find("new-ready"), std::string::npos) << "the new project's log file was deleted";
  EXPECT_EQ(after.find("old-"), std::string::npos) << "the removed project wrote into the new project's file";
  EXPECT_TRUE(eventually([&] { return read_file(log).size() > after.size(); })) << "no more lines reach the file";
  auto live = engine_->live_detail("race");
  ASSERT_TRUE(live.ok());
  ASSERT_EQ(live->events.size(), 1u) << "the new project's own start, no event of the removed one";
  EXPECT_EQ(live->events[0].value("action", ""), "start");
}

// Once a project is taken out, nothing its leftover tasks read or see goes out under its id:
// neither output lines nor statuses, while a new project of the same id is followed as usual.
TEST_F(Supervision, ARemovedProjectsOutputReachesNoStream) {
  engine_->stop_grace_ms = 300000;  // the test ends the old group itself
  auto old_h = add("dup", kStubbornPrinter);
  auto started = run(engine_->start("dup", Actor::api));
  ASSERT_TRUE(started.ok()) << started.error().message();
  const auto old_group = static_cast<pid_t>(*started->pid);
  ASSERT_TRUE(eventually([&] { return newest_old_line(*old_h) >= 3; }));

  auto removal = asio::co_spawn(rt_.executor(), engine_->remove_project("dup"), asio::use_future);
  ASSERT_TRUE(eventually([&] { return !engine_->service("dup").ok(); }));
  auto lines = engine_->log_events().subscribe();
  auto statuses = engine_->service_events().subscribe();
  // The old reader goes on: once its ring holds a line five past the newest one now, the
  // lines between have been handled in full.
  const int from = newest_old_line(*old_h);
  ASSERT_GE(from, 3);
  ASSERT_TRUE(eventually([&] { return newest_old_line(*old_h) >= from + 5; }));
  add("dup", "echo new-ready; exec sleep 300");
  ASSERT_TRUE(run(engine_->start("dup", Actor::api)).ok());
  ::kill(-old_group, SIGKILL);
  ASSERT_EQ(removal.wait_for(30s), std::future_status::ready);
  ASSERT_TRUE(removal.get().ok());
  // The removal's stop has seen the old run end: its final status is in its own handle only.
  EXPECT_EQ(old_h->current_status().status, ServiceState::stopped);

  std::vector<std::string> got;
  ASSERT_TRUE(eventually([&] {
    for (auto r = lines.try_recv(); r.has_value(); r = lines.try_recv()) got.push_back(r.value->project_id + " " + r.value->line.text);
    return std::find(got.begin(), got.end(), "dup new-ready") != got.end();
  }));
  for (const auto& g : got) EXPECT_EQ(g.find("old-"), std::string::npos) << "a line of the removed project went out: " << g;
  std::vector<ServiceState> seen;
  for (auto r = statuses.try_recv(); r.has_value(); r = statuses.try_recv()) seen.push_back(r.value->state.status);
  EXPECT_EQ(seen, (std::vector<ServiceState>{ServiceState::starting, ServiceState::running}))
      << "only the new project's statuses go out under the id";
}

TEST_F(Supervision, SpawnFailuresArePublishedAsErrors) {
  ProjectConfig p{.id = "nofolder", .name = "n", .path = (home_ / "missing").string(), .command = "true"};
  ASSERT_TRUE(engine_->add_project(p).ok());
  auto r = run(engine_->start("nofolder", Actor::gui));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to start: No such file or directory (os error 2)");
  auto s = engine_->service("nofolder").value()->current_status();
  EXPECT_EQ(s.status, ServiceState::error);
  EXPECT_EQ(s.fail_reason, FailReason{FailReason::Kind::spawn_failed});

  p = ProjectConfig{.id = "badenv", .name = "n", .path = (home_ / "work").string(), .command = "true", .env = {{"A=B", "1"}}};
  ASSERT_TRUE(engine_->add_project(p).ok());
  EXPECT_EQ(run(engine_->start("badenv", Actor::gui)).error().kind(), EngineError::Kind::spawn_failed);
}

TEST_F(Supervision, LearnsUrlFromOutputAndFromListeningPort) {
  auto rx = engine_->config_events().subscribe();
  auto printed = add("printed", "echo 'ready on http://localhost:@other.example'; echo 'Local: http://127.0.0.1:5173/'; exec sleep 30");
  ASSERT_TRUE(run(engine_->start("printed", Actor::gui)).ok());
  EXPECT_TRUE(eventually([&] { return printed->config().url == "http://localhost:5173"; }));
  EXPECT_TRUE(printed->config().url_auto);

  // Listens at once (the port probe looks only once, 3 s after the spawn) and prints nothing.
  auto listening = add("listening",
                       "exec perl -MIO::Socket::INET -e '$s = IO::Socket::INET->new(Listen => 5, "
                       "LocalAddr => \"127.0.0.1\", LocalPort => 0) or die; sleep 60'");
  ASSERT_TRUE(run(engine_->start("listening", Actor::gui)).ok());
  ASSERT_TRUE(eventually([&] { return listening->config().url.has_value(); }, 30s));
  EXPECT_EQ(listening->config().url->rfind("http://localhost:", 0), 0u);

  std::vector<std::string> urls;
  for (auto e = rx.try_recv(); e.has_value(); e = rx.try_recv()) urls.push_back(e.value->project_id + " " + *e.value->url);
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0], "printed http://localhost:5173");
}

TEST(ServiceEnvironment, LaterSettingsWinAndBadNamesAreRefused) {
  auto env = service_environment({{"PATH", "/own"}, {"HOME", "/h"}, {"http_proxy", "x"}}, "/login/bin",
                                 {{"http_proxy", "http://p:1"}}, {{"HOME", "/project"}, {"Z", "1"}});
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(*env, (std::vector<std::string>{"PATH=/login/bin", "HOME=/project", "http_proxy=http://p:1", "Z=1"}));
  for (auto name : {std::string(""), std::string("A=B"), std::string("A\0B", 3)})
    EXPECT_FALSE(service_environment({}, "/p", {}, {{name, "v"}}).ok());
  EXPECT_FALSE(service_environment({}, "/p", {}, {{"A", std::string("v\0w", 3)}}).ok());
}

TEST(UrlDetect, FindsTheFirstLocalAddress) {
  struct Case {
    const char* line;
    const char* url;  // "" = none
  } cases[] = {
      {"  Local:   http://localhost:5173/app", "http://localhost:5173"},
      {"listening on http://0.0.0.0:8080", "http://localhost:8080"},
      {"at http://127.0.0.1:3000.", "http://localhost:3000"},
      {"HTTPS://[::1]:8443/x", "https://localhost:8443"},
      {"https://[::1]/x", "https://localhost"},
      {"HTTP://LOCALHOST:9000", "http://localhost:9000"},
      {"lan http://192.168.1.4:3000 local http://localhost:3001", "http://localhost:3001"},
      {"Debugger listening on http://127.0.0.1:9229", ""},
      {"docs at http://localhost:3000/docs", ""},
      {"server at http://localhost:", "http://localhost:"},
      {"http://localhost:@other.example", ""},
      {"http://localhost:80@other.example/", ""},
      {"http://localhost.other.example:80", ""},
      {"no address here", ""},
  };
  for (const auto& c : cases) {
    auto url = find_local_url(c.line);
    EXPECT_EQ(url.value_or(""), c.url) << c.line;
  }
}

TEST(UrlDetect, UserUrlIsKeptButMarksLearned) {
  EngineLinks links{std::make_shared<Broadcast<ServiceEvent>>(4), std::make_shared<Broadcast<ConfigEvent>>(4),
                    std::make_shared<std::atomic<uint64_t>>(0), std::make_shared<Broadcast<LogEvent>>(4)};
  auto h = ServiceHandle::create(links, ProjectConfig{.id = "a", .url = "http://mine"}, std::nullopt, 1000);
  h->set_pgid(42);
  detect_url(*h, 41, "http://localhost:1");  // an earlier run
  EXPECT_FALSE(h->url_learned);
  detect_url(*h, 42, "http://localhost:1");
  EXPECT_TRUE(h->url_learned);
  EXPECT_EQ(h->config().url, "http://mine");
}

TEST(UrlDetect, ParsesLsofFieldOutput) {
  EXPECT_EQ(parse_lsof_ports("p123\nf5\nn*:3000\r\nn[::1]:3000\nn127.0.0.1:+8080\nnbad:port\nx:1\n"),
            (std::vector<uint16_t>{3000, 3000, 8080}));
  EXPECT_TRUE(parse_lsof_ports("n*:70000\n").empty());
}

}  // namespace
}  // namespace zorvik
