// Start 20 small HTTP services at once, measure start-request -> port accepting, then
// stop-all -> every process group gone.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "zorvik/engine.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/supervisor.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static uint16_t free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

static bool accepts(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// Prints the figures; returns the time until the last one (0 without any).
static double report(const char* what, std::vector<double> ms) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  std::printf("%-32s n=%zu median=%.1f ms p90=%.1f ms max=%.1f ms\n", what, ms.size(), ms[ms.size() / 2],
              ms[ms.size() * 9 / 10], ms.back());
  return ms.back();
}

// Milliseconds from t0 until each port accepts (-1: never, within 60 s).
static std::vector<double> wait_ready(const std::vector<uint16_t>& ports, Clock::time_point t0) {
  std::vector<double> ready(ports.size(), -1);
  size_t left = ports.size();
  while (left > 0 && Clock::now() - t0 < std::chrono::seconds(60)) {
    for (size_t i = 0; i < ports.size(); ++i)
      if (ready[i] < 0 && accepts(ports[i])) {
        ready[i] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        --left;
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ready;
}

static std::string service_command(uint16_t port) {
  return "exec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1";
}

// The floor on this machine: the same 20 commands started at once by a plain fork and exec
// of the login shell, as popen would, without a supervisor; each in a session of its own, as
// the engine starts them (and as the peer bench's floor does).
static double floor_ms(int services) {
  std::vector<uint16_t> ports;
  std::vector<pid_t> pids;
  const char* shell = std::getenv("SHELL");
  auto t0 = Clock::now();
  for (int i = 0; i < services; ++i) {
    ports.push_back(free_port());
    const std::string command = service_command(ports.back());
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      int null = ::open("/dev/null", O_WRONLY);  // the engine's services write to a pipe nobody shows
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(shell, shell, "-l", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    pids.push_back(pid);
  }
  auto ready = wait_ready(ports, t0);
  for (pid_t p : pids) ::kill(p, SIGTERM);
  for (pid_t p : pids) ::waitpid(p, nullptr, 0);
  std::erase(ready, -1);
  return report("floor: fork + login shell", ready);
}

// One burst through the engine: 20 new projects started at once, then stopped at once.
// Returns the time until the last port accepted.
static double engine_burst(zorvik::Runtime& rt, zorvik::Engine& engine, const fs::path& root, int round,
                           int services) {
  std::vector<uint16_t> ports;
  std::vector<std::string> ids;
  for (int i = 0; i < services; ++i) {
    uint16_t port = free_port();
    ports.push_back(port);
    ids.push_back("r" + std::to_string(round) + "s" + std::to_string(i));
    zorvik::ProjectConfig p{.id = ids.back(), .name = "s", .path = root.string(), .command = service_command(port)};
    (void)engine.add_project(p);
  }

  auto t0 = Clock::now();
  std::vector<std::future<zorvik::EngineResult<zorvik::ServiceStatus>>> starts;
  for (const auto& id : ids)
    starts.push_back(asio::co_spawn(rt.executor(), engine.start(id, zorvik::Actor::api), asio::use_future));
  std::vector<double> ready = wait_ready(ports, t0);
  std::vector<uint32_t> groups;
  for (auto& f : starts)
    if (auto r = f.get(); r.ok() && r->pid) groups.push_back(*r->pid);
  const double answered = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const auto left = std::count(ready.begin(), ready.end(), -1.0);
  if (left > 0) std::printf("%ld services never accepted\n", static_cast<long>(left));
  std::erase(ready, -1);
  const double last = report("start request -> port accepting", ready);
  std::printf("%-32s %.1f ms\n", "every start answered by", answered);

  auto s0 = Clock::now();
  zorvik::block_on_stop_all(engine);
  for (auto g : groups)
    while (::kill(-static_cast<pid_t>(g), 0) == 0 && Clock::now() - s0 < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::printf("%-32s %.1f ms for %zu groups\n", "stop-all -> every group gone",
              std::chrono::duration<double, std::milli>(Clock::now() - s0).count(), groups.size());
  for (const auto& id : ids) (void)asio::co_spawn(rt.executor(), engine.remove_project(id), asio::use_future).get();
  return last;
}

int main(int argc, char** argv) {
  constexpr int kServices = 20;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char tmpl[] = "/tmp/zorvik-bench-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  fs::create_directories(root / "home");
  // Both sides run the same login shell with an empty home: the services find python3 on
  // the PATH the system profile gives.
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("SHELL", "/bin/sh", 1);
  zorvik::Runtime rt(4, 2);
  auto engine = zorvik::Engine::create(root / "projects.json", root / "logs");

  // Rounds alternate the floor and the engine, so both see the same machine.
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    const double floor = floor_ms(kServices);
    const double last = engine_burst(rt, *engine, root, round, kServices);
    if (floor > 0 && last > 0) {
      ratios.push_back(last / floor);
      std::printf("round %d: all %d accepting %.1f ms, floor %.1f ms, ratio %.2fx\n", round + 1, kServices, last,
                  floor, last / floor);
    }
  }
  if (!ratios.empty()) {
    std::sort(ratios.begin(), ratios.end());
    std::printf("median ratio to the floor over %zu rounds: %.2fx\n", ratios.size(), ratios[ratios.size() / 2]);
  }
  fs::remove_all(root);
  return 0;
}
