// Adoption across a real restart of the program: a host process runs an engine, starts a
// service and is killed; a new engine on the same data folder takes the service back.
#include "zorvik/adopt.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <thread>

#include "test_env.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/supervisor.hpp"

namespace zorvik {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempHome;
using testing::eventually;
using testing::install_fake_login_shell;
using testing::write_file;

// Runs inside the host child only: start the service named by the environment, report, wait.
TEST(AdoptHost, Run) {
  const char* data = std::getenv("ZORVIK_TEST_ADOPT_DATA");
  if (!data) GTEST_SKIP() << "only run as the host child of AdoptAcrossRestart";
  Runtime rt(2, 1);
  auto engine = Engine::create(fs::path(data) / "projects.json", fs::path(data) / "logs");
  auto r = asio::co_spawn(rt.executor(), engine->start("svc", Actor::gui), asio::use_future).get();
  write_file(fs::path(data) / "host-ready", r.ok() ? std::to_string(*r->pid) : "failed");
  for (;;) std::this_thread::sleep_for(1s);
}

class AdoptAcrossRestart : public ::testing::Test {
 protected:
  AdoptAcrossRestart() {
    install_fake_login_shell(home_.root());
    fs::create_directories(home_ / "work");
    fs::create_symlink(home_ / "work", home_ / "work-link");
  }
  fs::path data() const { return home_ / "data"; }

