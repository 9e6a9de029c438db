// The output path of one service, end to end: a child writes N lines of 100 bytes as fast as
// it can; one reader takes them from the pipe into the ring, the rotating log file and the
// output channel (drained by one receiver, as the desktop app does). Printed beside it: the
// raw rate of the same child's pipe copied into a file with plain read/write, on this machine.
//
// Run: ./build/release/bench/bench_output [lines]   (default 500000)
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_future.hpp>

#include "../zorvik-engine/tests/child_pipe.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/service_output.hpp"

namespace {
namespace fs = std::filesystem;
using zorvik::testing::spawn_sh;
using zorvik::testing::wait_child;

double cpu_seconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

// 99 digits and a line end: 100 bytes per line.
std::string writer_script(size_t lines) {
  return "yes \"$(printf %099d 0)\" | head -n " + std::to_string(lines);
}

struct Figures {
  double wall = 0;
  double cpu = 0;
};

void print(const char* what, size_t lines, const Figures& f) {
  std::printf("%-28s %10.0f lines/s  %6.2f s wall  %6.2f s CPU (this process)\n", what,
              static_cast<double>(lines) / f.wall, f.wall, f.cpu);
}

Figures measure_output_path(const fs::path& dir, size_t lines) {
  zorvik::EngineLinks links{std::make_shared<zorvik::Broadcast<zorvik::ServiceEvent>>(256),
                            std::make_shared<zorvik::Broadcast<zorvik::ConfigEvent>>(64),
                            std::make_shared<std::atomic<uint64_t>>(0)};
  auto handle = zorvik::ServiceHandle::create(links, zorvik::ProjectConfig{.id = "bench", .name = "bench"}, dir, 1000);
  auto log_events = std::make_shared<zorvik::Broadcast<zorvik::LogEvent>>(4096);
  zorvik::Runtime rt(2, 1);

  // One receiver follows the channel until it has seen (or been told it lost) every line.
  auto rx = log_events->subscribe();
  auto drained = boost::asio::co_spawn(
      rt.executor(),
      [&rx, lines]() -> boost::asio::awaitable<void> {
        uint64_t seen = 0;
        while (seen < lines) {
          auto r = co_await rx.recv();
          if (r.kind == zorvik::Received<zorvik::LogEvent>::Kind::closed) break;
          seen += r.has_value() ? 1 : r.lagged;
        }
      },
      boost::asio::use_future);

  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto child = spawn_sh(writer_script(lines));
  boost::asio::posix::stream_descriptor pipe(rt.executor(), child.read_fd);
  boost::asio::co_spawn(rt.executor(),
                        zorvik::pump_output(handle, std::move(pipe), zorvik::LogStream::out,
                                            static_cast<uint32_t>(child.pid), log_events),
                        boost::asio::use_future)
      .get();
  drained.get();
  const auto t1 = std::chrono::steady_clock::now();
  const double cpu1 = cpu_seconds();
  wait_child(child.pid);
  if (handle->logs.size() != std::min<size_t>(lines, zorvik::LogRing::kCapacity))
    std::fprintf(stderr, "ring holds %zu lines, expected more\n", handle->logs.size());
  return {std::chrono::duration<double>(t1 - t0).count(), cpu1 - cpu0};
}

Figures measure_raw_copy(const fs::path& file, size_t lines) {
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto child = spawn_sh(writer_script(lines));
  FILE* out = std::fopen(file.c_str(), "w");
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(child.read_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (::write(fileno(out), buf, static_cast<size_t>(n)) != n) break;
  }
  std::fclose(out);
  ::close(child.read_fd);
  const auto t1 = std::chrono::steady_clock::now();
  const double cpu1 = cpu_seconds();
  wait_child(child.pid);
  return {std::chrono::duration<double>(t1 - t0).count(), cpu1 - cpu0};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500000;
  char tmpl[] = "/tmp/zorvik-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;

  std::printf("%zu lines of 100 bytes from /bin/sh (yes | head)\n", lines);
  const Figures raw = measure_raw_copy(dir / "raw.log", lines);
  print("raw pipe -> file", lines, raw);
  const Figures path = measure_output_path(dir, lines);
  print("ring + log file + channel", lines, path);
  std::printf("ratio to the raw copy: %.2fx wall, %.2fx CPU\n", path.wall / raw.wall, path.cpu / std::max(raw.cpu, 1e-3));

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
