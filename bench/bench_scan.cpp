// Scan 1000 fake tools on a temporary PATH, each answering --version after 20 ms, and
// compare the wall time with the ideal for 8 probes in flight (1000 / 8 x 20 ms), and with
// what this machine allows now: the same 1000 runs made 8 at a time by plain threads, alone
// and after the package-manager queries every scan makes (its probes of tools that no
// answer can change overlap them).
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "zorvik/cli/probe.hpp"
#include "zorvik/cli/scan_job.hpp"
#include "zorvik/runtime.hpp"

extern char** environ;

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The probes' floor on this machine, now: every tool run with --version, kProbesInFlight at
// a time, by plain threads that spawn and wait (output to /dev/null), with the PATH the
// probes get.
double floor_ms(const fs::path& tools, int count, const std::string& login_path) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("PATH=", 0) != 0) env_strings.emplace_back(*e);
  env_strings.push_back("PATH=" + login_path);
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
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
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, env.data()) == 0) ::waitpid(pid, nullptr, 0);
        posix_spawn_file_actions_destroy(&actions);
      }
    });
  for (auto& w : workers) w.join();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The step every scan takes first: the two package managers asked at once.
boost::asio::awaitable<double> queries_ms(std::string login_path) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto t0 = Clock::now();
  std::string npm = "npm", cargo = "cargo";
  std::vector<std::string> npm_args{"root", "-g"}, cargo_args{"install", "--list"};
  auto npm_run = zorvik::run_with_login_path(std::move(npm), std::move(npm_args), login_path, zorvik::kNpmRootLimit);
  auto cargo_run =
      zorvik::run_with_login_path(std::move(cargo), std::move(cargo_args), login_path, zorvik::kCargoListLimit);
  (void)co_await (std::move(npm_run) && std::move(cargo_run));
  co_return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main(int argc, char** argv) {
  constexpr int kTools = 1000;
  constexpr double kAnswerMs = 20;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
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
  const double ideal = kTools / double(zorvik::kProbesInFlight) * kAnswerMs;

  // Rounds alternate the scan, the package-manager queries and the floor, so all three see
  // the same machine.
  zorvik::Runtime rt(4, 4);
  std::vector<double> walls, queries, floors;
  for (int round = 0; round < rounds; ++round) {
    auto t0 = Clock::now();
    auto tools = asio::co_spawn(rt.executor(), zorvik::scan_installed_tools(login_path, {}, rt.blocking_pool()),
                                asio::use_future)
                     .get();
    walls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    size_t versioned = 0;
    for (auto& [key, tool] : tools) versioned += tool.version.has_value();
    queries.push_back(asio::co_spawn(rt.executor(), queries_ms(login_path), asio::use_future).get());
    floors.push_back(floor_ms(root / "tools", kTools, login_path));
    std::printf("round %d: tools found %zu, with a version %zu; scan %.0f ms = %.2fx the ideal; queries %.0f ms + "
                "probes' floor %.0f ms = %.0f ms, scan %.2fx that\n",
                round + 1, tools.size(), versioned, walls.back(), walls.back() / ideal, queries.back(), floors.back(),
                queries.back() + floors.back(), walls.back() / (queries.back() + floors.back()));
  }
  const double wall = median(walls), query = median(queries), floor = median(floors);
  std::printf("median scan wall time %.0f ms, ideal %.0f ms for %zu in flight, ratio %.2f\n", wall, ideal,
              zorvik::kProbesInFlight, wall / ideal);
  std::printf("median package-manager queries %.0f ms, probes' floor %.0f ms (%.2fx the ideal); scan %.2fx queries + "
              "floor, %.2fx the floor alone (the queries overlap the probes)\n",
              query, floor, floor / ideal, wall / (query + floor), wall / floor);
  fs::remove_all(root);
  return 0;
}
