/*
 * Converts the CLI tool catalog's records between structs and JSON, and merges user patches into
 * user entries. Each enumeration has one word table that serves both to_word and the *_from_word
 * lookups, so a word written out always reads back to the same value. Writing builds ordered_json
 * objects with a fixed member order and mostly leaves out empty optionals. Reading runs an
 * ObjectReader over the members, with enum_reader and list_reader as custom readers, and finish
 * turns the first error into a failed Result. apply_user_patch applies a parsed CliUserPatch,
 * where an absent member means "leave unchanged".
 */
#include "zorvik/cli/records.hpp"

#include <array>
#include <utility>

#include "cli/object_reader.hpp"
#include "cli/text_util.hpp"
#include "zorvik/text.hpp"

namespace zorvik {
using nlohmann::json;
using nlohmann::ordered_json;
using cli_json::ObjectReader;

namespace {

// Pairs each enum value with its JSON word; lookups go through the table from front to back.
template <class E, size_t N>
using WordTable = std::array<std::pair<E, std::string_view>, N>;

// Every enumerator needs a row. A value with no row is written as an empty word, and that word
// would not read back.
constexpr WordTable<ToolSource, 10> kSourceWords{{
    {ToolSource::homebrew, "homebrew"}, {ToolSource::npm, "npm"}, {ToolSource::pnpm, "pnpm"},
    {ToolSource::bun, "bun"}, {ToolSource::cargo, "cargo"}, {ToolSource::pipx, "pipx"},
    {ToolSource::go, "go"}, {ToolSource::npx, "npx"}, {ToolSource::standalone, "standalone"},
    {ToolSource::unknown, "unknown"},
}};
constexpr WordTable<AgentConfidence, 3> kConfidenceWords{{
    {AgentConfidence::manual, "manual"}, {AgentConfidence::known, "known"}, {AgentConfidence::sniffed, "sniffed"},
}};
constexpr WordTable<AttributionKind, 5> kAttributionWords{{
    {AttributionKind::manual, "manual"}, {AttributionKind::manual_ai, "manual_ai"},
    {AttributionKind::agent, "agent"}, {AttributionKind::inferred, "inferred"},
    {AttributionKind::unknown, "unknown"},
}};
constexpr WordTable<ToolKind, 2> kToolKindWords{{{ToolKind::agent, "agent"}, {ToolKind::tool, "tool"}}};
constexpr WordTable<ActionKind, 3> kActionWords{{
    {ActionKind::update, "update"}, {ActionKind::uninstall, "uninstall"}, {ActionKind::remove, "remove"},
}};

// An unknown value gives an empty view.
template <class E, size_t N>
std::string_view word_of(const WordTable<E, N>& table, E v) {
  for (auto& [value, word] : table)
    if (value == v) return word;
  return {};
}

// Matching is exact and case-sensitive; "NPM" gives nullopt.
template <class E, size_t N>
std::optional<E> value_of(const WordTable<E, N>& table, std::string_view w) {
  for (auto& [value, word] : table)
    if (word == w) return value;
  return std::nullopt;
}

// Reads an enumeration member with `from_word`; an unknown word refuses the record.
template <class E>
std::function<std::string(const json&)> enum_reader(std::optional<E> (*from_word)(std::string_view), E& out) {
  // `out` is captured by reference, so the returned reader must be run while the target record is
  // still alive. The callers here run it at once inside ObjectReader::custom.
  return [from_word, &out](const json& v) -> std::string {
    if (!v.is_string()) return "expected a word";
    auto e = from_word(v.get_ref<const std::string&>());
    if (!e) return "unknown variant `" + v.get<std::string>() + "`";
    out = *e;
    return {};
  };
}

template <class E>
std::function<std::string(const json&)> optional_enum_reader(std::optional<E> (*from_word)(std::string_view),
                                                             std::optional<E>& out) {
  // Reads into a temporary first, so on error `out` keeps its earlier value.
  return [from_word, &out](const json& v) -> std::string {
    E e{};
    if (auto error = enum_reader(from_word, e)(v); !error.empty()) return error;
    out = e;
    return {};
  };
}

template <class T>
std::function<std::string(const json&)> list_reader(Result<T, std::string> (*read)(const json&),
                                                    std::optional<std::vector<T>>& out) {
  // The list is emplaced before its elements are read. An element that fails returns its own error
  // text, without its position in the list.
  return [read, &out](const json& v) -> std::string {
    if (!v.is_array()) return "expected a list";
    auto& list = out.emplace();
    for (auto& e : v) {
      auto r = read(e);
      if (!r) return r.error();
      list.push_back(std::move(*r));
    }
    return {};
  };
}

// Turns the reader's first error into a failed Result; otherwise it passes the finished value
// through.
template <class T>
Result<T, std::string> finish(ObjectReader& r, T value) {
  if (!r.ok()) return fail(r.error());
  return value;
}

// An absent optional leaves the key out; a present but empty value is still written.
template <class T>
void put(ordered_json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

template <class T>
ordered_json list_json(const std::vector<T>& list) {
  ordered_json a = ordered_json::array();
  for (auto& e : list) a.push_back(to_json(e));
  return a;
}

// A text member of a patch: blank clears, anything else is stored as given.
void patch_text(std::optional<std::string>& field, const std::optional<std::string>& value) {
  // An absent value leaves the field alone. A blank or whitespace-only value such as "  " clears
  // it. Anything else is stored untrimmed, so " x " keeps its spaces.
  if (!value) return;
  if (cli_text::trim(*value).empty())
    field.reset();
  else
    field = *value;
}

}  // namespace

std::string_view to_word(ToolSource v) { return word_of(kSourceWords, v); }
std::string_view to_word(AgentConfidence v) { return word_of(kConfidenceWords, v); }
std::string_view to_word(AttributionKind v) { return word_of(kAttributionWords, v); }
std::string_view to_word(ToolKind v) { return word_of(kToolKindWords, v); }
std::string_view to_word(ActionKind v) { return word_of(kActionWords, v); }
std::optional<ToolSource> tool_source_from_word(std::string_view w) { return value_of(kSourceWords, w); }
std::optional<AgentConfidence> agent_confidence_from_word(std::string_view w) { return value_of(kConfidenceWords, w); }
std::optional<AttributionKind> attribution_kind_from_word(std::string_view w) { return value_of(kAttributionWords, w); }
std::optional<ToolKind> tool_kind_from_word(std::string_view w) { return value_of(kToolKindWords, w); }
std::optional<ActionKind> action_kind_from_word(std::string_view w) { return value_of(kActionWords, w); }

// Removes version texts holding control characters: the current version, the latest version, and
// any history point whose version has one.
void drop_control_character_versions(CliTool& t) {
  auto drop = [](std::optional<std::string>& v) {
    if (v && has_control_character(*v)) v.reset();
  };
  drop(t.version);
  drop(t.latest);
  if (t.version_history)
    std::erase_if(*t.version_history, [](const VersionPoint& p) { return has_control_character(p.version); });
}

// --- writing ---------------------------------------------------------------------------

ordered_json to_json(const Attribution& a) {
  ordered_json j = ordered_json::object();
  j["kind"] = to_word(a.kind);
  put(j, "agent", a.agent);
  put(j, "evidence", a.evidence);
  put(j, "at_ms", a.at_ms);
  return j;
}

ordered_json to_json(const VersionPoint& v) {
  ordered_json j = ordered_json::object();
  j["version"] = v.version;
  j["iso_time"] = v.iso_time;
  return j;
}

// An entry without an id is written as a bare name string, the same shape used_by_from_json
// accepts.
ordered_json to_json(const UsedByProject& u) {
  if (!u.id) return u.name;
  ordered_json j = ordered_json::object();
  j["id"] = *u.id;
  j["name"] = u.name;
  return j;
}

ordered_json to_json(const CliTool& t) {
  ordered_json j = ordered_json::object();
  j["key"] = t.key;
  j["name"] = t.name;
  j["path"] = t.path;
  j["source"] = to_word(t.source);
  put(j, "package", t.package);
  put(j, "bins", t.bins);
  // Unlike most optionals, version is always present and written as null when unknown.
  j["version"] = t.version ? ordered_json(*t.version) : ordered_json(nullptr);
  put(j, "latest", t.latest);
  put(j, "checked_at_ms", t.checked_at_ms);
  put(j, "repository", t.repository);
  put(j, "install_cmd", t.install_cmd);
  put(j, "installed_at_ms", t.installed_at_ms);
  // cask and cli_missing are written only when true, and read back through default_flag.
  if (t.cask) j["cask"] = true;
  if (t.agent_confidence) j["agent_confidence"] = to_word(*t.agent_confidence);
  put(j, "file_size", t.file_size);
  put(j, "code_signed", t.code_signed);
  put(j, "login_state", t.login_state);
  put(j, "mcp_servers", t.mcp_servers);
  put(j, "description", t.description);
  put(j, "license", t.license);
  if (t.version_history) j["version_history"] = list_json(*t.version_history);
  if (t.used_by) j["used_by"] = list_json(*t.used_by);
  if (t.cli_missing) j["cli_missing"] = true;
  // The attribution is always written, so a record written here always carries one.
  j["attribution"] = to_json(t.attribution);
  return j;
}

ordered_json to_json(const UserAttribution& a) {
  // A non-AI attribution is the bare string "mine". An AI one is {"ai": {...}}, with the agent
  // member only when known.
  if (!a.ai) return "mine";
  ordered_json inner = ordered_json::object();
  put(inner, "agent", a.agent);
  ordered_json j = ordered_json::object();
  j["ai"] = std::move(inner);
  return j;
}

ordered_json to_json(const CliUserEntry& e) {
  ordered_json j = ordered_json::object();
  put(j, "note", e.note);
  if (e.attribution) j["attribution"] = to_json(*e.attribution);
  if (e.ignored) j["ignored"] = true;
  if (e.pinned) j["pinned"] = true;
  put(j, "check_cmd", e.check_cmd);
  put(j, "update_cmd", e.update_cmd);
  put(j, "repo_url", e.repo_url);
  if (e.kind) j["kind"] = to_word(*e.kind);
  return j;
}

ordered_json to_json(const CliActionLog& l) {
  ordered_json j = ordered_json::object();
  j["kind"] = l.kind;
  j["running"] = l.running;
  // ok is always present, with null meaning no result yet.
  j["ok"] = l.ok ? ordered_json(*l.ok) : ordered_json(nullptr);
  j["text"] = l.text;
  j["updated_at_ms"] = l.updated_at_ms;
  return j;
}

// --- reading ---------------------------------------------------------------------------

Result<Attribution, std::string> attribution_from_json(const json& j) {
  Attribution a;
  ObjectReader r(j);
  // kind is required, and an unknown word refuses the whole attribution.
  r.custom("kind", true, enum_reader(attribution_kind_from_word, a.kind));
  r.optional_text("agent", a.agent);
  r.optional_text("evidence", a.evidence);
  r.optional_u64("at_ms", a.at_ms);
  return finish(r, std::move(a));
}

Result<VersionPoint, std::string> version_point_from_json(const json& j) {
  VersionPoint v;
  ObjectReader r(j);
  r.required_text("version", v.version);
  r.required_text("iso_time", v.iso_time);
  return finish(r, std::move(v));
}

// A bare string is a name with no id. The object form needs both id and name.
Result<UsedByProject, std::string> used_by_from_json(const json& j) {
  UsedByProject u;
  if (j.is_string()) {
    u.name = j.get<std::string>();
    return u;
  }
  ObjectReader r(j);
  r.required_text("id", u.id.emplace());
  r.required_text("name", u.name);
  return finish(r, std::move(u));
}

// key, name, path and source are required; all other members are optional or have defaults.
Result<CliTool, std::string> cli_tool_from_json(const json& j) {
  CliTool t;
  ObjectReader r(j);
  r.required_text("key", t.key);
  r.required_text("name", t.name);
  r.required_text("path", t.path);
  r.custom("source", true, enum_reader(tool_source_from_word, t.source));
  r.optional_text("package", t.package);
  r.optional_text_list("bins", t.bins);
  r.optional_text("version", t.version);
  r.optional_text("latest", t.latest);
  r.optional_u64("checked_at_ms", t.checked_at_ms);
  r.optional_text("repository", t.repository);
  r.optional_text("install_cmd", t.install_cmd);
  r.optional_u64("installed_at_ms", t.installed_at_ms);
  r.default_flag("cask", t.cask);
  r.custom("agent_confidence", false, optional_enum_reader(agent_confidence_from_word, t.agent_confidence));
  r.optional_u64("file_size", t.file_size);
  r.optional_flag("code_signed", t.code_signed);
  r.optional_flag("login_state", t.login_state);
  r.optional_text_list("mcp_servers", t.mcp_servers);
  r.optional_text("description", t.description);
  r.optional_text("license", t.license);
  r.custom("version_history", false, list_reader(version_point_from_json, t.version_history));
  r.custom("used_by", false, list_reader(used_by_from_json, t.used_by));
  r.default_flag("cli_missing", t.cli_missing);
  // The attribution has a default: missing gives kind unknown, null is of the wrong type.
  if (r.ok() && j.contains("attribution")) {
    if (auto a = attribution_from_json(j["attribution"]))
      t.attribution = std::move(*a);
    else
      r.fail("`attribution`: " + a.error());
  }
  return finish(r, std::move(t));
}

// Accepts only the string "mine" or an object whose "ai" member is an object; other members of the
// outer object are ignored.
Result<UserAttribution, std::string> user_attribution_from_json(const json& j) {
  UserAttribution a;
  if (j.is_string()) {
    if (j.get_ref<const std::string&>() == "mine") return a;
    return fail("unknown variant `" + j.get<std::string>() + "`");
  }
  if (!j.is_object() || !j.contains("ai")) return fail(std::string("expected \"mine\" or {\"ai\": {...}}"));
  const json& inner = j["ai"];
  if (!inner.is_object()) return fail(std::string("`ai`: expected an object"));
  ObjectReader r(inner);
  // ai is set before agent is read, so {"ai": {}} is an AI attribution with no agent.
  a.ai = true;
  r.optional_text("agent", a.agent);
  return finish(r, std::move(a));
}

namespace {

std::function<std::string(const json&)> user_attribution_reader(std::optional<UserAttribution>& out) {
  return [&out](const json& v) -> std::string {
    auto a = user_attribution_from_json(v);
    if (!a) return a.error();
    out = std::move(*a);
    return {};
  };
}

}  // namespace

// ignored and pinned default to the record's initial values when missing.
Result<CliUserEntry, std::string> user_entry_from_json(const json& j) {
  CliUserEntry e;
  ObjectReader r(j);
  r.optional_text("note", e.note);
  r.custom("attribution", false, user_attribution_reader(e.attribution));
  r.default_flag("ignored", e.ignored);
  r.default_flag("pinned", e.pinned);
  r.optional_text("check_cmd", e.check_cmd);
  r.optional_text("update_cmd", e.update_cmd);
  r.optional_text("repo_url", e.repo_url);
  r.custom("kind", false, optional_enum_reader(tool_kind_from_word, e.kind));
  return finish(r, std::move(e));
}

// Every member is optional, so an absent member means "leave unchanged" rather than "reset to
// default".
Result<CliUserPatch, std::string> user_patch_from_json(const json& j) {
  CliUserPatch p;
  ObjectReader r(j);
  r.optional_text("note", p.note);
  r.custom("attribution", false, user_attribution_reader(p.attribution));
  r.optional_flag("ignored", p.ignored);
  r.optional_flag("pinned", p.pinned);
  r.optional_text("check_cmd", p.check_cmd);
  r.optional_text("update_cmd", p.update_cmd);
  r.optional_text("repo_url", p.repo_url);
  r.custom("kind", false, optional_enum_reader(tool_kind_from_word, p.kind));
  r.optional_flag("clear_attribution", p.clear_attribution);
  r.optional_flag("clear_kind", p.clear_kind);
  return finish(r, std::move(p));
}

Result<CliActionLog, std::string> action_log_from_json(const json& j) {
  CliActionLog l;
  ObjectReader r(j);
  r.required_text("kind", l.kind);
  r.required_flag("running", l.running);
  r.optional_flag("ok", l.ok);
  r.required_text("text", l.text);
  r.required_u64("updated_at_ms", l.updated_at_ms);
  return finish(r, std::move(l));
}

// Members are applied in order, and the clear flags come last. A patch carrying both an
// attribution and clear_attribution=true therefore ends with no attribution.
void apply_user_patch(CliUserEntry& entry, const CliUserPatch& patch) {
  patch_text(entry.note, patch.note);
  if (patch.attribution) entry.attribution = patch.attribution;
  if (patch.ignored) entry.ignored = *patch.ignored;
  if (patch.pinned) entry.pinned = *patch.pinned;
  patch_text(entry.check_cmd, patch.check_cmd);
  patch_text(entry.update_cmd, patch.update_cmd);
  patch_text(entry.repo_url, patch.repo_url);
  // A kind in the patch replaces the entry's kind; there is no way to clear it here except
  // clear_kind.
  if (patch.kind) entry.kind = patch.kind;
  if (patch.clear_attribution.value_or(false)) entry.attribution.reset();
  if (patch.clear_kind.value_or(false)) entry.kind.reset();
}

}  // namespace zorvik
