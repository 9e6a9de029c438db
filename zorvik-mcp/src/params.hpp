#pragma once
// Parameter records of the MCP tools: each is a list of named fields of five kinds. One table
// per record drives both the decoding of a call's arguments and the record's input schema,
// so the two cannot drift apart. Pure; schemas are built once and then shared read-only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvik_mcp {

enum class FieldKind {
  kText,          // required JSON string
  kOptionalText,  // string, or null / absent
  kOptionalCount, // integer 0..4294967295, or null / absent
  kOptionalMap,   // object of strings, or null / absent
  kOptionalList,  // array of strings, or null / absent
};

struct FieldSpec {
  const char* name;
  FieldKind kind;
  const char* description;
};

struct RecordSpec {
  const char* title;  // e.g. "IdParams"
  std::vector<FieldSpec> fields;  // declaration order
};

// Decoded arguments: one entry per field that was given and not null.
struct Params {
  std::map<std::string, std::string> texts;
  std::map<std::string, std::uint32_t> counts;
  std::map<std::string, std::map<std::string, std::string>> maps;
  std::map<std::string, std::vector<std::string>> lists;

  const std::string* text(const std::string& name) const;
  std::optional<std::uint32_t> count(const std::string& name) const;
  const std::map<std::string, std::string>* map(const std::string& name) const;
  const std::vector<std::string>* list(const std::string& name) const;
};

// Decodes `arguments` (an object; null counts as empty) into the record. Members with other
// names are ignored. On failure gives the reader's description of the fault, e.g.
// "missing field `id`" or "invalid type: integer `5`, expected a string".
bool decode_params(const RecordSpec& spec, const nlohmann::json& arguments, Params& out, std::string& error);

// The record's JSON Schema (draft 2020-12): $schema, title, type, properties, required.
nlohmann::json record_schema(const RecordSpec& spec);

// The schema of a tool without parameters: {"properties":{},"type":"object"}.
const nlohmann::json& empty_object_schema();

}  // namespace zorvik_mcp
