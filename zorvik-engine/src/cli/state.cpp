/*
 * Holds the catalog's shared state: the scanned tools, user entries and action logs, each under
 * its own lock, plus running-action marks and a change counter. load reads each part's file on its
 * own. The save functions serialize a copy of their part and write it through save_file, which
 * runs one save at a time and remembers files that load refused but could not move aside.
 * publish_change bumps the counter and sends its new value. Free helpers look up and insert map
 * entries, mark busy tools, pick vanished tools, name agent slots and classify check errors.
 */
#include "zorvik/cli/state.hpp"

#include <cstdlib>

#include "cli/text_util.hpp"
#include "zorvik/cli/state_files.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace fs = std::filesystem;

CliState::CliState(std::optional<fs::path> cache_path, std::optional<fs::path> user_path)
    : cache_path_(std::move(cache_path)), user_path_(std::move(user_path)) {}

std::unique_ptr<CliState> CliState::load(std::optional<fs::path> cache_path, std::optional<fs::path> user_path) {
  auto state = std::make_unique<CliState>(std::move(cache_path), std::move(user_path));
  // Each part is read on its own: a file set aside leaves the other parts as they load. A
  // file that did not load and is still there could not be moved aside: the part's saves
  // move it first.
  auto load_part = [&](const fs::path& path, auto read, auto& part) {
    if (auto loaded = read(path)) {
      *part.lock() = std::move(*loaded);
      return;
    }
    std::error_code ec;
    // symlink_status counts a dangling link as present. Any status other than not_found, including
    // an error, records the path, so that part's next save asks write_state_file to keep the file
    // aside.
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) state->refused_in_place_.insert(path);
  };
  if (state->user_path_) load_part(*state->user_path_, read_user_file, state->user_entries);
  if (state->cache_path_) {
    load_part(*state->cache_path_, read_cache_file, state->tools);
    // Logs load as stored: a log saved while its action ran still says running.
    load_part(*state->action_logs_path(), read_action_logs_file, state->action_logs);
  }
  return state;
}

std::optional<fs::path> CliState::action_logs_path() const {
  if (!cache_path_) return std::nullopt;
  // For example, a cache at /x/c.json puts the logs at /x/cli-action-logs.json.
  return cache_path_->parent_path() / "cli-action-logs.json";
}

void CliState::publish_change() {
  // fetch_add returns the old value, so a counter at 4 stores 5 and sends 5; that matches what a
  // later snapshot reads.
  uint64_t n = seq.fetch_add(1) + 1;
  cli_events.send(CliEvent{n});
}

ToolMap CliState::clone_tools() { return tools.copy(); }

void CliState::save_file(const fs::path& path, const std::string& text) {
  // save_lock_ serializes every save and guards refused_in_place_ after load.
  std::lock_guard lock(save_lock_);
  // The mark is dropped only when write_state_file reports success; on failure it stays, so the
  // next save tries to keep the file aside again.
  if (write_state_file(path, text, refused_in_place_.contains(path))) refused_in_place_.erase(path);
}

void CliState::save_cache() {
  // The map is copied under its lock and serialized after the lock is released.
  if (cache_path_) save_file(*cache_path_, cache_file_text(tools.copy()));
}

void CliState::save_user() {
  if (user_path_) save_file(*user_path_, user_file_text(user_entries.copy()));
}

void CliState::save_action_logs() {
  if (auto path = action_logs_path()) save_file(*path, action_logs_file_text(action_logs.copy()));
}

void CliState::set_project_tools(std::vector<ProjectTools> lists) {
  bool changed = project_tools.with([&](std::vector<ProjectTools>& stored) {
    // Equal lists publish nothing, so rescans that find the same projects raise no change event.
    if (stored == lists) return false;
    stored = std::move(lists);
    return true;
  });
  if (changed) publish_change();
}

CliTool* tools_get(ToolMap& tools, const std::string& key) {
  auto it = tools.find(key);
  return it == tools.end() ? nullptr : &it->second;
}

