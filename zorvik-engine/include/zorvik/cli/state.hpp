#pragma once
// CliState: the tool catalog that the engine holds, one per engine, built by load() at
// engine construction and shared by the scan, the tool actions, the update checks, the
// local API and the desktop program's commands.
//
// It holds the tools by key, the user's overrides, the action logs, the tool actions under
// way, the tools each project uses, a change counter (`seq`), the scan flags, three action
// queues and two broadcast channels (catalog changes and action output).
//
// Locking: every map is a Guarded (a blocking mutex, never held across an await, held only
// for in-memory work). When one operation holds several, it takes them in this order:
// tools, user_entries, action_logs, running_actions, running_checks, project_tools. File
// saves copy their map under its lock, release it and only then take the save lock, which
// lets one of the three files be written at a time; no map lock is taken while the save
// lock is held.
// Every writer changes the catalog under its lock and calls publish_change() after it has
// released it, so a reader that sees a seq also sees the data it announces.
//
// Saves never report failure: a file that cannot be written keeps its previous content
// and the next save writes the whole state again. Without a cache path (or user path)
// the corresponding files are never read or written.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvik/async_semaphore.hpp"
#include "zorvik/broadcast.hpp"
#include "zorvik/cli/guarded.hpp"
#include "zorvik/cli/records.hpp"

namespace zorvik {

// Maps keyed by tool key, compared byte for byte. Readers must not rely on their order.
using ToolMap = std::map<std::string, CliTool>;
using UserEntryMap = std::map<std::string, CliUserEntry>;
using ActionLogMap = std::map<std::string, CliActionLog>;
using RunningActions = std::map<std::string, ActionKind>;

// The catalog's change notice: the value of seq right after the change.
struct CliEvent {
  uint64_t seq = 0;
};

// One piece of action output: empty text at start and end, the new chunk otherwise.
struct ActionLogEvent {
  std::string key;
  std::string kind;
  std::string text;
  bool running = true;
  std::optional<bool> ok;  // the result, in the last event only
};

// The catalog tools one project uses, as (tool key, tool name) pairs in the scan's order.
struct ProjectTools {
  std::string project_id;
  std::string project_name;
  std::vector<std::pair<std::string, std::string>> tools;
  friend bool operator==(const ProjectTools&, const ProjectTools&) = default;
};

// The three coding agents whose local files the scan follows.
enum class AgentSlot { claude, codex, gemini };

class CliState {
 public:
  static constexpr size_t kCliEventCapacity = 64;
  static constexpr size_t kActionLogEventCapacity = 256;
  static constexpr size_t kActionLogMaxBytes = 32768;

  // Builds the catalog and reads its files (cli-user.json from user_path, cli-cache.json
  // from cache_path and cli-action-logs.json beside it). Never fails: a missing file
  // leaves its part empty; a file that cannot be read or parsed, or holds a record that
  // cannot be read, is moved to "*.json.corrupt" (the next free "*.json.corrupt.N" when an
  // older copy has that name) and its part starts empty.
  static std::unique_ptr<CliState> load(std::optional<std::filesystem::path> cache_path,
                                        std::optional<std::filesystem::path> user_path);

  CliState(std::optional<std::filesystem::path> cache_path, std::optional<std::filesystem::path> user_path);
  CliState(const CliState&) = delete;
  CliState& operator=(const CliState&) = delete;

  const std::optional<std::filesystem::path>& cache_path() const { return cache_path_; }
  const std::optional<std::filesystem::path>& user_path() const { return user_path_; }
  // "cli-action-logs.json" beside the cache file; absent without a cache path.
  std::optional<std::filesystem::path> action_logs_path() const;

  // --- the catalog ----------------------------------------------------------------
  Guarded<ToolMap> tools;
  Guarded<UserEntryMap> user_entries;  // may hold keys the catalog does not hold
  Guarded<ActionLogMap> action_logs;
  Guarded<RunningActions> running_actions;
  // Tools whose user check command runs: busy like a tool with an action, though not listed
  // among the running actions. Taken only inside running_actions (mark_action_running).
  Guarded<std::set<std::string>> running_checks;
  Guarded<std::vector<ProjectTools>> project_tools;  // empty until the first scan ends
  std::atomic<uint64_t> seq{0};                       // 0 at start, never decreases
  std::atomic<bool> scanning{false};                  // owned by the scan job
  std::atomic<bool> rescan_pending{false};            // owned by the scan job
  // Action queues: one command per package manager at a time.
  AsyncSemaphore npm_queue{1};    // npm, pnpm, bun, npx
  AsyncSemaphore brew_queue{1};   // homebrew
  AsyncSemaphore cargo_queue{1};  // cargo
  Broadcast<CliEvent> cli_events{kCliEventCapacity};
  Broadcast<ActionLogEvent> action_log_events{kActionLogEventCapacity};

