#pragma once
// Reading a tool's latest version out of the free output of a user's check command.
//
// parse_latest_from_output prefers the first version word of a line that says "latest"
// (any case) or "最新", then the last version word of the first line with an arrow ("→" or
// "->") and at least two version words, else the highest first version word of any line
// (compare_versions; the first of equals wins). Pure; never fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik {

// The version-like words of one line, in order: a word without its leading lower-case
// "v"s and its trailing "," ";" ":" ")" that is not empty, holds a ".", begins with an ASCII
// digit, is at most 24 bytes long and holds no control character.
std::vector<std::string> version_tokens(std::string_view line);

std::optional<std::string> parse_latest_from_output(std::string_view text);

}  // namespace zorvik
