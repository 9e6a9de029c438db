#pragma once
// What zorvik-mcp reads once at start: the port and the access token of the desktop
// program's local API. Nothing here fails: every odd input falls back to a default
// (port 19858, empty token). Pure apart from reading the environment and the token files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvik_mcp {

inline constexpr std::uint16_t kDefaultApiPort = 19858;

// The desktop program's bundle identifier, which names its data folder, and the identifier
// it had before, from whose folder it moves its data at start. zorvik-app uses the same two.
inline constexpr const char* kBundleId = "dev.zorvik.app";
inline constexpr const char* kLegacyBundleId = "com.zorvik.app";

// The value of ZORVIK_API_PORT (absent when unset) as a port: an optional single "+",
// then one or more ASCII digits, in 0..65535 (leading zeros allowed). Anything else,
// including text that is not UTF-8, gives kDefaultApiPort.
std::uint16_t parse_api_port(const std::optional<std::string>& value);

// The folders that may hold the "agent-token" file, current identifier first, then the
// legacy one: below $XDG_DATA_HOME when that is an absolute path, else below
// $HOME/.local/share when HOME is an absolute UTF-8 path. Empty when neither gives a folder.
std::vector<std::filesystem::path> token_folders();

// The access token: ZORVIK_API_TOKEN unchanged when it is set and UTF-8 (even when empty);
// otherwise the first "agent-token" file among `folders` that is readable UTF-8 and not
// empty after trimming white space, trimmed; otherwise the empty text.
std::string find_api_token(const std::optional<std::string>& env_token,
                           const std::vector<std::filesystem::path>& folders);

// The environment variable `name`, or nothing when it is unset.
std::optional<std::string> env_value(const char* name);

}  // namespace zorvik_mcp
