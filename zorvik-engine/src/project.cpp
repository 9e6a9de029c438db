/*
 * Reads and writes the JSON of stacks, project configs and the persisted store. Each record type
 * has a static table of Field entries. read_record applies that table either to an object keyed by
 * field name or to an array read by position, so every reader reports length, type, duplicate and
 * missing-field errors the same way. Nested values take the same path: a store's projects go
 * through project_from_json, and a project's stacks through stack_from_json. The *_to_json writers
 * build ordered_json objects with keys in a fixed order and leave out optional values that are
 * unset, false or empty.
 */
#include "zorvik/project.hpp"

#include <algorithm>
#include <functional>

#include "zorvik/json_read.hpp"

namespace zorvik {
using nlohmann::json;
using nlohmann::ordered_json;
using namespace json_read;

namespace {

using Status = Result<void, std::string>;

// One field of a record: its key, whether reading requires it, and how to read its value.
template <class T>
struct Field {
  const char* key;
  bool required;
  // Writes the field's value into the record being built, or returns the error text that stops the
  // whole read.
  std::function<Status(const json&, T&)> read;
};

// Reads a record from an object (by key) or an array (by position), with the rules all
// record readers share.
template <class T>
Result<T, std::string> read_record(const json& j, const std::string& type_name, const std::vector<Field<T>>& fields) {
  // Fields that are absent keep the values of a value-initialized T.
  T out{};
  const std::string expected = "struct " + type_name;
  if (j.is_array()) {
    // In the array form, element i fills fields[i]; a three-element array read as StackInfo, which
    // has two fields, fails at once.
    if (j.size() > fields.size())
      return fail("invalid length " + std::to_string(j.size()) + ", expected fewer elements in array");
    for (size_t i = 0; i < fields.size(); ++i) {
      // Trailing elements may be missing only for optional fields. An empty array read as
      // StackInfo fails on "name" with "invalid length 0, expected struct StackInfo with 2
      // elements".
      if (i >= j.size()) {
        if (fields[i].required)
          return fail("invalid length " + std::to_string(i) + ", expected " + expected + " with " +
                      std::to_string(fields.size()) + " elements");
        continue;
      }
      if (auto r = fields[i].read(j[i], out); !r) return fail(r.error());
    }
    return out;
  }
  if (!j.is_object()) return fail(invalid_type(j, expected));
  // A repeated key is an error only when it names one of the fields; repeated unknown keys pass.
  if (auto dup = duplicate_key(j)) {
    for (auto& f : fields)
      if (*dup == f.key) return fail("duplicate field `" + *dup + "`");
  }
  // Fields are read in table order, not in the object's order, and keys missing from the table are
  // ignored.
  for (auto& f : fields) {
    auto it = j.find(f.key);
    if (it == j.end()) continue;
    if (auto r = f.read(*it, out); !r) return fail(r.error());
  }
  // Required fields are checked after reading, so a present but invalid value reports its own
  // error rather than a missing field.
  for (auto& f : fields)
    if (f.required && !j.contains(f.key)) return fail(std::string("missing field `") + f.key + "`");
  return out;
}

template <class T>
std::function<Status(const json&, T&)> string_field(std::string T::*member) {
  return [member](const json& v, T& out) -> Status {
    auto s = read_string(v);
    if (!s) return fail(s.error());
    out.*member = std::move(*s);
    return {};
  };
}

template <class T>
std::function<Status(const json&, T&)> optional_string_field(std::optional<std::string> T::*member) {
  return [member](const json& v, T& out) -> Status {
    // An explicit null stores nullopt instead of failing as a non-string.
    if (v.is_null()) {
      out.*member = std::nullopt;
      return {};
    }
    auto s = read_string(v);
    if (!s) return fail(s.error());
    out.*member = std::move(*s);
    return {};
  };
}

template <class T>
std::function<Status(const json&, T&)> bool_field(bool T::*member) {
  return [member](const json& v, T& out) -> Status {
    auto b = read_bool(v);
    if (!b) return fail(b.error());
    out.*member = *b;
    return {};
  };
}

Result<RestartPolicy, std::string> read_policy(const json& v) {
  // Only the three exact lowercase names are accepted; any other string gives the unknown variant
  // error.
  if (!v.is_string()) return fail(invalid_type(v, "enum RestartPolicy"));
  const auto& s = v.get_ref<const std::string&>();
  if (s == "always") return RestartPolicy::always;
  if (s == "on_failure") return RestartPolicy::on_failure;
  if (s == "never") return RestartPolicy::never;
  return fail("unknown variant `" + s + "`, expected one of `always`, `on_failure`, `never`");
}

Result<std::vector<std::string>, std::string> read_string_list(const json& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (auto& e : v) {
    auto s = read_string(e);
    if (!s) return fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

Result<uint64_t, std::string> read_unsigned(const json& v, uint64_t max, const char* expected) {
  // Integers above max (such as 4294967296 for a u32) and negative integers both give "invalid
  // value". Floats, strings and other types give the invalid type error.
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n <= max) return n;
    return fail("invalid value: integer `" + v.dump() + "`, expected " + expected);
  }
  if (v.is_number_integer()) return fail("invalid value: integer `" + v.dump() + "`, expected " + expected);
  return fail(invalid_type(v, expected));
}

const std::vector<Field<StackInfo>>& stack_fields() {
  // Built once on the first call and shared by every later read.
  static const std::vector<Field<StackInfo>> fields = {
      {"name", true, string_field(&StackInfo::name)},
      {"version", false, optional_string_field(&StackInfo::version)},
  };
  return fields;
}

const std::vector<Field<ProjectConfig>>& project_fields() {
  static const std::vector<Field<ProjectConfig>> fields = {
      {"id", false, string_field(&ProjectConfig::id)},
      {"name", true, string_field(&ProjectConfig::name)},
      {"note", false, optional_string_field(&ProjectConfig::note)},
      {"path", true, string_field(&ProjectConfig::path)},
      {"command", true, string_field(&ProjectConfig::command)},
      {"env", false,
       [](const json& v, ProjectConfig& p) -> Status {
         if (!v.is_object()) return fail(invalid_type(v, "a map"));
         // Clearing first leaves the record with only the entries of this map.
         p.env.clear();
         for (auto& [k, val] : v.items()) {
           // Keys that is_marker_key accepts are skipped instead of being read as variables.
           if (is_marker_key(k)) continue;
           auto s = read_string(val);
           if (!s) return fail(s.error());
           p.env[k] = std::move(*s);
         }
         return {};
       }},
      {"url", false, optional_string_field(&ProjectConfig::url)},
      {"url_auto", false, bool_field(&ProjectConfig::url_auto)},
      {"no_ui", false, bool_field(&ProjectConfig::no_ui)},
      {"restart", false,
       [](const json& v, ProjectConfig& p) -> Status {
         auto r = read_policy(v);
         if (!r) return fail(r.error());
         p.restart = *r;
         return {};
       }},
      {"tags", false,
       [](const json& v, ProjectConfig& p) -> Status {
         auto r = read_string_list(v);
         if (!r) return fail(r.error());
         p.tags = std::move(*r);
         return {};
       }},
      {"stacks", false,
       [](const json& v, ProjectConfig& p) -> Status {
         if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
         p.stacks.clear();
         for (auto& e : v) {
           // Each element goes through stack_from_json, so a stack may be an object or an array.
           auto s = stack_from_json(e);
           if (!s) return fail(s.error());
           p.stacks.push_back(std::move(*s));
         }
         return {};
       }},
  };
  return fields;
}

Result<RuntimeHint, std::string> hint_from_json(const json& j) {
  // Both fields are required, so a hint without pgid or started_at_ms fails the read.
  static const std::vector<Field<RuntimeHint>> fields = {
      {"pgid", true,
       [](const json& v, RuntimeHint& h) -> Status {
         auto n = read_unsigned(v, UINT32_MAX, "u32");
         if (!n) return fail(n.error());
         h.pgid = static_cast<uint32_t>(*n);
         return {};
       }},
      {"started_at_ms", true,
       [](const json& v, RuntimeHint& h) -> Status {
         auto n = read_unsigned(v, UINT64_MAX, "u64");
         if (!n) return fail(n.error());
         h.started_at_ms = *n;
         return {};
       }},
  };
  return read_record<RuntimeHint>(j, "RuntimeHint", fields);
}

const std::vector<Field<PersistedStore>>& store_fields() {
  static const std::vector<Field<PersistedStore>> fields = {
      {"version", true,
       [](const json& v, PersistedStore& s) -> Status {
         auto n = read_unsigned(v, UINT32_MAX, "u32");
         if (!n) return fail(n.error());
         s.version = static_cast<uint32_t>(*n);
         return {};
       }},
      {"projects", true,
       [](const json& v, PersistedStore& s) -> Status {
         if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
         for (auto& e : v) {
           // One invalid project fails the whole store read with that project's error.
           auto p = project_from_json(e);
           if (!p) return fail(p.error());
           s.projects.push_back(std::move(*p));
         }
         return {};
       }},
      {"runtime", false,
       [](const json& v, PersistedStore& s) -> Status {
         if (!v.is_object()) return fail(invalid_type(v, "a map"));
         for (auto& [k, val] : v.items()) {
           if (is_marker_key(k)) continue;
           // Each value must be a RuntimeHint record, stored under its map key.
           auto h = hint_from_json(val);
           if (!h) return fail(h.error());
           s.runtime[k] = *h;
         }
         return {};
       }},
  };
  return fields;
}

}  // namespace

std::string_view to_string(RestartPolicy p) {
  switch (p) {
    case RestartPolicy::always: return "always";
    case RestartPolicy::on_failure: return "on_failure";
    case RestartPolicy::never: return "never";
  }
  // Reached only for a value outside the three enumerators, which is then written as "never".
  return "never";
}

Result<StackInfo, std::string> stack_from_json(const json& j) {
  return read_record<StackInfo>(j, "StackInfo", stack_fields());
}

Result<ProjectConfig, std::string> project_from_json(const json& j) {
  return read_record<ProjectConfig>(j, "ProjectConfig", project_fields());
}

Result<PersistedStore, std::string> store_from_json(const json& j) {
  return read_record<PersistedStore>(j, "PersistedStore", store_fields());
}

Result<PersistedStore, std::string> parse_store(std::string_view text) {
  // Text that does not parse as JSON fails with parse_json_document's error before any field is
  // read.
  auto doc = parse_json_document(text);
  if (!doc) return fail(doc.error());
  return store_from_json(*doc);
}

Result<ProjectConfig, std::string> parse_project(std::string_view text) {
  auto doc = parse_json_document(text);
  if (!doc) return fail(doc.error());
  return project_from_json(*doc);
}

ordered_json stack_to_json(const StackInfo& s) {
  ordered_json j = ordered_json::object();
  j["name"] = s.name;
  if (s.version) j["version"] = *s.version;
  return j;
}

ordered_json project_to_json(const ProjectConfig& p) {
  ordered_json j = ordered_json::object();
  // id, name, path, command, env and restart are always written. note and url are written only
  // when set, url_auto and no_ui only when true, and tags and stacks only when non-empty.
  j["id"] = p.id;
  j["name"] = p.name;
  if (p.note) j["note"] = *p.note;
  j["path"] = p.path;
  j["command"] = p.command;
  ordered_json env = ordered_json::object();
  for (auto& [k, v] : p.env) env[k] = v;  // std::map: byte order
  j["env"] = std::move(env);
  if (p.url) j["url"] = *p.url;
  if (p.url_auto) j["url_auto"] = true;
  if (p.no_ui) j["no_ui"] = true;
  j["restart"] = std::string(to_string(p.restart));
  if (!p.tags.empty()) j["tags"] = p.tags;
  if (!p.stacks.empty()) {
    ordered_json stacks = ordered_json::array();
    for (auto& s : p.stacks) stacks.push_back(stack_to_json(s));
    j["stacks"] = std::move(stacks);
  }
  return j;
}

ordered_json store_to_json(const PersistedStore& s) {
  ordered_json j = ordered_json::object();
  // The version written is always 1, whatever s.version holds.
  j["version"] = 1;
  ordered_json projects = ordered_json::array();
  for (auto& p : s.projects) projects.push_back(project_to_json(p));
  j["projects"] = std::move(projects);
  if (!s.runtime.empty()) {
    ordered_json rt = ordered_json::object();
    // Each hint is written as an object holding pgid and then started_at_ms, the shape
    // hint_from_json reads.
    for (auto& [id, h] : s.runtime) rt[id] = ordered_json{{"pgid", h.pgid}, {"started_at_ms", h.started_at_ms}};
    j["runtime"] = std::move(rt);
  }
  return j;
}

std::string dump_store(const PersistedStore& s) {
  // Uses a two-space indent. ensure_ascii false keeps non-ASCII text as UTF-8, and invalid UTF-8
  // in any string becomes U+FFFD instead of throwing.
  return store_to_json(s).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace zorvik
