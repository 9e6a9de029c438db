#pragma once
// The access token of the local API and its file "agent-token" in the data folder.
//
// load_or_create_api_token reads the file and returns its text with white space (Unicode's)
// trimmed from both ends, unless that is empty or the file is missing, unreadable or not
// UTF-8; then it makes a new token (64 lower-case hex digits from 32 bytes of the system's
// secure random source), writes it to the file (no line feed) and returns it. The file is
// opened without following a symbolic link and left with the mode 0600, whether it is read
// or written; missing folders are created 0700.
//
// Errors (code "io"): the random source failed (no token is ever derived from the clock),
// or the file had to be written and could not be. Blocking; any thread; no lock: each call
// reads the file anew.

#include <filesystem>
#include <string>
#include <string_view>

#include "zorvik/result.hpp"

namespace zorvik::api {

inline constexpr std::string_view kTokenFileName = "agent-token";

Result<std::string> load_or_create_api_token(const std::filesystem::path& path);

// `s` without the white space (as Unicode defines it) at its two ends; `s` is UTF-8.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace zorvik::api
