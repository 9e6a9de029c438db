#pragma once
// Files that hold a secret of the local API (the access token), and the system's random
// source. Paths are opened without following a symbolic link; a file that is read or
// written is left with the mode 0600. Blocking; any thread.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "zorvik/result.hpp"

namespace zorvik::api::platform {

// The whole content, after setting the file's mode to 0600. Errors: code "io".
Result<std::string> read_private_file(const std::filesystem::path& path);

// Creates missing folders (0700), then creates or truncates the file (0600) and writes all
// of `bytes`, repeating interrupted writes. Errors: code "io", naming the failed step.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

// Fills `out` with `n` bytes from the system's secure random source. Errors: code "io".
Result<void> secure_random(unsigned char* out, size_t n);

}  // namespace zorvik::api::platform
