/*
 * Tests the process monitor with real child processes. Tree forks a shell that leads its own
 * process group of sleeping children, and Spinner forks a busy loop under an awkward name. Each
 * helper kills its processes in its destructor. ProcessTable is checked for name, parent, CPU and
 * memory, and for re-reading only followed processes. sample_tree is checked for walking a whole
 * tree while listing a bounded number of rows. The JSON shapes are fixed by exact strings, and the
 * MonitorRun fixture drives run_monitor through an Engine to check samples, URL probes and the
 * audit events made from channel messages.
 */
#include "zorvik/monitor.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <functional>
#include <thread>

#include "http_test_server.hpp"
#include "test_env.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/supervisor.hpp"

namespace zorvik {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempHome;
using testing::eventually;
using testing::write_file;

// A process group: a shell leading `children` sleeping children.
struct Tree {
  // The child makes itself a process-group leader, so the destructor's kill(-pid) reaches the
  // shell and every sleep it started. If exec fails, the child exits with 127.
  explicit Tree(int children) {
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      // Each sleep runs in the background, and `wait` keeps the shell alive as their parent.
      std::string cmd = "for i in $(seq " + std::to_string(children) + "); do sleep 60 & done; wait";
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // The negative pid signals the whole group, and waitpid reaps the shell.
  ~Tree() {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid_t pid;
};

TEST(SampleTree, WalksTheWholeTreeButListsAtMost32) {
  Tree tree(40);
  ProcessTable table;
  std::optional<TreeSample> sample;
  // Retries until the table shows all 40 sleeps under the shell and the sample is filled to
  // kProcessRows rows with nonzero memory. The tree has 41 processes, so the row list is capped
  // while the totals are not.
  ASSERT_TRUE(eventually([&] {
    table.refresh();
    // The last argument is the timestamp, which comes back as totals.ts_ms.
    sample = sample_tree(table, tree.pid, 7);
    return sample && sample->rows.size() == kProcessRows && sample->totals.mem_bytes > 0 &&
           [&] {
             size_t n = 0;
             for (auto& [pid, p] : table.processes()) n += p.ppid == tree.pid;
             return n == 40;
           }();
  }));
  // The leader comes first at depth 0, followed by its children at depth 1.
  EXPECT_EQ(sample->rows[0].pid, static_cast<uint32_t>(tree.pid));
  EXPECT_EQ(sample->rows[0].depth, 0u);
  EXPECT_EQ(sample->rows[1].depth, 1u);
  EXPECT_EQ(sample->totals.ts_ms, 7u);
  uint64_t leader_mem = sample->rows[0].mem_bytes;
  uint64_t listed = 0;
  for (auto& r : sample->rows) listed += r.mem_bytes;
  EXPECT_GT(sample->totals.mem_bytes, listed);  // all 41 processes count, not only the rows
  EXPECT_GT(leader_mem, 0u);
  // A pid absent from the table gives no sample.
  EXPECT_FALSE(sample_tree(table, 999999, 0).has_value());
}

// A child process that spins, under a name with blanks and parentheses.
struct Spinner {
  // The name contains blanks, ")" and "(", and the test expects it back unchanged.
  Spinner() {
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_NAME, "a) b (c", 0, 0, 0);
      // The empty asm with a memory clobber keeps the compiler from removing the endless loop, so
      // the child keeps using CPU.
      for (;;) __asm__ volatile("" ::: "memory");
    }
  }
  ~Spinner() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid_t pid;
};

// A name with blanks and parentheses, CPU time and resident memory of a process that spins.
TEST(ProcessTable, ReadsNameParentCpuAndMemory) {
  Spinner spinner;
  const pid_t child = spinner.pid;
  ProcessTable table;
  const ProcessEntry* entry = nullptr;
  ASSERT_TRUE(eventually([&] {
    table.refresh();
    auto it = table.processes().find(child);
    entry = it == table.processes().end() ? nullptr : &it->second;
    // Retries until the spinner appears under its exact name and shows measurable CPU use.
    return entry && entry->name == "a) b (c" && entry->cpu_percent > 1.0f;
  }));
  EXPECT_EQ(entry->ppid, ::getpid());
  uint64_t size = 0, resident = 0;
  std::ifstream statm("/proc/" + std::to_string(child) + "/statm");
  // The first two fields of statm are the total size and the resident size, counted in pages.
  ASSERT_TRUE(statm >> size >> resident);
  // The child's residency may still move a little between the two readings.
  const double now_resident = static_cast<double>(resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)));
  EXPECT_NEAR(static_cast<double>(entry->mem_bytes), now_resident, now_resident * 0.1);
}

