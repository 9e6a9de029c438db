#pragma once
// Small text helpers shared by the readers of tool discovery: white space is Unicode's
// White_Space set, found by decoding UTF-8 (invalid bytes are never white space).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/small_file.hpp"

namespace zorvik::cli_text {

// The length of the white-space character at the start of `s`, or 0.
size_t space_at(std::string_view s);
// The length of the white-space character that ends `s`, or 0.
size_t space_before_end(std::string_view s);

std::string_view trim(std::string_view s);
// The words of `s`, split at runs of white space; no empty words.
std::vector<std::string_view> split_words(std::string_view s);
// The lines of `s`, split at line feeds, a carriage return before a line feed dropped.
std::vector<std::string_view> split_lines(std::string_view s);
// ASCII letters lower-cased; other bytes unchanged.
std::string ascii_lower(std::string_view s);

// The whole file as UTF-8 text; nothing when it cannot be read, is not a regular file,
// holds more than `limit` bytes or is not valid UTF-8. Never blocks on a FIFO.
std::optional<std::string> read_text_file(const std::filesystem::path& p,
                                          size_t limit = platform::kManifestLimit);

}  // namespace zorvik::cli_text
