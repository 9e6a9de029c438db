// The tool scan: the pipeline of one scan (scan_installed_tools), the job that runs one
// scan at a time and hands the result to the catalog (Engine::scan_cli_tools), and the
// single-tool version refresh after an action.
#include "zorvik/cli/scan_job.hpp"

#include <cstdlib>
#include <set>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "cli/scan_util.hpp"
#include "cli/version_probes.hpp"
#include "zorvik/cli/agent_files.hpp"
#include "zorvik/cli/agent_meta.hpp"
#include "zorvik/cli/attribution.hpp"
#include "zorvik/cli/dep_index.hpp"
#include "zorvik/cli/install_evidence.hpp"
#include "zorvik/cli/probe.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/project_folder.hpp"
#include "zorvik/run_limited.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/shell_env.hpp"
#include "zorvik/text.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// An environment variable that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::string home_text() { return env_text("HOME").value_or(""); }

// Runs blocking work on the pool; a task that throws gives `fallback`.
template <class T, class F>
asio::awaitable<T> blocking_or(asio::thread_pool& pool, T fallback, F f) {
  try {
    co_return co_await run_blocking(pool, std::move(f));
  } catch (const std::exception&) {
    co_return fallback;
  }
}

struct PackageFolders {
  BinMap npm_bins;
  BinMap cargo_bins;
  std::vector<ScanEntry> entries;
};

struct Evidence {
  std::vector<InstallEvidence> history;
  std::vector<NpmLogEvidence> npm_logs;
};

void apply_bin_map(ScanEntry& e, ToolSource source, const BinMap& map) {
  if (e.source != source || map.empty()) return;
  auto it = map.find(e.name);
  if (it == map.end()) return;
  e.package = it->second.package;
  if (!e.version) e.version = it->second.version;
}

void apply_install_evidence(std::vector<ScanEntry>& entries, const Evidence& ev) {
  for (auto& e : entries) e.attribution = match_install_evidence(e, ev.history, ev.npm_logs);
  for (auto& e : entries) {
    if (e.attribution || (e.source != ToolSource::standalone && e.source != ToolSource::unknown)) continue;
    for (const auto& item : ev.history) {
      if (!evidence_matches_repository(item, e)) continue;
      e.attribution = merge_attribution(Attribution{}, ShellHistory{item.command, item.at_ms});
      e.repository = item.url;
      e.install_cmd = item.command;
      break;
    }
  }
}

bool standalone_or_unknown(const ScanEntry& e) {
  return (e.source == ToolSource::standalone || e.source == ToolSource::unknown);
}

// Whether a PATH folder may be npm's global bin folder with packages in it: PREFIX/bin
// beside PREFIX/lib/node_modules, where npm keeps its global packages.
bool may_be_npm_bin(std::string_view folder) {
  fs::path p(folder);
  if (!p.has_filename()) p = p.parent_path();  // a trailing "/"
  if (p.filename() != "bin") return false;
  std::error_code ec;
  return fs::is_directory(p.parent_path() / "lib/node_modules", ec);
}

// The tools whose version probe no answer of npm or cargo can change, so that they can be
// probed while those answer: standalone programs (no package, no version from where they
// are) outside the folders that an answer classifies differently. Those are cargo's bin
// folder (known without asking) and npm's, which only `npm root -g` names; every folder
// that may be npm's is left out, so a tool in it is probed only when the answer wants it.
std::vector<std::string> early_probe_paths(const std::string& login_path, const fs::path& cargo_bin_dir,
                                           const fs::path& home) {
  const bool npm_found = cli_scan::find_executable("npm", login_path).has_value();
  std::string folders;
  for (auto folder : cli_scan::split_all(login_path, ':'))
    if (!folder.empty() && !(npm_found && may_be_npm_bin(folder))) folders.append(folder).append(":");
  std::vector<std::string> out;
  for (auto& e : classify_path_tools(folders, std::nullopt, {}, cargo_bin_dir, {}, home))
    if (e.source == ToolSource::standalone && !e.package && !e.version && !e.path.empty())
      out.push_back(std::move(e.path));
  return out;
}

