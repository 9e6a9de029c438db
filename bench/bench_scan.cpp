// Scan 1000 fake tools on a temporary PATH, each answering --version after 20 ms, and
// compare the wall time with the ideal for 8 probes in flight (1000 / 8 x 20 ms).
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "zorvik/cli/scan_job.hpp"
#include "zorvik/runtime.hpp"

extern char** environ;

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The floor on this machine, now: every tool run with --version, kProbesInFlight at a time,
// by plain threads that spawn and wait (output to /dev/null).
double floor_ms(const fs::path& tools, int count) {
  std::atomic<int> next{0};
  auto t0 = Clock::now();
  std::vector<std::thread> workers;
  for (size_t w = 0; w < zorvik::kProbesInFlight; ++w)
    workers.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < count;) {
        const std::string path = (tools / ("tool" + std::to_string(i))).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--version"), nullptr};
        pid_t pid;
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) == 0) ::waitpid(pid, nullptr, 0);
        posix_spawn_file_actions_destroy(&actions);
      }
    });
  for (auto& w : workers) w.join();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int main() {
  constexpr int kTools = 1000;
  constexpr double kAnswerMs = 20;
  char tmpl[] = "/tmp/zorvik-bench-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  fs::create_directories(root / "home");
  fs::create_directories(root / "tools");
  ::setenv("HOME", (root / "home").c_str(), 1);  // no shell history, no agents
  for (int i = 0; i < kTools; ++i) {
    fs::path p = root / "tools" / ("tool" + std::to_string(i));
    std::ofstream(p) << "#!/bin/sh\nsleep 0.02\necho 'tool 1.0." << i << "'\n";
    ::chmod(p.c_str(), 0755);
  }
  // The tools' folder first; the system folders only serve sh and sleep (the walk skips them).
  const std::string login_path = (root / "tools").string() + ":/usr/bin:/bin";

  zorvik::Runtime rt(4, 4);
  auto t0 = Clock::now();
  auto tools = asio::co_spawn(rt.executor(), zorvik::scan_installed_tools(login_path, {}, rt.blocking_pool()),
                              asio::use_future)
                   .get();
  double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  size_t versioned = 0;
  for (auto& [key, tool] : tools) versioned += tool.version.has_value();
  double ideal = kTools / double(zorvik::kProbesInFlight) * kAnswerMs;
  std::printf("tools found %zu, with a version %zu\n", tools.size(), versioned);
  std::printf("scan wall time %.0f ms, ideal %.0f ms for %zu in flight, ratio %.2f\n", wall, ideal,
              zorvik::kProbesInFlight, wall / ideal);
  const double floor = floor_ms(root / "tools", kTools);
  std::printf("floor (the same runs, %zu at a time, no scan) %.0f ms, ratio %.2f (the floor to the ideal %.2f)\n",
              zorvik::kProbesInFlight, floor, wall / floor, floor / ideal);
  fs::remove_all(root);
  return 0;
}
