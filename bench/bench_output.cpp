// The output path of one service, end to end: a child writes N lines of 100 bytes, in blocks
// as fast as it can and then with one write() per line; one reader takes them from the pipe
// into the rotating log file, the ring and the output channel (drained in batches by one
// receiver that keeps up). Printed beside each: the floor, the same child's pipe
// copied into a file with plain read/write (`cat > file`), taken in turns in the same run.
//
// Run: ./build/release/bench/bench_output [lines] [runs]   (default 500000 lines, 3 runs)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "../zorvik-engine/src/log_rotation.hpp"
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

// A child writing `lines` lines of 100 bytes: awk's buffered output ("block", as fast as it
// can) or one write() per line ("lineflush", like a line-buffered dev server).
std::string writer_script(size_t lines, bool lineflush) {
  return "awk 'BEGIN { for (i = 0; i < " + std::to_string(lines) + "; i++) { printf \"line %094d\\n\", i" +
         (lineflush ? "; fflush()" : "") + " } }'";
}

struct Figures {
  double wall = 0;
  double cpu = 0;
};

Figures measure_output_path(const fs::path& dir, size_t lines, bool lineflush) {
  zorvik::EngineLinks links{std::make_shared<zorvik::Broadcast<zorvik::ServiceEvent>>(256),
                            std::make_shared<zorvik::Broadcast<zorvik::ConfigEvent>>(64),
                            std::make_shared<std::atomic<uint64_t>>(0)};
  std::error_code ec;
  fs::remove(dir / "logs/bench.log", ec);
  fs::create_directories(dir / "logs", ec);
  auto handle = zorvik::ServiceHandle::create(links, zorvik::ProjectConfig{.id = "bench", .name = "bench"}, dir / "logs", 1000);
  auto log_events = std::make_shared<zorvik::Broadcast<zorvik::LogEvent>>(4096);
  zorvik::Runtime rt(2, 1);

  // One receiver follows the channel, taking what waits in batches and pausing 8 ms after
  // each, until it has seen (or been told it lost) every line.
  auto rx = log_events->subscribe();
  auto drained = boost::asio::co_spawn(
      rt.executor(),
      [&rx, lines]() -> boost::asio::awaitable<void> {
        uint64_t seen = 0;
        std::vector<zorvik::LogEvent> batch;
        boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
        while (seen < lines) {
          batch.clear();
          auto taken = rx.try_recv_some(batch, 4096);
          seen += taken.lagged + batch.size();
          if (taken.closed) break;
          if (!batch.empty()) {
            pause.expires_after(std::chrono::milliseconds(8));
            co_await pause.async_wait(boost::asio::use_awaitable);
          } else if (!taken.lagged && !co_await rx.ready()) {
            break;
          }
        }
      },
      boost::asio::use_future);

  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto child = spawn_sh(writer_script(lines, lineflush));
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

// The floor: the same child's pipe copied into a file with plain read/write, as `cat > file`.
// With `rotate`, the file is also shortened to its newer half, as a project log is, each time
// it passes the limit.
Figures measure_raw_copy(const fs::path& file, size_t lines, bool lineflush, bool rotate) {
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto child = spawn_sh(writer_script(lines, lineflush));
  int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  uint64_t size = 0;
  static char buf[128 * 1024];
  for (;;) {
    ssize_t n = ::read(child.read_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (::write(out, buf, static_cast<size_t>(n)) != n) break;
    size += static_cast<uint64_t>(n);
    if (rotate && size > zorvik::kLogFileLimit) {
      ::close(out);
      (void)zorvik::keep_newer_half(file, false);
      out = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      size = static_cast<uint64_t>(::lseek(out, 0, SEEK_END));
    }
  }
  ::close(out);
  ::close(child.read_fd);
  const auto t1 = std::chrono::steady_clock::now();
  const double cpu1 = cpu_seconds();
  wait_child(child.pid);
  return {std::chrono::duration<double>(t1 - t0).count(), cpu1 - cpu0};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  char tmpl[] = "/tmp/zorvik-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;

  std::printf("%zu lines of 100 bytes from awk; median of %d runs, floor and output path taken in turns\n", lines, runs);
  std::printf("%-10s %-26s %9s %9s %12s\n", "writer", "reader", "wall s", "CPU s", "lines/s");
  for (bool lineflush : {false, true}) {
    const char* name = lineflush ? "lineflush" : "block";
    std::vector<double> raw_wall, raw_cpu, rot_wall, rot_cpu, path_wall, path_cpu;
    for (int r = 0; r < runs; ++r) {
      const Figures raw = measure_raw_copy(dir / "raw.log", lines, lineflush, false);
      raw_wall.push_back(raw.wall);
      raw_cpu.push_back(raw.cpu);
      const Figures rot = measure_raw_copy(dir / "rotated.log", lines, lineflush, true);
      rot_wall.push_back(rot.wall);
      rot_cpu.push_back(rot.cpu);
      const Figures path = measure_output_path(dir, lines, lineflush);
      path_wall.push_back(path.wall);
      path_cpu.push_back(path.cpu);
    }
    const Figures raw{median(raw_wall), median(raw_cpu)};
    const Figures rot{median(rot_wall), median(rot_cpu)};
    const Figures path{median(path_wall), median(path_cpu)};
    std::printf("%-10s %-26s %9.3f %9.3f %12.0f\n", name, "raw pipe -> file (floor)", raw.wall, raw.cpu,
                static_cast<double>(lines) / raw.wall);
    std::printf("%-10s %-26s %9.3f %9.3f %12.0f\n", name, "floor + halving at 1 MiB", rot.wall, rot.cpu,
                static_cast<double>(lines) / rot.wall);
    std::printf("%-10s %-26s %9.3f %9.3f %12.0f\n", name, "ring + log file + channel", path.wall, path.cpu,
                static_cast<double>(lines) / path.wall);
    std::printf("%-10s ratio to the floor: %.2fx wall, %.2fx CPU; to the floor with halving: %.2fx wall, %.2fx CPU\n",
                name, path.wall / raw.wall, path.cpu / std::max(raw.cpu, 1e-3), path.wall / rot.wall,
                path.cpu / std::max(rot.cpu, 1e-3));
  }

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
