/*
 * Decodes a tool call's JSON arguments into a Params record and builds the matching JSON Schema,
 * with one RecordSpec driving both. decode_params walks the argument members and hands each one
 * that names a field to decode_field, then checks the required text fields. record_schema maps the
 * same fields through property_schema. Type faults are worded by invalid_type and unexpected, so
 * each such error reads "invalid type: <what was found>, expected <what the field takes>".
 */
#include "params.hpp"

#include "api_client.hpp"

namespace zorvik_mcp {
namespace {

using nlohmann::json;

// How the JSON reader names a value that has the wrong type.
std::string unexpected(const json& v) {
  // Numbers are shown through dump, so 5 reads "integer `5`" and 1.5 reads "floating point `1.5`";
  // a string is shown as dump_compact renders it.
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + dump_compact(v);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& v, const char* expected) {
  return "invalid type: " + unexpected(v) + ", expected " + expected;
}

bool decode_field(const FieldSpec& f, const json& v, Params& out, std::string& error) {
  // Null counts as absent for every optional kind and leaves no entry in out; only a required text
  // field rejects it, e.g. {"id": null} gives "invalid type: null, expected a string".
  if (v.is_null()) {
    if (f.kind == FieldKind::kText) {
      error = invalid_type(v, "a string");
      return false;
    }
    return true;
  }
  switch (f.kind) {
    case FieldKind::kText:
    case FieldKind::kOptionalText:
      if (!v.is_string()) {
        error = invalid_type(v, "a string");
        return false;
      }
      out.texts[f.name] = v.get<std::string>();
      return true;
    case FieldKind::kOptionalCount:
      // nlohmann::json stores a non-negative integer as unsigned and a negative one as signed, and
      // both pass is_number_integer. So 7 is stored, -1 or 5000000000 gives "invalid value:
      // integer `-1`, expected u32", and 2.0 gives an invalid type error.
      if (v.is_number_unsigned() && v.get<std::uint64_t>() <= UINT32_MAX) {
        out.counts[f.name] = static_cast<std::uint32_t>(v.get<std::uint64_t>());
        return true;
      }
      if (v.is_number_integer()) {
        error = "invalid value: integer `" + v.dump() + "`, expected u32";
      } else {
        error = invalid_type(v, "u32");
      }
      return false;
    case FieldKind::kOptionalMap: {
      if (!v.is_object()) {
        error = invalid_type(v, "a map");
        return false;
      }
      std::map<std::string, std::string> m;
      // One non-string item fails the whole field, so out never holds a partial map; lists below
      // follow the same rule.
      for (const auto& [k, item] : v.items()) {
        if (!item.is_string()) {
          error = invalid_type(item, "a string");
          return false;
        }
        m[k] = item.get<std::string>();
      }
      out.maps[f.name] = std::move(m);
      return true;
    }
    case FieldKind::kOptionalList: {
      if (!v.is_array()) {
        error = invalid_type(v, "a sequence");
        return false;
      }
      std::vector<std::string> l;
      for (const auto& item : v) {
        if (!item.is_string()) {
          error = invalid_type(item, "a string");
          return false;
        }
        l.push_back(item.get<std::string>());
      }
      out.lists[f.name] = std::move(l);
      return true;
    }
  }
  return false;
}

json property_schema(const FieldSpec& f) {
  json p = {{"description", f.description}};
  switch (f.kind) {
    case FieldKind::kText:
      p["type"] = "string";
      break;
    case FieldKind::kOptionalText:
      // Optional kinds list "null" beside their type because decode_field accepts null for them;
      // only kText stays a plain "string".
      p["type"] = {"string", "null"};
      break;
    case FieldKind::kOptionalCount:
      p["type"] = {"integer", "null"};
      p["format"] = "uint32";
      p["minimum"] = 0;
      break;
    case FieldKind::kOptionalMap:
      p["type"] = {"object", "null"};
      p["additionalProperties"] = {{"type", "string"}};
      break;
    case FieldKind::kOptionalList:
      p["type"] = {"array", "null"};
      p["items"] = {{"type", "string"}};
      break;
  }
  return p;
}

}  // namespace

// Each accessor gives null or nullopt for a field that was absent or null; the pointers lead into
// the maps and stay valid while this Params is unchanged.
const std::string* Params::text(const std::string& name) const {
  auto it = texts.find(name);
  return it == texts.end() ? nullptr : &it->second;
}

std::optional<std::uint32_t> Params::count(const std::string& name) const {
  auto it = counts.find(name);
  if (it == counts.end()) return std::nullopt;
  return it->second;
}

const std::map<std::string, std::string>* Params::map(const std::string& name) const {
  auto it = maps.find(name);
  return it == maps.end() ? nullptr : &it->second;
}

const std::vector<std::string>* Params::list(const std::string& name) const {
  auto it = lists.find(name);
  return it == lists.end() ? nullptr : &it->second;
}

bool decode_params(const RecordSpec& spec, const json& arguments, Params& out, std::string& error) {
  // out is reset first, so a failed or repeated decode never keeps entries from an earlier call.
  out = Params{};
  // Null arguments are decoded as {}, so required fields still produce "missing field" errors.
  if (arguments.is_null()) return decode_params(spec, json::object(), out, error);
  if (!arguments.is_object()) {
    // For example, an array given for IdParams gives "invalid type: sequence, expected struct
    // IdParams".
    error = invalid_type(arguments, (std::string("struct ") + spec.title).c_str());
    return false;
  }
  // Members are read in the order of the arguments object; a required field is missed last.
  for (const auto& [name, value] : arguments.items()) {
    for (const auto& f : spec.fields) {
      // Members whose names match no field are skipped, and the first failing field stops decoding
      // with its error.
      if (name == f.name && !decode_field(f, value, out, error)) return false;
    }
  }
  for (const auto& f : spec.fields) {
    // A null value already failed in decode_field, so this check catches only members that were
    // left out.
    if (f.kind == FieldKind::kText && !out.text(f.name)) {
      error = std::string("missing field `") + f.name + "`";
      return false;
    }
  }
  return true;
}

json record_schema(const RecordSpec& spec) {
  json properties = json::object();
  json required = json::array();
  for (const auto& f : spec.fields) {
    properties[f.name] = property_schema(f);
    // required lists exactly the kText fields, which are the ones decode_params reports as
    // missing.
    if (f.kind == FieldKind::kText) required.push_back(f.name);
  }
  return {{"$schema", "https://json-schema.org/draft/2020-12/schema"},
          {"title", spec.title},
          {"type", "object"},
          {"properties", std::move(properties)},
          {"required", std::move(required)}};
}

const json& empty_object_schema() {
  // Built once on the first call as a function-local static, then shared by reference.
  static const json schema = {{"properties", json::object()}, {"type", "object"}};
  return schema;
}

}  // namespace zorvik_mcp