// A process that is not followed keeps its first reading; a followed one is read on every
// refresh, and the new members of its tree are listed as they come.
TEST(ProcessTable, ReadsAgainOnlyTheProcessesItFollows) {
  Spinner followed, other;
  ProcessTable table;
  const std::unordered_set<pid_t> follow{followed.pid};
  // The first refresh reads every process, so the unfollowed spinner is present although it is not
  // in the list.
  table.refresh(&follow);
  ASSERT_TRUE(table.processes().contains(other.pid));
  ASSERT_TRUE(eventually([&] {
    table.refresh(&follow);
    return table.processes().at(followed.pid).cpu_percent > 1.0f;
  }));
  // Read only once, the unfollowed spinner keeps a CPU percent of 0.0 while the followed one rises
  // above 1.
  EXPECT_EQ(table.processes().at(other.pid).cpu_percent, 0.0f);

  Tree tree(3);
  // New processes still enter children() while the follow list is in effect.
  ASSERT_TRUE(eventually([&] {
    table.refresh(&follow);
    auto kids = table.children().find(tree.pid);
    return kids != table.children().end() && kids->second.size() == 3;
  }));
  auto sample = sample_tree(table, tree.pid, 1);
  ASSERT_TRUE(sample);
  // The members are the shell and its three sleeps, with the leader first.
  EXPECT_EQ(sample->members.size(), 4u);
  EXPECT_EQ(sample->members.front(), tree.pid);

  // Without a list every process is read again.
  ASSERT_TRUE(eventually([&] {
    // A refresh without a list reads the unfollowed spinner again, so its CPU use becomes visible.
    table.refresh();
    return table.processes().at(other.pid).cpu_percent > 1.0f;
  }));
}

// Absent optional fields are written as null, a float zero prints as 0.0, and an empty LiveDetail
// gives four empty arrays. Keys keep the order shown.
TEST(MonitorJson, Shapes) {
  EXPECT_EQ(probe_result_to_json(ProbeResult{1, false, 404, 3, std::nullopt}).dump(),
            R"({"ts_ms":1,"ok":false,"status":404,"latency_ms":3,"error":null})");
  EXPECT_EQ(probe_result_to_json(ProbeResult{1, false, std::nullopt, 3, "refused"}).dump(),
            R"({"ts_ms":1,"ok":false,"status":null,"latency_ms":3,"error":"refused"})");
  EXPECT_EQ(metric_point_to_json(MetricPoint{1, 1.5f, 2}).dump(), R"({"ts_ms":1,"cpu_percent":1.5,"mem_bytes":2})");
  EXPECT_EQ(process_info_to_json(ProcessInfo{5, "node", 0, 9, 1}).dump(),
            R"({"pid":5,"name":"node","cpu_percent":0.0,"mem_bytes":9,"depth":1})");
  EXPECT_EQ(live_detail_to_json(LiveDetail{}).dump(), R"({"metrics":[],"processes":[],"probes":[],"events":[]})");
}

class MonitorRun : public ::testing::Test {
 protected:
  // The fake login shell is installed in the temporary home before the Engine is created.
  MonitorRun() {
    testing::install_fake_login_shell(home_.root());
    engine_ = Engine::create(home_ / "data/projects.json", home_ / "data/logs");
  }
  // Every service is stopped before the members are destroyed in reverse order: the engine first,
  // then the runtime, then the temporary home.
  ~MonitorRun() override { block_on_stop_all(*engine_); }

  TempHome home_;
  Runtime rt_{4, 2};
  std::shared_ptr<Engine> engine_;
};

