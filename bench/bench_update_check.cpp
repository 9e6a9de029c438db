// An update check of 300 tools against a local stand-in registry that answers every request
// after 50 ms: wall time against the ideal for the allowed concurrency (4 groups at once,
// 4 lookups in flight per group).
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "registry_stub.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/network_config.hpp"
#include "zorvik/registry/update_check.hpp"
#include "zorvik/runtime.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zorvik;

int main() {
  // mkdtemp fills in the six X characters in place, so the template must be a writable array; the
  // new folder then serves as HOME and data home, keeping the run away from the user's own files.
  char tmpl[] = "/tmp/zorvik-bench-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  set_network_config(NetworkConfig{ProxyMode::direct(), {}, false});

  constexpr auto kDelay = std::chrono::milliseconds(50);
  // The stub gives every request, whatever its path, the same body after kDelay; the body holds
  // version fields in several shapes, all "1.0.0", so each registry's lookup can read one.
  testing::RegistryStub stub([&](const testing::StubRequest&) {
    testing::StubReply reply{200, R"({"version":"1.0.0","versions":{"stable":"1.0.0"},"crate":{"newest_version":"1.0.0"}})"};
    reply.delay = kDelay;
    return reply;
  });
  ::setenv("ZORVIK_NPM_REGISTRY", stub.url("/npm").c_str(), 1);
  ::setenv("ZORVIK_CRATES_API", stub.url("/crates").c_str(), 1);
  ::setenv("ZORVIK_BREW_API", stub.url("/brew").c_str(), 1);
  ::setenv("ZORVIK_BREW_CASK_API", stub.url("/cask").c_str(), 1);

  // 300 tools with distinct packages: 100 npm, 100 crates, 50 formulae, 50 casks.
  auto engine = Engine::create(root / "projects.json", std::nullopt);
  struct Share {
    ToolSource source;
    int count;
    bool cask;
  } shares[] = {{ToolSource::npm, 100, false}, {ToolSource::cargo, 100, false}, {ToolSource::homebrew, 50, false},
                {ToolSource::homebrew, 50, true}};
  // The largest share (100 here) bounds the ideal time computed after the run.
  size_t longest_group = 0;
  engine->cli().tools.with([&](ToolMap& m) {
    int n = 0;
    for (const auto& s : shares) {
      longest_group = std::max<size_t>(longest_group, static_cast<size_t>(s.count));
      // n keeps counting across shares, so keys, names and packages run from 0 to 299 without
      // repeats.
      for (int i = 0; i < s.count; ++i, ++n) {
        CliTool t;
        t.key = "bench:" + std::to_string(n);
        t.name = "tool" + std::to_string(n);
        t.path = "/usr/bin/" + t.name;
        t.source = s.source;
        t.package = "pkg" + std::to_string(n);
        t.cask = s.cask;
        tools_insert(m, t.key, t);
      }
    }
  });

  Runtime rt(0, 4);
  auto settings = registry_settings();
  auto start = Clock::now();
  // get() blocks main until check_updates finishes on the runtime and rethrows anything it threw.
  boost::asio::co_spawn(rt.executor(), check_updates(engine, settings, std::nullopt, true), boost::asio::use_future).get();
  double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

  size_t checked = 0;
  engine->cli().tools.with([&](ToolMap& m) {
    // A tool counts only when the check stored the stub's "1.0.0" as its latest version.
    for (auto& [k, t] : m) checked += t.latest == "1.0.0";
  });
  // The groups run side by side; the largest one needs ceil(n / 4) rounds of one delay.
  double ideal = static_cast<double>((longest_group + kLookupsInFlight - 1) / kLookupsInFlight) * kDelay.count();
  std::printf("update check: %zu tools, %zu requests, %zu stored\n", static_cast<size_t>(300), stub.requests().size(), checked);
  // With the longest group at 100 and kLookupsInFlight at 4, the ideal is 25 rounds of 50 ms, 1250
  // ms; a ratio near 1 means the concurrency limits, not overhead, set the time.
  std::printf("wall %.0f ms, ideal %.0f ms (ratio %.2f), most in flight %zu (allowed %zu)\n", wall, ideal, wall / ideal,
              stub.max_in_flight_total(), kGroupsAtOnce * kLookupsInFlight);
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing and changing the exit status.
  fs::remove_all(root, ec);
  // Exit status 1 when any of the 300 tools lacks the stored version.
  return checked == 300 ? 0 : 1;
}
