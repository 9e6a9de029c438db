/*
 * Creates and removes demonstration data: a loopback HTTP project serving a page in the data
 * folder, and a fixed set of catalog tools whose times are whole days back from one clock reading.
 * seed_demo_data first writes the page if it is absent. It then adds and starts the project on the
 * runtime's executor while the calling thread blocks on a future, and finally replaces every
 * "demo:" tool with the fresh set. purge_demo_data removes "demo:" tools, their action logs and
 * "demo:" user entries under the catalog's locks, and saves and announces a change only when
 * something went.
 */
#include "demo_data.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "zorvik/atomic_file.hpp"
#include "zorvik/cli/check_results.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik_app {
namespace fs = std::filesystem;
using zorvik::Attribution;
using zorvik::AttributionKind;
using zorvik::CliTool;
using zorvik::ToolSource;

namespace {

// Milliseconds per day (24 × 3600 × 1000), used to turn a day count into an offset for at_ms.
constexpr uint64_t kDayMs = 86'400'000;

constexpr const char* kDemoPage =
    "<!doctype html>\n<meta charset=\"utf-8\">\n<title>Zorvik demo</title>\n"
    "<h1>Zorvik demo</h1>\n<p>This page is served by the demo project \"demo-http\".</p>\n";

// Midnight UTC of the day `days` before `now_ms`, as "YYYY-MM-DDT00:00:00.000Z".
std::string iso_day(uint64_t now_ms, uint64_t days) {
  // Whole seconds; the date is then floored to its day. For example, now_ms = 172,800,000 with
  // days = 1 gives 172,800 − 86,400 = 86,400 s, which is "1970-01-02T00:00:00.000Z". If the offset
  // reaches past the epoch, the result is clamped to 1970-01-01.
  uint64_t secs = now_ms / 1000;
  uint64_t back = days * 86'400;
  std::chrono::sys_seconds at{std::chrono::seconds(secs > back ? secs - back : 0)};
  std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(at)};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT00:00:00.000Z", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

Attribution attributed(AttributionKind kind) { return Attribution{.kind = kind}; }

// The agent's attribution time is `days` whole days before now, clamped at 0. For example, now_ms
// = 10 × kDayMs with days = 40 gives 0.
Attribution by_agent(const char* agent, uint64_t now_ms, uint64_t days) {
  uint64_t span = days * kDayMs;
  return Attribution{.kind = AttributionKind::agent, .agent = agent, .at_ms = now_ms > span ? now_ms - span : 0};
}

using Strings = std::vector<std::string>;

}  // namespace

bool demo_seeding_requested() {
  const char* value = std::getenv("ZORVIK_SEED_DEMO");
  return value != nullptr && zorvik::is_valid_utf8(value);
}

fs::path demo_site_folder(const fs::path& data_folder) { return data_folder / "demo-site"; }

zorvik::ProjectConfig demo_project(const fs::path& site_folder) {
  zorvik::ProjectConfig p;
  p.id = kDemoProjectId;
  p.name = kDemoProjectId;
  // The server serves its working folder, so no path goes into the command line; it
  // listens on the loopback address only.
  p.path = site_folder.string();
  // The port here must stay equal to the one in url. http.server serves its working directory,
  // which is what ties the served content to p.path.
  p.command = "python3 -m http.server 8123 --bind 127.0.0.1";
  p.url = "http://127.0.0.1:8123";
  p.restart = zorvik::RestartPolicy::never;
  return p;
}

