#pragma once
// Strict reading of JSON documents that hold records.
//
// parse_json_document parses a whole text (nothing but white space may follow the value)
// and remembers, for every object, the first key that occurred twice there, so that
// record readers can refuse a repeated field ("duplicate field `x`") even though the parsed
// object keeps only one value per key. The helpers below give the texts of type errors in
// one wording for all record readers.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorvik/result.hpp"

namespace zorvik::json_read {

// Parses `text`; on failure the error is the parser's message, which gives the line and
// column of the fault (for a number out of range they are added after it).
Result<nlohmann::json, std::string> parse_json_document(std::string_view text);

// The first key that was repeated in object `j` when it was parsed, if any.
std::optional<std::string> duplicate_key(const nlohmann::json& j);

// True for the member that parse_json_document adds to mark a repeated key; record and map
// readers skip it.
bool is_marker_key(std::string_view key);

// "invalid type: {what j is}, expected {expected}"
std::string invalid_type(const nlohmann::json& j, std::string_view expected);

// Readers for one field value; the error is a message as above.
Result<std::string, std::string> read_string(const nlohmann::json& j);
Result<bool, std::string> read_bool(const nlohmann::json& j);

}  // namespace zorvik::json_read