CliUserEntry* user_entries_get(UserEntryMap& entries, const std::string& key) {
  auto it = entries.find(key);
  return it == entries.end() ? nullptr : &it->second;
}

std::optional<CliTool> tools_insert(ToolMap& tools, const std::string& key, CliTool tool) {
  // try_emplace leaves `tool` unmoved when the key exists, so it can still replace the stored
  // value, which is returned.
  auto [it, inserted] = tools.try_emplace(key, std::move(tool));
  if (inserted) return std::nullopt;
  std::optional<CliTool> previous = std::move(it->second);
  it->second = std::move(tool);
  return previous;
}

bool mark_action_running(CliState& cli, const std::string& key, std::optional<ActionKind> kind) {
  // A refused run leaves the mark of the one under way as it is, so readers keep seeing
  // what actually runs.
  auto actions = cli.running_actions.lock();
  // Actions are locked before checks, the same order clear_action_running uses. A key busy in
  // either set is refused; a kind of nothing marks a check.
  auto checks = cli.running_checks.lock();
  if (actions->contains(key) || checks->contains(key)) return false;
  if (kind) actions->emplace(key, *kind);
  else checks->insert(key);
  return true;
}

void clear_action_running(CliState& cli, const std::string& key) {
  auto actions = cli.running_actions.lock();
  auto checks = cli.running_checks.lock();
  actions->erase(key);
  checks->erase(key);
}

RunningActions running_actions_copy(Guarded<RunningActions>& running) { return running.copy(); }

std::vector<std::pair<std::string, CliTool>> vanished_tool_candidates(const ToolMap& previous, const ToolMap& next) {
  std::vector<std::pair<std::string, CliTool>> out;
  for (auto& [key, tool] : previous) {
    // Demo keys, keys still present in `next` and nameless tools are skipped; each candidate is a
    // copy.
    if (key.starts_with("demo:") || next.contains(key) || tool.name.empty()) continue;
    out.emplace_back(key, tool);
  }
  return out;
}

void apply_scan_with_demo(CliState& state, ToolMap scan, std::vector<AgentSlot> agents_with_local_data) {
  const char* demo = std::getenv("ZORVIK_SEED_DEMO");
  // Any set value that is valid UTF-8, even an empty one, keeps demo rows; an unset or invalid
  // value does not.
  bool keep_demo = demo != nullptr && is_valid_utf8(demo);
  state.apply_scan(std::move(scan), std::move(agents_with_local_data), keep_demo);
}

std::optional<AgentSlot> agent_slot(std::string_view name, const std::optional<std::string>& package) {
  // A package replaces the name entirely: a tool named claude whose package is "x" gets no slot.
  std::string_view text = package ? std::string_view(*package) : name;
  if (text == "claude" || text == "claude-code" || text == "@anthropic-ai/claude-code") return AgentSlot::claude;
  if (text == "codex" || text == "@openai/codex") return AgentSlot::codex;
  if (text == "gemini-cli" || text == "@google/gemini-cli") return AgentSlot::gemini;
  return std::nullopt;
}

std::optional<std::string> classify_check_error(std::string_view text) {
  // The text is lower-cased so matches ignore case. The rate-limit test runs first, so a GitHub
  // 403 is never reported as a resolve failure. For example, "Could not resolve host: h" gives
  // "resolve_failed".
  std::string t = cli_text::ascii_lower(text);
  auto has = [&](std::string_view s) { return t.find(s) != std::string::npos; };
  if (has(kGithubApiHost) && (has("403") || has("rate limit"))) return "github_rate_limit";
  if (has("127.0.0.1") && has("connection refused")) return "dns_hijack";
  if (has("could not resolve host") || has("no such host") || has("nodename nor servname") ||
      has("temporary failure in name resolution"))
    return "resolve_failed";
  return std::nullopt;
}

}  // namespace zorvik