// The lambda takes bins right after package, but demo_cli_tool receives it after latest; keep the
// positions straight when adding a tool. Every tool shares the single `now`, so all offsets come
// from one clock reading.
zorvik::ToolMap demo_tools(uint64_t now) {
  const std::string home = kDemoHome;
  const std::string local_bin = home + "/.local/bin";
  auto tool = [&](const std::string& suffix, std::string name, std::string path, ToolSource source,
                  std::optional<std::string> package, std::optional<Strings> bins, std::optional<std::string> version,
                  std::optional<std::string> latest, uint64_t days, Attribution attribution) {
    return zorvik::demo_cli_tool(now, kDayMs, suffix, std::move(name), std::move(path), source, std::move(package),
                                 std::move(version), std::move(latest), std::move(bins), days, std::move(attribution));
  };
  const std::string standalone = kDemoStandaloneTool;
  const std::string agent = kDemoStandaloneAgent;

  std::vector<CliTool> tools;
  CliTool gh = tool("brew:gh:gh", "gh", "/opt/homebrew/bin/gh", ToolSource::homebrew, "gh", std::nullopt, "2.97.0",
                    "2.98.0", 40, by_agent("Claude Code", now, 40));
  gh.description = "GitHub's official command line tool";
  gh.license = "MIT";
  // Newest first, at 2, 16, 30 and 44 days back: a 14-day step between releases.
  gh.version_history = std::vector<zorvik::VersionPoint>{
      {"2.98.0", iso_day(now, 2)}, {"2.97.0", iso_day(now, 16)}, {"2.96.0", iso_day(now, 30)},
      {"2.95.0", iso_day(now, 44)}};
  tools.push_back(std::move(gh));

  CliTool claude = tool("npm:@anthropic-ai/claude-code:claude", "claude", "/opt/homebrew/bin/claude", ToolSource::npm,
                        "@anthropic-ai/claude-code", Strings{"claude-agent", "claude-kit"}, "2.1.263", "2.1.263", 10,
                        attributed(AttributionKind::manual));
  claude.agent_confidence = zorvik::AgentConfidence::known;
  tools.push_back(std::move(claude));

  tools.push_back(tool("brew:ffmpeg:ffmpeg", "ffmpeg", "/opt/homebrew/bin/ffmpeg", ToolSource::homebrew, "ffmpeg",
                       Strings{"ffprobe", "ffplay", "ffserver"}, "8.1.1", std::nullopt, 200,
                       attributed(AttributionKind::unknown)));

  Attribution inferred = attributed(AttributionKind::inferred);
  inferred.evidence = "brew install ripgrep · timing matches";
  tools.push_back(tool("cargo:ripgrep:rg", "rg", home + "/.cargo/bin/rg", ToolSource::cargo, "ripgrep",
                       Strings{"ripgrep-all"}, "14.1.1", std::nullopt, 300, inferred));

  CliTool loose = tool("bin:" + standalone + ":" + local_bin, standalone, local_bin + "/" + standalone,
                       ToolSource::standalone, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 150,
                       by_agent("Codex", now, 150));
  // 18 × 1024 × 1024 bytes.
  loose.file_size = 18'874'368;
  loose.code_signed = false;
  tools.push_back(std::move(loose));

  CliTool codex = tool("npm:@openai/codex:codex", "codex", "/opt/homebrew/bin/codex", ToolSource::npm, "@openai/codex",
                       std::nullopt, "0.50.0", "0.50.0", 20, attributed(AttributionKind::unknown));
  codex.login_state = true;
  codex.agent_confidence = zorvik::AgentConfidence::known;
  codex.mcp_servers = Strings{"zorvik", "exa", "playwright"};
  tools.push_back(std::move(codex));

  CliTool kimi = tool("npm:@moonshot-ai/kimi-code:kimi", "kimi", "/opt/homebrew/bin/kimi", ToolSource::npm,
                      "@moonshot-ai/kimi-code", std::nullopt, "1.0.6", std::nullopt, 3,
                      attributed(AttributionKind::unknown));
  kimi.agent_confidence = zorvik::AgentConfidence::known;
  tools.push_back(std::move(kimi));

  CliTool loose_agent = tool("bin:" + agent + ":" + local_bin, agent, local_bin + "/" + agent, ToolSource::standalone,
                             std::nullopt, std::nullopt, std::nullopt, std::nullopt, 7,
                             attributed(AttributionKind::unknown));
  loose_agent.agent_confidence = zorvik::AgentConfidence::known;
  tools.push_back(std::move(loose_agent));

  zorvik::ToolMap map;
  // insert_or_assign keys each tool by t.key, so if two tools had the same key, the later one in
  // the list would replace the earlier.
  for (auto& t : tools) map.insert_or_assign(t.key, std::move(t));
  return map;
}