// Gives the number of probes queued.
asio::awaitable<size_t> start_early_probes(VersionProbes& probes, std::string login_path, fs::path cargo_bin_dir,
                                         fs::path home, asio::thread_pool& blocking) {
  auto walk = [&] { return early_probe_paths(login_path, cargo_bin_dir, home); };
  std::vector<std::string> none;
  auto paths = co_await blocking_or(blocking, std::move(none), std::move(walk));
  for (const auto& path : paths) probes.start(path);
  co_return paths.size();
}

}  // namespace

KnownSignatures known_signatures(const ToolMap& catalog) {
  KnownSignatures out;
  for (const auto& [key, tool] : catalog)
    if (tool.code_signed && tool.file_size) out.emplace(key, *tool.file_size);
  return out;
}

std::vector<std::pair<size_t, std::string>> codesign_candidates(const std::vector<ScanEntry>& entries,
                                                                const KnownSignatures& known) {
  std::vector<std::pair<size_t, std::string>> out;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (!standalone_or_unknown(e) || e.package || e.path.empty() || e.code_signed) continue;
    if (e.file_size) {
      auto it = known.find(tool_key(e.source, std::nullopt, e.name, e.path));
      if (it != known.end() && it->second == *e.file_size) continue;
    }
    out.emplace_back(i, e.path);
  }
  return out;
}

CliTool tool_from_entry(std::string key, ScanEntry e) {
  CliTool t;
  t.key = std::move(key);
  t.name = std::move(e.name);
  t.path = std::move(e.path);
  t.source = e.source;
  t.package = std::move(e.package);
  t.bins = std::move(e.bins);
  t.version = std::move(e.version);
  t.repository = std::move(e.repository);
  t.install_cmd = std::move(e.install_cmd);
  t.installed_at_ms = e.installed_at_ms;
  t.cask = e.cask;
  t.file_size = e.file_size;
  t.code_signed = e.code_signed;
  t.agent_confidence = e.agent_confidence;
  t.attribution = e.attribution.value_or(Attribution{});
  t.version_history.emplace();
  // Every version the scan read (package manifests, the npx cache, pnpm and Homebrew paths,
  // pipx metadata, cargo's list, Go's report) comes through here, and one that holds a
  // control character goes. Such an entry counted as having a version while probes were
  // chosen, so a program whose package writes a hostile version is not run to ask for a
  // better one.
  drop_control_character_versions(t);
  return t;
}

