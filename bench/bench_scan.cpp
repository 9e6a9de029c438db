// Scan 1000 fake tools on a temporary PATH, each answering --version after 20 ms, and
// compare the wall time with the ideal for 8 probes in flight (1000 / 8 x 20 ms).
#include <stdlib.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "zorvik/cli/scan_job.hpp"
#include "zorvik/runtime.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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
  fs::remove_all(root);
  return 0;
}