void seed_demo_data(zorvik::Runtime& runtime, const std::shared_ptr<zorvik::Engine>& engine,
                    const fs::path& data_folder) {
  // The served folder and its page; a page the user changed is kept.
  fs::path site = demo_site_folder(data_folder);
  std::error_code ec;
  fs::create_directories(site, ec);
  // If querying the status fails, the page counts as absent and the write is tried. The write's
  // own result is ignored, and it relies on create_directories above because it does not create
  // parents.
  if (!fs::exists(site / "index.html", ec)) {
    (void)zorvik::write_file_atomic(site / "index.html", kDemoPage, {.mode = 0644, .create_parents = false});
  }

  // Add and start, driven on the run time while this (main) thread waits for the end.
  auto add_and_start = [](std::shared_ptr<zorvik::Engine> engine, zorvik::ProjectConfig config) -> boost::asio::awaitable<void> {
    // The engine and config arrive as parameters rather than captures, so the coroutine frame owns
    // its copies, including the shared_ptr, for as long as it runs. When add_project refuses, the
    // project already exists and is not started again.
    if (!engine->add_project(std::move(config))) co_return;  // there already, from an earlier start
    (void)co_await engine->start(kDemoProjectId, zorvik::Actor::system);
  };
  // With use_future, done.get() blocks this thread until the coroutine finishes and rethrows any
  // exception the coroutine threw.
  auto done = boost::asio::co_spawn(runtime.executor(), add_and_start(engine, demo_project(site)), boost::asio::use_future);
  try {
    done.get();
  } catch (const std::exception&) {
    // Nothing is reported: the start-up goes on without the demo project running.
  }

  // Fresh demo tools replace those of an earlier start whole: the old entries go first, and
  // the merge keeps no old demo entry (it would win over the fresh one and carry its times).
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  engine->cli().tools.with([](zorvik::ToolMap& tools) {
    std::erase_if(tools, [](const auto& kv) { return kv.first.starts_with("demo:"); });
  });
  // A clock reading at or before the epoch becomes 0, so demo times are never built from a
  // negative value.
  engine->cli().apply_scan(demo_tools(now.count() > 0 ? static_cast<uint64_t>(now.count()) : 0), {}, false);
}

// Removes demo data only by key prefix, so an entry is treated as demo data exactly when its key
// starts with "demo:".
void purge_demo_data(zorvik::CliState& cli) {
  auto is_demo = [](const std::string& key) { return key.starts_with("demo:"); };
  bool removed_tools = false;
  {
    // Action logs are cleared only when at least one demo tool was removed, and the logs lock is
    // taken while the tools lock is still held.
    auto tools = cli.tools.lock();
    removed_tools = std::erase_if(*tools, [&](const auto& kv) { return is_demo(kv.first); }) > 0;
    if (removed_tools) {
      auto logs = cli.action_logs.lock();
      std::erase_if(*logs, [&](const auto& kv) { return is_demo(kv.first); });
    }
  }
  bool removed_entries = false;
  {
    // A separate block, so the user-entries lock is never held together with the tools lock.
    auto entries = cli.user_entries.lock();
    removed_entries = std::erase_if(*entries, [&](const auto& kv) { return is_demo(kv.first); }) > 0;
  }
  // When nothing was removed, no file is written and no change is published. When anything was
  // removed, both catalog files are saved, even if only one of the two maps changed.
  if (!removed_tools && !removed_entries) return;
  cli.save_cache();
  cli.save_user();
  cli.publish_change();
}

}  // namespace zorvik_app
