#include "zorvik/api/cli_bodies.hpp"

#include <initializer_list>

#include "zorvik/json_read.hpp"

namespace zorvik::api {
namespace {

using nlohmann::json;
using namespace json_read;

// The members of a record by field, null when absent. `required` fields must be present.
Result<std::vector<const json*>, std::string> record_members(const json& j, const std::string& type,
                                                             const std::vector<const char*>& names, size_t required) {
  // The record's name in this form, such as "struct CliCheckBody", appears in the length and type
  // error texts.
  const std::string expected = "struct " + type;
  std::vector<const json*> out(names.size(), nullptr);
  if (j.is_array()) {
    // The array form may leave out trailing optional fields but may not carry extra ones. For
    // CliCheckBody (one name, none required), [] and [x] pass, while [x, y] fails.
    if (j.size() > names.size())
      return fail("invalid length " + std::to_string(j.size()) + ", expected fewer elements in array");
    if (j.size() < required)
      return fail("invalid length " + std::to_string(j.size()) + ", expected " + expected + " with " +
                  std::to_string(names.size()) + " elements");
    for (size_t i = 0; i < j.size(); ++i) out[i] = &j[i];
    return out;
  }
  if (!j.is_object()) return fail(invalid_type(j, expected));
  // A duplicated key fails only when it is one of the record's own fields; unknown keys,
  // duplicated or not, are ignored.
  if (auto dup = duplicate_key(j)) {
    for (const char* n : names)
      if (*dup == n) return fail("duplicate field `" + *dup + "`");
  }
  for (size_t i = 0; i < names.size(); ++i) {
    auto it = j.find(names[i]);
    if (it != j.end()) out[i] = &*it;
    else if (i < required) return fail(std::string("missing field `") + names[i] + "`");
  }
  return out;
}

Result<std::optional<std::string>, std::string> optional_string(const json* v) {
  if (!v || v->is_null()) return std::optional<std::string>();
  auto s = read_string(*v);
  if (!s) return fail(s.error());
  return std::optional<std::string>(std::move(*s));
}

}  // namespace

Result<CliCheckBody, std::string> cli_check_body_from_json(const json& j) {
  auto members = record_members(j, "CliCheckBody", {"keys"}, 0);
  if (!members) return fail(members.error());
  CliCheckBody body;
  const json* keys = (*members)[0];
  // Absent or null keys leave body.keys disengaged, while an empty array gives an engaged but
  // empty list.
  if (!keys || keys->is_null()) return body;
  if (!keys->is_array()) return fail(invalid_type(*keys, "a sequence"));
  body.keys.emplace();
  for (const auto& k : *keys) {
    auto s = read_string(k);
    if (!s) return fail(s.error());
    body.keys->push_back(std::move(*s));
  }
  return body;
}

Result<CliInstallReport, std::string> cli_install_report_from_json(const json& j) {
  auto members = record_members(j, "CliInstallReport", {"name", "package", "version", "source", "agent"}, 1);
  if (!members) return fail(members.error());
  CliInstallReport report;
  auto name = read_string(*(*members)[0]);  // null is a wrong type here
  if (!name) return fail(name.error());
  report.name = std::move(*name);
  // The four optional fields follow name in member order, so member i+1 fills optional_fields[i];
  // an absent or null member leaves its field unset.
  std::optional<std::string>* optional_fields[] = {&report.package, &report.version, &report.source, &report.agent};
  for (size_t i = 0; i < 4; ++i) {
    auto v = optional_string((*members)[i + 1]);
    if (!v) return fail(v.error());
    *optional_fields[i] = std::move(*v);
  }
  return report;
}

}  // namespace zorvik::api
