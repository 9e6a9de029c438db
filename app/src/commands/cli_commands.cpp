/*
 * Turns the tool inventory into JSON replies and reads the user's edits back from JSON. The
 * snapshot path copies a CliSnapshot out of the engine and builds an ordered document through
 * tool_row_json and version_source_json. The patch path checks each member of the `patch` object
 * with small readers that take null as "no change" and give a message text on a wrong type.
 * Commands that wait for engine work hand a lambda holding a shared engine handle to
 * reply_of_own_task, which maps the task's outcome to a reply; the update check and the rescan are
 * spawned and answered without waiting. cli_set_user locks the tool catalog and the user entries
 * in turn, never both at once.
 */
#include "commands/cli_commands.hpp"

#include "commands/own_task.hpp"
#include "zorvik/cli/probe.hpp"
#include "zorvik/cli/tool_actions.hpp"
#include "zorvik/cli/user_commands.hpp"
#include "zorvik/json_read.hpp"
#include "zorvik/registry/registry_settings.hpp"
#include "zorvik/registry/update_check.hpp"

namespace zorvik_app::commands {

using nlohmann::ordered_json;

namespace {

// Writes the member only when the optional holds a value, so an absent optional leaves the key out
// of the object instead of writing null.
template <class T>
void put(ordered_json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

// A git-repo source becomes an object keyed by its kind's word, holding host and repo; every other
// kind is written as its bare word string.
ordered_json version_source_json(const zorvik::VersionSource& source) {
  if (source.kind != zorvik::VersionSource::Kind::git_repo) return std::string(to_word(source.kind));
  ordered_json repo = ordered_json::object();
  repo["host"] = std::string(to_word(source.host));
  repo["repo"] = source.repo;
  ordered_json j = ordered_json::object();
  j[std::string(to_word(source.kind))] = std::move(repo);
  return j;
}

ordered_json tool_row_json(const zorvik::ToolRow& row) {
  ordered_json j = ordered_json::object();
  j["tool"] = zorvik::to_json(row.tool);
  // status is always present, as null when the row has none, unlike the members written through
  // put, which are left out when absent.
  j["status"] = row.status ? ordered_json(std::string(to_word(*row.status))) : ordered_json(nullptr);
  j["checkable"] = row.checkable;
  if (row.version_source) j["version_source"] = version_source_json(*row.version_source);
  put(j, "source_ident", row.source_ident);
  put(j, "repo_url", row.repo_url);
  put(j, "note", row.note);
  j["pinned"] = row.pinned;
  put(j, "check_cmd", row.check_cmd);
  put(j, "update_cmd", row.update_cmd);
  if (row.kind) j["kind"] = std::string(to_word(*row.kind));
  return j;
}

// Runs `work` (giving a Result<T>) as a task of its own, waits for its end and turns the
// outcome into the reply: the value (null for nothing), the work's error, or "task_aborted"
// when the task ended without a result.
template <class T, class Work>
boost::asio::awaitable<CommandReply> reply_of_own_task(App& app, Work work) {
  auto ex = app.runtime.executor();
  // `done` is empty when the task ended without handing back a result; otherwise it holds the
  // work's own Result.
  auto done = co_await await_own_task<zorvik::Result<T>>(std::move(ex), std::move(work));
  if (!done) co_return command_error("task_aborted", "");
  // The work's error keeps its code, detail and hint through command_error_from.
  if (!*done) co_return command_error_from(done->error());
  // Result<void> work answers JSON null; any other value is moved into the reply.
  if constexpr (std::is_void_v<T>) {
    co_return nullptr;
  } else {
    co_return ordered_json(std::move(**done));
  }
}

// --- reading the patch -------------------------------------------------------------

using zorvik::json_read::invalid_type;
using zorvik::json_read::is_marker_key;

// The members of an object other than the duplicate marker.
size_t member_count(const nlohmann::json& j) {
  size_t n = 0;
  // Keys for which is_marker_key is true are skipped, so an object with one real member and the
  // marker counts 1.
  for (auto it = j.begin(); it != j.end(); ++it) n += !is_marker_key(it.key());
  return n;
}

zorvik::Result<std::optional<std::string>, std::string> read_text(const nlohmann::json& v) {
  // null means "leave unchanged" and yields an empty optional; any other non-string type is
  // refused with the invalid-type message.
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return zorvik::fail(invalid_type(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

zorvik::Result<std::optional<bool>, std::string> read_flag(const nlohmann::json& v) {
  // Same rule as read_text: null gives an empty optional, a non-boolean is refused.
  if (v.is_null()) return std::optional<bool>();
  if (!v.is_boolean()) return zorvik::fail(invalid_type(v, "a boolean"));
  return std::optional<bool>(v.get<bool>());
}

// An enumeration given as its word, or as an object whose single member is the word with
// the value null. Returns the word.
zorvik::Result<std::string, std::string> enum_word(const nlohmann::json& v, std::string_view type) {
  // A plain string is returned as the word without checking it; callers decide whether the word is
  // a known variant.
  if (v.is_string()) return v.get<std::string>();
  if (!v.is_object()) return zorvik::fail(invalid_type(v, "enum " + std::string(type)));
  // Duplicates are checked before counting, so a repeated key reports as a duplicate field rather
  // than as a wrong member count.
  if (auto dup = zorvik::json_read::duplicate_key(v)) return zorvik::fail("duplicate field `" + *dup + "`");
  // Exactly one real member is needed: {"mine": null} gives "mine", while {} or an object with two
  // members fails.
  if (member_count(v) != 1) return zorvik::fail(invalid_type(v, "map with a single key"));
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (is_marker_key(it.key())) continue;
    return it.key();
  }
  // Reached only if the loop finds no non-marker key, which the count check above already
  // excludes.
  return zorvik::fail(invalid_type(v, "map with a single key"));
}

zorvik::Result<std::optional<zorvik::UserAttribution>, std::string> read_attribution(const nlohmann::json& v) {
  using Out = std::optional<zorvik::UserAttribution>;
  if (v.is_null()) return Out();
  auto word = enum_word(v, "UserAttribution");
  if (!word) return zorvik::fail(word.error());
  // The word is checked before its shape, so an unknown word is reported as an unknown variant
  // whether it came as a string or an object.
  if (*word != "mine" && *word != "ai") return zorvik::fail("unknown variant `" + *word + "`, expected `mine` or `ai`");
  // In string form "mine" is a unit variant and gives a default UserAttribution; "ai" carries
  // fields, so it has to come as an object.
  if (v.is_string()) {
    if (*word == "ai") return zorvik::fail(std::string("invalid type: unit variant, expected struct variant"));
    return Out(zorvik::UserAttribution{});
  }
  // at() finds the key here because enum_word returned a key of v.
  const nlohmann::json& inner = v.at(*word);
  if (*word == "mine") {
    // The object form of mine must hold null, as in {"mine": null}.
    if (!inner.is_null()) return zorvik::fail(invalid_type(inner, "unit variant"));
    return Out(zorvik::UserAttribution{});
  }
  if (!inner.is_object()) return zorvik::fail(invalid_type(inner, "struct variant UserAttribution::ai"));
  if (auto dup = zorvik::json_read::duplicate_key(inner)) return zorvik::fail("duplicate field `" + *dup + "`");
  // ai starts with its first field true and no agent; agent is optional, null keeps it empty,
  // {"ai": {"agent": "x"}} sets it to "x", and other inner members are ignored.
  zorvik::UserAttribution a{true, std::nullopt};
  if (auto agent = inner.find("agent"); agent != inner.end()) {
    auto text = read_text(*agent);
    if (!text) return zorvik::fail(text.error());
    a.agent = std::move(*text);
  }
  return Out(std::move(a));
}

zorvik::Result<std::optional<zorvik::ToolKind>, std::string> read_kind(const nlohmann::json& v) {
  using Out = std::optional<zorvik::ToolKind>;
  if (v.is_null()) return Out();
  auto word = enum_word(v, "UserKind");
  if (!word) return zorvik::fail(word.error());
  // Which words are valid is left to tool_kind_from_word; anything it doesn't map is an unknown
  // variant.
  auto kind = zorvik::tool_kind_from_word(*word);
  if (!kind) return zorvik::fail("unknown variant `" + *word + "`, expected `agent` or `tool`");
  // The object form must be a unit variant: {"agent": null} passes, {"agent": 1} fails.
  if (v.is_object() && !v.at(*word).is_null()) return zorvik::fail(invalid_type(v.at(*word), "unit variant"));
  return Out(*kind);
}

// True when no part of the patch is set; cli_set_user accepts a key with no catalog tool only for
// such a patch.
bool is_empty(const zorvik::CliUserPatch& p) {
  return !p.note && !p.attribution && !p.clear_attribution && !p.check_cmd && !p.update_cmd && !p.repo_url &&
         !p.kind && !p.clear_kind && !p.ignored && !p.pinned;
}

}  // namespace

ordered_json cli_snapshot_document(const zorvik::CliSnapshot& snapshot) {
  ordered_json tools = ordered_json::array();
  for (const auto& row : snapshot.tools) tools.push_back(tool_row_json(row));
  ordered_json running = ordered_json::object();
  // running_actions becomes an object from each key to its action kind's word.
  for (const auto& [key, kind] : snapshot.running_actions) running[key] = std::string(to_word(kind));
  ordered_json projects = ordered_json::array();
  for (const auto& p : snapshot.project_tools) {
    ordered_json pairs = ordered_json::array();
    // Each project's tools become two-element arrays [key, name], kept in the order of p.tools.
    for (const auto& [key, name] : p.tools) pairs.push_back(ordered_json::array({key, name}));
    ordered_json j = ordered_json::object();
    j["project_id"] = p.project_id;
    j["project_name"] = p.project_name;
    j["tools"] = std::move(pairs);
    projects.push_back(std::move(j));
  }
  // ordered_json keeps insertion order, so the top-level members come out in exactly this order.
  ordered_json doc = ordered_json::object();
  doc["tools"] = std::move(tools);
  doc["seq"] = snapshot.seq;
  doc["scanning"] = snapshot.scanning;
  doc["running_actions"] = std::move(running);
  doc["project_tools"] = std::move(projects);
  return doc;
}

zorvik::Result<zorvik::CliUserPatch, std::string> read_user_patch(const nlohmann::json& value) {
  if (!value.is_object()) return zorvik::fail(invalid_type(value, "struct CliUserPatch"));
  if (auto dup = zorvik::json_read::duplicate_key(value)) return zorvik::fail("duplicate field `" + *dup + "`");
  zorvik::CliUserPatch p;
  // Both helpers return an error message or nullopt; a missing member leaves the field untouched
  // and a null member assigns an empty optional.
  auto text_member = [&](const char* name, std::optional<std::string>& out) -> std::optional<std::string> {
    auto it = value.find(name);
    if (it == value.end()) return std::nullopt;
    auto v = read_text(*it);
    if (!v) return v.error();
    out = std::move(*v);
    return std::nullopt;
  };
  auto flag_member = [&](const char* name, std::optional<bool>& out) -> std::optional<std::string> {
    auto it = value.find(name);
    if (it == value.end()) return std::nullopt;
    auto v = read_flag(*it);
    if (!v) return v.error();
    out = *v;
    return std::nullopt;
  };
  // Members are read in this fixed order and the first failure is returned, so with two bad
  // members only the earlier one in this order is reported.
  if (auto e = text_member("note", p.note)) return zorvik::fail(*e);
  if (auto it = value.find("attribution"); it != value.end()) {
    auto a = read_attribution(*it);
    if (!a) return zorvik::fail(a.error());
    p.attribution = std::move(*a);
  }
  if (auto e = flag_member("clear_attribution", p.clear_attribution)) return zorvik::fail(*e);
  if (auto e = text_member("check_cmd", p.check_cmd)) return zorvik::fail(*e);
  if (auto e = text_member("update_cmd", p.update_cmd)) return zorvik::fail(*e);
  if (auto e = text_member("repo_url", p.repo_url)) return zorvik::fail(*e);
  if (auto it = value.find("kind"); it != value.end()) {
    auto k = read_kind(*it);
    if (!k) return zorvik::fail(k.error());
    p.kind = *k;
  }
  if (auto e = flag_member("clear_kind", p.clear_kind)) return zorvik::fail(*e);
  if (auto e = flag_member("ignored", p.ignored)) return zorvik::fail(*e);
  if (auto e = flag_member("pinned", p.pinned)) return zorvik::fail(*e);
  return p;
}

CommandReply cli_snapshot(App& app, const nlohmann::json&) {
  auto engine = engine_for(app, "cli_snapshot");
  if (!engine) return engine.error();
  // The snapshot is a copy; the document below is built from it alone.
  auto snapshot = zorvik::cli_snapshot((*engine)->cli());
  (*engine).reset();  // no handle is held while the document is written
  return cli_snapshot_document(snapshot);
}

CommandReply cli_set_user(App& app, const nlohmann::json& args) {
  constexpr std::string_view cmd = "cli_set_user";
  // Arguments and the patch are checked before the engine is looked up, so a bad patch is rejected
  // even before any state is registered.
  auto key = arg_string(args, cmd, "key");
  if (!key) return key.error();
  auto value = arg_value(args, cmd, "patch");
  if (!value) return value.error();
  auto patch = read_user_patch(*value);
  if (!patch) return invalid_arg(cmd, "patch", patch.error());
  auto engine = engine_for(app, cmd);
  if (!engine) return engine.error();
  auto& cli = (*engine)->cli();

  // The tool's own address; an empty patch is accepted for any key.
  std::optional<std::string> repository;
  {
    // The catalog lock lives only in this block and is released before the user entries are
    // locked.
    auto tools = cli.tools.lock();
    const auto* tool = zorvik::tools_get(*tools, *key);
    if (!tool && !is_empty(*patch)) return command_error("tool_not_found", "");
    // repository stays empty when the key has no catalog tool.
    if (tool) repository = tool->repository;
  }
  bool address_changed = false;
  {
    auto entries = cli.user_entries.lock();
    auto& entry = (*entries)[*key];
    // The override before the patch, kept to compare effective addresses afterwards.
    std::optional<std::string> before = entry.repo_url;
    zorvik::apply_user_patch(entry, *patch);
    // Only a patch that touches repo_url can move the address; the effective address is the
    // override if set, else the tool's repository. With no override before, repository "r" and
    // entry.repo_url ending as "r", both sides are "r" and nothing is reset.
    if (patch->repo_url) {
      const auto& effective_before = before ? before : repository;
      const auto& effective_after = entry.repo_url ? entry.repo_url : repository;
      address_changed = effective_before != effective_after;
    }
  }
  if (address_changed) {
    // The latest version was looked up at the old address.
    auto tools = cli.tools.lock();
    // The tool is looked up again under a fresh lock because the catalog was unlocked between the
    // blocks; a tool that is gone by then is skipped.
    if (auto* tool = zorvik::tools_get(*tools, *key)) {
      tool->latest.reset();
      tool->checked_at_ms.reset();
    }
  }
  // Saving and publishing happen after every lock is released, for an empty patch too.
  cli.save_user();
  cli.publish_change();
  return nullptr;
}

boost::asio::awaitable<CommandReply> cli_run_action(App& app, nlohmann::json args) {
  constexpr std::string_view cmd = "cli_run_action";
  auto key = arg_string(args, cmd, "key");
  if (!key) co_return key.error();
  auto word = arg_string(args, cmd, "action");
  if (!word) co_return word.error();
  auto action = zorvik::action_kind_from_word(*word);
  // An unknown action word is a command error carrying the word, not a rejection of the bridge.
  if (!action) co_return command_error("unknown_action", *word);
  auto engine = engine_for(app, cmd);
  if (!engine) co_return engine.error();
  auto* blocking = &app.runtime.blocking_pool();
  // The lambda owns its copies of the engine handle and the key, so the work can run on after this
  // coroutine; the blocking pool is held by pointer and has to outlive the task.
  auto work = [engine = *engine, blocking, key = *key, kind = *action] {
    return zorvik::run_tool_action(*engine, *blocking, key, kind);
  };
  co_return co_await reply_of_own_task<void>(app, std::move(work));
}

boost::asio::awaitable<CommandReply> cli_run_user_command(App& app, nlohmann::json args) {
  constexpr std::string_view cmd = "cli_run_user_command";
  auto key = arg_string(args, cmd, "key");
  if (!key) co_return key.error();
  auto word = arg_string(args, cmd, "kind");
  if (!word) co_return word.error();
  std::optional<zorvik::UserCommandKind> kind;
  // Only the words check and update are accepted; anything else is unknown_command_kind.
  if (*word == "check") kind = zorvik::UserCommandKind::check;
  if (*word == "update") kind = zorvik::UserCommandKind::update;
  if (!kind) co_return command_error("unknown_command_kind", *word);
  auto engine = engine_for(app, cmd);
  if (!engine) co_return engine.error();
  auto* blocking = &app.runtime.blocking_pool();
  auto work = [engine = *engine, blocking, key = *key, kind = *kind] {
    return zorvik::run_user_command(*engine, *blocking, key, kind);
  };
  // The reply is the string the work returns, or its error.
  co_return co_await reply_of_own_task<std::string>(app, std::move(work));
}

boost::asio::awaitable<CommandReply> cli_fetch_help(App& app, nlohmann::json args) {
  constexpr std::string_view cmd = "cli_fetch_help";
  auto key = arg_string(args, cmd, "key");
  if (!key) co_return key.error();
  auto engine = engine_for(app, cmd);
  if (!engine) co_return engine.error();
  // Help is fetched through the engine's cli state only; no blocking pool is handed to this work.
  auto work = [engine = *engine, key = *key] { return zorvik::fetch_tool_help(engine->cli(), key); };
  co_return co_await reply_of_own_task<std::string>(app, std::move(work));
}

boost::asio::awaitable<CommandReply> cli_check_updates(App& app, nlohmann::json args) {
  constexpr std::string_view cmd = "cli_check_updates";
  // Absent or null: every tool.
  std::optional<std::vector<std::string>> keys;
  // Args that are not an object, an absent key and a null key all mean every tool; any other key
  // value must be a string.
  if (args.is_object() && args.contains("key") && !args["key"].is_null()) {
    auto key = arg_string(args, cmd, "key");
    if (!key) co_return key.error();
    keys = std::vector<std::string>{*key};
  }
  auto engine = engine_for(app, cmd);
  if (!engine) co_return engine.error();
  // The check is spawned and the command answers null at once; whatever the check ends with is not
  // part of this reply.
  zorvik::spawn_logged(app.runtime.executor(),
                       zorvik::check_updates(*engine, zorvik::process_registry_settings(), std::move(keys), true),
                       "cli update check");
  co_return nullptr;
}

boost::asio::awaitable<CommandReply> cli_rescan(App& app, nlohmann::json) {
  auto engine = engine_for(app, "cli_rescan");
  if (!engine) co_return engine.error();
  // Answers false without starting anything while a scan is running, and true once a new scan has
  // been spawned.
  if ((*engine)->cli().scanning.load()) co_return false;
  // The coroutine takes the engine by shared_ptr, so the engine stays alive for the whole scan
  // after this command has answered.
  auto scan = [](std::shared_ptr<zorvik::Engine> engine,
                 boost::asio::thread_pool* blocking) -> boost::asio::awaitable<void> {
    co_await engine->scan_cli_tools(*blocking);
  };
  zorvik::spawn_logged(app.runtime.executor(), scan(*engine, &app.runtime.blocking_pool()), "cli scan");
  co_return true;
}

CommandReply cli_action_log(App& app, const nlohmann::json& args) {
  auto key = arg_string(args, "cli_action_log", "key");
  if (!key) return key.error();
  auto engine = engine_for(app, "cli_action_log");
  if (!engine) return engine.error();
  std::optional<zorvik::CliActionLog> log;
  (*engine)->cli().action_logs.with([&](zorvik::ActionLogMap& logs) {
    if (auto it = logs.find(*key); it != logs.end()) log = it->second;
  });
  // A key with no log is answered with null, not an error.
  if (!log) return nullptr;
  return zorvik::to_json(*log);
}

}  // namespace zorvik_app::commands
