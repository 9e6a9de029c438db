// Resident memory and CPU of an engine host supervising 20 idle services for a minute with
// the monitor running. Usage: bench_monitor [seconds=60]
#include <stdlib.h>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "zorvik/adopt.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/monitor.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/supervisor.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Scans /proc/self/status a word at a time; at "VmRSS:" it returns the next number, otherwise it
// skips the rest of that line, and it gives 0 if the key never appears.
static long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    std::getline(status, key);
  }
  return 0;
}

// User plus system time of this process, with both microsecond parts added before the single
// division.
static double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  char tmpl[] = "/tmp/zorvik-bench-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  ::setenv("SHELL", "/bin/sh", 1);
  zorvik::Runtime rt(4, 2);
  auto engine = zorvik::Engine::create(root / "projects.json", root / "logs");
  // Each start is awaited through its future before the next project is added, so the 20 starts
  // run one after another.
  for (int i = 0; i < 20; ++i) {
    // exec makes sleep replace the shell, leaving one idle process per service for longer than any
    // run.
    zorvik::ProjectConfig p{.id = "s" + std::to_string(i), .name = "s", .path = root.string(), .command = "exec sleep 3600"};
    (void)engine->add_project(p);
    (void)asio::co_spawn(rt.executor(), engine->start(p.id, zorvik::Actor::api), asio::use_future).get();
  }
  rt.spawn(zorvik::run_monitor(engine, rt.blocking_pool()), "monitor");
  rt.spawn(zorvik::watch_adopted(engine), "watch adopted");

  std::this_thread::sleep_for(std::chrono::seconds(2));  // settle after the starts
  const double cpu0 = cpu_seconds();
  const long rss0 = rss_kib();
  long rss_max = rss0;
  // Samples once a second, so the maximum only sees peaks that fall on a sample.
  for (int s = 0; s < seconds; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rss_max = std::max(rss_max, rss_kib());
  }
  const double cpu = cpu_seconds() - cpu0;
  // CPU share: for example, 0.6 s over 60 s prints 1.00 %.
  std::printf("20 idle services, %d s with the monitor: RSS start %ld KiB, max %ld KiB; CPU %.3f s (%.2f %% of one core)\n",
              seconds, rss0, rss_max, cpu, cpu / seconds * 100);
  zorvik::block_on_stop_all(*engine);
  fs::remove_all(root);
  return 0;
}