TEST_F(MonitorRun, SamplesRunningServicesAndProbesTheirUrls) {
  testing::HttpTestServer not_found(404, "Not Found", "{}");
  // `sleep 60 & wait` keeps the shell as the parent of sleep, so "web" has at least two processes.
  // "gone" uses exec, and its URL points at a port where nothing listens.
  ProjectConfig web{.id = "web", .name = "web", .path = home_.root().string(), .command = "sleep 60 & wait",
                    .url = not_found.url("/")};
  ProjectConfig gone{.id = "gone", .name = "gone", .path = home_.root().string(), .command = "exec sleep 60",
                     .url = "http://127.0.0.1:" + std::to_string(testing::HttpTestServer::closed_port())};
  ASSERT_TRUE(engine_->add_project(web).ok());
  ASSERT_TRUE(engine_->add_project(gone).ok());
  for (auto id : {"web", "gone"})
    ASSERT_TRUE(asio::co_spawn(rt_.executor(), engine_->start(id, Actor::gui), asio::use_future).get().ok());
  rt_.spawn(run_monitor(engine_, rt_.blocking_pool()), "monitor");

  ASSERT_TRUE(eventually([&] { return !engine_->live_detail("web")->metrics.empty(); }));
  auto live = engine_->live_detail("web").value();
  ASSERT_GE(live.processes.size(), 2u);  // the shell and its sleep
  EXPECT_EQ(live.processes[0].depth, 0u);

  // The third tick (about 6 s after the start) probes every running service with a URL.
  ASSERT_TRUE(eventually([&] { return !engine_->live_detail("gone")->probes.empty(); }, 60s));
  auto p404 = engine_->live_detail("web")->probes.at(0);
  EXPECT_FALSE(p404.ok);
  // A 404 is a failed probe that still carries a status and has no error text.
  EXPECT_EQ(p404.status, 404);
  EXPECT_FALSE(p404.error.has_value());
  auto refused = engine_->live_detail("gone")->probes.at(0);
  EXPECT_FALSE(refused.ok);
  // A refused connection has no status, only error text.
  EXPECT_FALSE(refused.status.has_value());
  EXPECT_TRUE(refused.error.has_value());

  ASSERT_TRUE(asio::co_spawn(rt_.executor(), engine_->stop("web", Actor::gui), asio::use_future).get().ok());
  auto stopped = engine_->live_detail("web").value();
  // After the stop, the process list is empty but the metric history stays.
  EXPECT_TRUE(stopped.processes.empty());
  EXPECT_FALSE(stopped.metrics.empty());
  // An unknown id yields EngineError::not_found.
  EXPECT_EQ(engine_->live_detail("nope").error(), EngineError::not_found("nope"));
}

// Messages on both channels at the same moment: every one becomes an audit event. The
// monitor runs on a context of the test's own, so both sends land before it wakes.
TEST_F(MonitorRun, MessagesReadyOnBothChannelsAtOnceAreAllRecorded) {
  ProjectConfig web{.id = "web", .name = "web", .path = home_.root().string(), .command = "true"};
  ASSERT_TRUE(engine_->add_project(web).ok());
  // poll() on this private context runs only the handlers that are ready, so each round's sends
  // all land before the monitor runs again.
  asio::io_context io;
  asio::co_spawn(io, run_monitor(engine_, rt_.blocking_pool()), asio::detached);
  io.poll();  // subscribed, first tick done, now waiting on the timer and both channels
  // One receiver confirms that the monitor subscribed to the configuration channel.
  ASSERT_EQ(engine_->config_events().receiver_count(), 1u);

  auto status = [](ServiceState state) {
    ServiceStatus s;
    s.status = state;
    s.exit_code = 0;
    return s;
  };
  // Each round sends running, then stopped, then a URL. Only the stopped status becomes an audit
  // entry ("exit exit 0"), and the URL is recorded as its port, e.g. ":3000", so each round adds
  // exactly two entries in this order.
  for (int round = 0; round < 3; ++round) {
    engine_->service_events().send(ServiceEvent{"web", status(ServiceState::running)});
    engine_->service_events().send(ServiceEvent{"web", status(ServiceState::stopped)});
    engine_->config_events().send(ConfigEvent{"web", "http://127.0.0.1:" + std::to_string(3000 + round)});
    io.poll();
  }
  std::vector<std::string> seen;
  for (const auto& e : engine_->audit_events()) seen.push_back(e.action + " " + e.detail.value_or(""));
  EXPECT_EQ(seen, (std::vector<std::string>{"exit exit 0", "learn_url :3000", "exit exit 0", "learn_url :3001",
                                            "exit exit 0", "learn_url :3002"}));
  io.stop();
}

}  // namespace
}  // namespace zorvik