asio::awaitable<ToolMap> scan_installed_tools(std::string login_path, KnownSignatures known,
                                              asio::thread_pool& blocking) {
  const std::string home = home_text();
  const auto cargo_home = env_text("CARGO_HOME");
  const fs::path cargo_bin_dir = cargo_home ? fs::path(*cargo_home) / "bin" : fs::path(home) / ".cargo/bin";

  // Every argument of a co_await below is a named local: g++ 12 may destroy a temporary
  // argument of a co_await expression twice.
  std::optional<fs::path> npm_root, npm_bin_dir;
  std::string npm = "npm", cargo = "cargo", go = "go";
  std::vector<std::string> npm_args{"root", "-g"}, cargo_args{"install", "--list"};
  // The two package managers answer at the same time: each takes a good part of a second,
  // in which the tools their answers cannot change are probed already.
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  VersionProbes probes(ex, login_path, kProbesInFlight);
  auto npm_run = run_with_login_path(std::move(npm), std::move(npm_args), login_path, kNpmRootLimit);
  auto cargo_run = run_with_login_path(std::move(cargo), std::move(cargo_args), login_path, kCargoListLimit);
  auto early_probes = start_early_probes(probes, login_path, cargo_bin_dir, fs::path(home), blocking);
  auto answers = co_await on_own_strand(std::move(npm_run) && std::move(cargo_run) && std::move(early_probes));
  if (auto& out = std::get<0>(answers)) {
    npm_root = fs::path(std::string(trim_space(*out)));
    npm_bin_dir = bin_dir_of(*npm_root);
  }
  BinMap cargo_bins;
  if (auto& out = std::get<1>(answers)) cargo_bins = parse_cargo_install_list(*out);

  auto read_folders = [&] {
    PackageFolders f;
    f.npm_bins = scan_node_modules(npm_root.value_or(fs::path()));
    f.cargo_bins = cargo_bins;
    f.entries = classify_path_tools(login_path, npm_bin_dir, f.npm_bins, cargo_bin_dir, f.cargo_bins, home);
    auto npx = scan_npx_cache(home, f.npm_bins);
    f.entries.insert(f.entries.end(), std::make_move_iterator(npx.begin()), std::make_move_iterator(npx.end()));
    return f;
  };
  PackageFolders no_folders;
  auto folders = co_await blocking_or(blocking, std::move(no_folders), std::move(read_folders));
  std::vector<ScanEntry> entries = std::move(folders.entries);

  for (auto& e : entries) {
    apply_bin_map(e, ToolSource::npm, folders.npm_bins);
    apply_bin_map(e, ToolSource::cargo, folders.cargo_bins);
  }

  // One go run at a time: each reads a whole binary.
  for (auto& e : entries) {
    if (e.source != ToolSource::go || e.path.empty()) continue;
    std::vector<std::string> go_args{"version", "-m", e.path};
    auto out = co_await run_with_login_path(go, std::move(go_args), login_path, kGoVersionLimit);
    auto report = out ? parse_go_version_report(*out) : std::nullopt;
    if (!report) continue;
    e.package = report->first;
    if (!e.version) e.version = report->second;
    if (!e.repository) e.repository = repository_url_from_module(report->first);
  }

  std::vector<size_t> go_info_positions;
  std::vector<std::string> go_info_paths;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (standalone_or_unknown(e) && !e.repository && !e.path.empty()) {
      go_info_positions.push_back(i);
      go_info_paths.push_back(e.path);
    }
  }
  auto read_go_info = [&] {
    std::vector<std::optional<std::string>> out;
    for (const auto& p : go_info_paths) {
      auto module = read_go_build_info(p);
      out.push_back(module ? repository_url_from_module(*module) : std::nullopt);
    }
    return out;
  };
  std::vector<std::optional<std::string>> no_repos;
  auto repos = co_await blocking_or(blocking, std::move(no_repos), std::move(read_go_info));
  for (size_t i = 0; i < repos.size() && i < go_info_positions.size(); ++i)
    if (repos[i]) entries[go_info_positions[i]].repository = std::move(repos[i]);

  auto read_evidence = [&] {
    return Evidence{read_shell_history_evidence(home), read_npm_log_evidence(home, now_ms())};
  };
  Evidence no_evidence;
  auto evidence = co_await blocking_or(blocking, std::move(no_evidence), std::move(read_evidence));
  apply_install_evidence(entries, evidence);

  entries = group_scan_entries(std::move(entries));

  // Every entry without a version is probed: the early probes not wanted are skipped, the
  // others queued behind them in list order.
  std::set<std::string> wanted;
  for (const auto& e : entries)
    if (!e.version && !e.path.empty()) wanted.insert(e.path);
  probes.keep_only(wanted);
  for (const auto& e : entries)
    if (!e.version && !e.path.empty()) probes.start(e.path);
  std::map<std::string, std::optional<std::string>> versions;
  for (const auto& path : wanted) versions[path] = co_await probes.version(path);
  for (auto& e : entries)
    if (!e.version && !e.path.empty())
      if (auto& v = versions[e.path]) e.version = v;

  for (auto& e : entries) {
    e.agent_confidence = is_known_agent(e.name, e.package) ? std::optional(AgentConfidence::known) : std::nullopt;
    if (!e.repository) e.repository = agent_repository_url(e.name, e.package);
  }

  auto candidates = codesign_candidates(entries, known);
  auto probe_one_signature = [candidates](size_t n) {
    return probe_code_signature(candidates[n].second, candidates[n].first);
  };
  auto signatures = co_await run_limited<std::pair<size_t, std::optional<bool>>>(
      candidates.size(), kProbesInFlight, std::move(probe_one_signature));
  for (auto& s : signatures)
    if (s && s->second) entries[s->first].code_signed = s->second;

  ToolMap result;
  for (auto& e : entries) {
    std::string key = tool_key(e.source, e.package, e.name, e.path);
    CliTool tool = tool_from_entry(key, std::move(e));
    result.insert_or_assign(std::move(key), std::move(tool));
  }
  co_return result;
}

