#pragma once
// Helpers shared by the readers of the tool scan.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvik::cli_scan {

// `s` split at every `sep`; empty pieces count, so there is always at least one piece.
std::vector<std::string_view> split_all(std::string_view s, char sep);

// Path comparisons by components, ignoring empty and "." components (so "/a/b/" equals
// "/a/b").
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);
// True when `p` is `base` or lies below it.
bool is_within(const std::filesystem::path& p, const std::filesystem::path& base);

// A UTF-8 JSON file of at most 16 MiB, parsed; nothing when unreadable, not a regular file,
// larger, not UTF-8 or not JSON.
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& p);
// A string member of an object, or nothing.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key);

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The text after the last "/" (all of it when there is none).
std::string_view last_segment(std::string_view s);

// The package of an install argument: up to its first "@" that is not its first
// character ("left-pad@1.3.0" → "left-pad", "@scope/tool@2" → "@scope/tool").
std::string_view package_of_argument(std::string_view arg);

// A program as a child with PATH = `path_list` finds it: a name holding "/" as it is, else
// the first executable regular file of that name in the list's folders (empty entries
// skipped). Our own PATH, which a spawn would search, is not the child's.
std::optional<std::string> find_executable(const std::string& program, std::string_view path_list);

}  // namespace zorvik::cli_scan