  // Increments seq and sends the new value on cli_events (dropped without receivers).
  // Call with no catalog lock held.
  void publish_change();

  // A copy of the whole tool map.
  ToolMap clone_tools();

  // Write cli-cache.json / cli-user.json from the current maps (whole file, temporary
  // sibling "*.json.tmp" + rename, 0600). Blocking; call with no catalog lock held.
  void save_cache();
  void save_user();

  // Replaces the per-project tool lists and announces the change, unless the new list
  // equals the stored one (then nothing happens).
  void set_project_tools(std::vector<ProjectTools> lists);

  // --- action logs: one start, any number of appends, one finish per run ----------
  // start: a new log {kind, running, empty text} replaces the key's older one; sends an
  // event with empty text.
  void start_action_log(const std::string& key, const std::string& kind);
  // append: adds a chunk (the log keeps its last kActionLogMaxBytes bytes, cut at a
  // character boundary) and sends it as an event. Nothing without a started log.
  void append_action_log(const std::string& key, std::string_view chunk);
  // finish: ends the log with `ok`, saves cli-action-logs.json, then sends the last
  // event. Nothing without a log.
  void finish_action_log(const std::string& key, bool ok);

  // --- check results ----------------------------------------------------------------
  // Stores the versions that user check commands printed (an absent version clears
  // `latest`) with checked_at_ms = now for every key the catalog holds; other keys are
  // skipped. Then saves cli-cache.json and announces a change, also for an empty map.
  void record_check_output(const std::map<std::string, std::optional<std::string>>& results);

  // Merges a scan into the catalog, saves and announces. keep_demo keeps "demo:" entries;
  // agents_with_local_data are the agent slots whose program vanished while their local
  // data remains.
  void apply_scan(ToolMap scan, std::vector<AgentSlot> agents_with_local_data, bool keep_demo);

 private:
  void save_action_logs();
  // Writes one state file under save_lock_.
  void save_file(const std::filesystem::path& path, const std::string& text);

  std::optional<std::filesystem::path> cache_path_;
  std::optional<std::filesystem::path> user_path_;
  std::mutex save_lock_;  // one state file written at a time
  // State files that load refused and could not move aside (under save_lock_ after load).
  std::set<std::filesystem::path> refused_in_place_;
};

// Exact-key lookups; callers hold the map's lock. Null when the key is not there.
CliTool* tools_get(ToolMap& tools, const std::string& key);
CliUserEntry* user_entries_get(UserEntryMap& entries, const std::string& key);
// Stores the tool under key and returns the one it replaced, if any.
std::optional<CliTool> tools_insert(ToolMap& tools, const std::string& key, CliTool tool);

// Marks a run under way: an action of `kind`, or a user check without one. True when the
// key had no run; false (and nothing changed) when an action or a check of it runs, in
// which case the caller refuses with "action_in_progress" and does not clear. Runs mark
// through ActionMark (cli/action_scope.hpp), which clears whatever way the run ends.
bool mark_action_running(CliState& cli, const std::string& key, std::optional<ActionKind> kind);
// Removes the key's mark, whatever its kind (nothing when absent).
void clear_action_running(CliState& cli, const std::string& key);
RunningActions running_actions_copy(Guarded<RunningActions>& running);

// Tools of `previous` that are not "demo:" entries, have a name and whose key `next` does
// not hold: the tools a scan no longer found.
std::vector<std::pair<std::string, CliTool>> vanished_tool_candidates(const ToolMap& previous, const ToolMap& next);

// The scan job's entry into the merge: keeps demo entries when ZORVIK_SEED_DEMO is set
// to valid UTF-8 (the empty text counts).
void apply_scan_with_demo(CliState& state, ToolMap scan, std::vector<AgentSlot> agents_with_local_data);

// The agent slot of a tool: its package when given, else its name, compared exactly.
std::optional<AgentSlot> agent_slot(std::string_view name, const std::optional<std::string>& package);

// A hint for the output of a failed command, case-insensitive: "github_rate_limit",
// "dns_hijack", "resolve_failed", or none.
std::optional<std::string> classify_check_error(std::string_view text);

// The host that classify_check_error looks for: the default GitHub REST API's host.
inline constexpr std::string_view kGithubApiHost = "api.github.com";

}  // namespace zorvik