asio::awaitable<void> refresh_tool_version(CliState& catalog, std::string key, std::string login_path) {
  std::string path;
  {
    auto tools = catalog.clone_tools();
    auto it = tools.find(key);
    if (it == tools.end() || it->second.path.empty()) co_return;
    path = it->second.path;
  }
  auto version = co_await probe_version(std::move(path), std::move(login_path), kVersionProbeLimit);
  if (!version) co_return;
  bool changed = catalog.tools.with([&](ToolMap& tools) {
    CliTool* t = tools_get(tools, key);
    if (!t || t->version == version) return false;
    t->version = std::move(version);
    return true;
  });
  if (!changed) co_return;
  catalog.save_cache();
  catalog.publish_change();
}

// ---- the job ------------------------------------------------------------------------

namespace {

// Gives the scan up however the job ends, so that a failed or cancelled job never leaves
// `scanning` set.
struct ScanClaim {
  std::atomic<bool>& scanning;
  ~ScanClaim() { scanning.store(false, std::memory_order_release); }
};

}  // namespace

std::vector<ProjectDir> Engine::project_dirs() const {
  std::lock_guard services_lock(services_mutex_);
  std::lock_guard order_lock(order_mutex_);
  std::vector<ProjectDir> out;
  for (const auto& id : order_) {
    auto it = services_.find(id);
    if (it == services_.end()) continue;
    auto config = it->second->config();
    out.push_back(ProjectDir{config.id, config.name, project_folder(config.path)});
  }
  return out;
}

asio::awaitable<void> Engine::scan_cli_tools(asio::thread_pool& blocking) {
  CliState& cli = *cli_;
  for (;;) {
    bool idle = false;
    if (!cli.scanning.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
      // The running scan scans once more when it ends; unless it ended meanwhile.
      cli.rescan_pending.store(true, std::memory_order_release);
      if (cli.scanning.load(std::memory_order_acquire)) co_return;
      continue;
    }
    {
      ScanClaim claim{cli.scanning};
      co_await scan_job(blocking);
    }
    if (!cli.rescan_pending.exchange(false, std::memory_order_acq_rel)) co_return;
  }
}

asio::awaitable<void> Engine::scan_job(asio::thread_pool& blocking) {
  CliState& cli = *cli_;
  const std::string login_path = co_await login_shell_env();
  KnownSignatures known = known_signatures(cli.clone_tools());
  ToolMap result = co_await scan_installed_tools(login_path, std::move(known), blocking);

  const std::string home = home_text();
  if (!home.empty()) {
    std::vector<AgentSlot> slots;
    for (const auto& [key, tool] : result) {
      if (!tool.agent_confidence) continue;
      auto slot = agent_slot(tool.name, tool.package);
      if (slot && std::find(slots.begin(), slots.end(), *slot) == slots.end()) slots.push_back(*slot);
    }
    if (!slots.empty()) {
      auto read_states = [&] { return read_agent_states_task(slots, home); };
      std::vector<AgentState> no_states;
      auto states = co_await blocking_or(blocking, std::move(no_states), std::move(read_states));
      for (auto& [key, tool] : result) {
        if (!tool.agent_confidence) continue;
        auto slot = agent_slot(tool.name, tool.package);
        for (const auto& s : states)
          if (slot && s.slot == *slot) {
            tool.login_state = s.login_state;
            tool.mcp_servers = s.mcp_servers;
            break;
          }
      }
    }
  }

  auto local_data = agents_with_local_data(cli.clone_tools(), result, home_text());

  auto projects = project_dirs();
  auto read_index = [projects] { return build_dependency_index(projects); };
  DependencyIndex no_index;
  auto index = co_await blocking_or(blocking, std::move(no_index), std::move(read_index));
  attach_used_by(result, index);
  cli.set_project_tools(build_project_tools(result, projects, index));

  apply_scan_with_demo(cli, std::move(result), std::move(local_data));
}

}  // namespace zorvik