  // Starts "svc" in a host process, kills the host, returns the service's group.
  pid_t start_in_killed_host(const std::string& path) {
    {
      auto engine = Engine::create(data() / "projects.json", data() / "logs");
      ProjectConfig p{.id = "svc", .name = "svc", .path = path, .command = "exec sleep 300", .restart = RestartPolicy::always};
      EXPECT_TRUE(engine->add_project(p).ok());
    }
    pid_t host = ::fork();
    if (host == 0) {
      ::setenv("ZORVIK_TEST_ADOPT_DATA", data().c_str(), 1);
      ::execl("/proc/self/exe", "host", "--gtest_filter=AdoptHost.Run", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    EXPECT_TRUE(eventually([&] { return !read_file(data() / "host-ready").empty(); }));
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    return std::stoi(read_file(data() / "host-ready"));
  }

  TempHome home_;
};

TEST_F(AdoptAcrossRestart, AdoptsWatchesRestartsAndStops) {
  pid_t group = start_in_killed_host((home_ / "work-link/").string());  // a link, written with a "/"
  ASSERT_EQ(::kill(-group, 0), 0) << "the service outlives its host";

  Runtime rt(4, 1);
  auto engine = Engine::create(data() / "projects.json", data() / "logs");
  engine->restart_backoff_ms = 50;
  auto h = engine->service("svc").value();
  auto s = h->current_status();
  EXPECT_EQ(s.status, ServiceState::running);
  EXPECT_EQ(s.pid, static_cast<uint32_t>(group));
  EXPECT_TRUE(h->adopted);
  EXPECT_NE(read_file(data() / "projects.json").find("\"pgid\": " + std::to_string(group)), std::string::npos);

  rt.spawn(watch_adopted(engine), "watch adopted");
  ::kill(-group, SIGKILL);  // dies from outside: the watcher notices and restarts by policy
  ASSERT_TRUE(eventually([&] {
    auto now = h->current_status();
    return now.status == ServiceState::running && now.pid && *now.pid != static_cast<uint32_t>(group);
  }));
  EXPECT_FALSE(h->adopted);

  auto stopped = asio::co_spawn(rt.executor(), engine->stop("svc", Actor::gui), asio::use_future).get();
  ASSERT_TRUE(stopped.ok()) << stopped.error().message();
  EXPECT_EQ(stopped->status, ServiceState::stopped);
}

TEST_F(AdoptAcrossRestart, StoppingAnAdoptedServicePublishesStopped) {
  pid_t group = start_in_killed_host((home_ / "work").string());
  Runtime rt(2, 1);
  auto engine = Engine::create(data() / "projects.json", data() / "logs");
  ASSERT_TRUE(engine->service("svc").value()->adopted);
  auto stopped = asio::co_spawn(rt.executor(), engine->stop("svc", Actor::gui), asio::use_future).get();
  ASSERT_TRUE(stopped.ok()) << stopped.error().message();
  EXPECT_EQ(stopped->status, ServiceState::stopped);
  EXPECT_FALSE(engine->service("svc").value()->pgid().has_value());
  EXPECT_TRUE(eventually([&] { return ::kill(-group, 0) != 0; }, 10s));
}

// A project whose folder is typed "~/work" is matched to its service in that folder of the
// home folder.
TEST_F(AdoptAcrossRestart, AdoptsAServiceInAFolderTypedUnderTheHomeFolder) {
  fs::create_directories(home_ / "home/work");  // HOME is the temporary home's
  pid_t group = start_in_killed_host("~/work");
  Runtime rt(2, 1);
  auto engine = Engine::create(data() / "projects.json", data() / "logs");
  auto h = engine->service("svc").value();
  EXPECT_TRUE(h->adopted);
  EXPECT_EQ(h->current_status().pid, static_cast<uint32_t>(group));
  auto stopped = asio::co_spawn(rt.executor(), engine->stop("svc", Actor::gui), asio::use_future).get();
  ASSERT_TRUE(stopped.ok()) << stopped.error().message();
  EXPECT_TRUE(eventually([&] { return ::kill(-group, 0) != 0; }, 10s));
}

// A sleeping group of our own in `folder`, killed with the test.
struct SleepingGroup {
  explicit SleepingGroup(const fs::path& folder) {
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid, pid);
  }
  ~SleepingGroup() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid_t pid;
};

TEST_F(AdoptAcrossRestart, HintsThatMustNotBeAdopted) {
  // Live groups of ours (one in another folder, one in the project's folder but started
  // after the saved start, as a terminal after a reboot would be), then groups that are gone
  // or not ours to touch.
  SleepingGroup elsewhere("/");
  SleepingGroup younger(home_ / "work");
  const uint64_t minute_ago = now_ms() - 60000, in_a_minute = now_ms() + 60000;
  struct Case {
    const char* why;
    long pgid;
    uint64_t started_at_ms;
  } cases[] = {
      {"runs in another folder", elsewhere.pid, in_a_minute},
      {"leader younger than the hint", younger.pid, minute_ago},
      {"group is gone", 999999, in_a_minute},
      {"zero", 0, in_a_minute},
      {"init", 1, in_a_minute},
      {"our own group", static_cast<long>(::getpgrp()), in_a_minute},
  };
  std::string projects, runtime;
  int i = 0;
  for (const auto& c : cases) {
    std::string id = "p" + std::to_string(i++);
    projects += std::string(projects.empty() ? "" : ",") + R"({"id":")" + id + R"(","name":"n","path":")" +
                (home_ / "work").string() + R"(","command":"c"})";
    runtime += std::string(runtime.empty() ? "" : ",") + "\"" + id + R"(":{"pgid":)" + std::to_string(c.pgid) +
               R"(,"started_at_ms":)" + std::to_string(c.started_at_ms) + "}";
  }
  // The younger group must be seen in the folder: only its age keeps it from being adopted.
  ASSERT_TRUE(eventually([&] { return group_runs_in(static_cast<uint32_t>(younger.pid), (home_ / "work").string()); }));
  write_file(data() / "projects.json", R"({"version":1,"projects":[)" + projects + R"(],"runtime":{)" + runtime + "}}");
  auto engine = Engine::create(data() / "projects.json", data() / "logs");
  for (int k = 0; k < i; ++k)
    EXPECT_EQ(engine->service("p" + std::to_string(k)).value()->current_status().status, ServiceState::stopped)
        << cases[k].why;
  EXPECT_EQ(read_file(data() / "projects.json").find("runtime"), std::string::npos);
}

}  // namespace
}  // namespace zorvik
