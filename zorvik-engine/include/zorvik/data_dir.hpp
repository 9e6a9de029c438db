#pragma once
// The application's data folder: $XDG_DATA_HOME/dev.zorvik.app, or
// ~/.local/share/dev.zorvik.app when XDG_DATA_HOME is unset or not absolute.
// Pure: it reads the environment but touches no file. Fails (code "internal") when neither
// XDG_DATA_HOME nor HOME gives an absolute folder.

#include <filesystem>

#include "zorvik/result.hpp"

namespace zorvik {

inline constexpr const char* kBundleId = "dev.zorvik.app";

Result<std::filesystem::path> data_dir();

// Creates `dir` (and missing parents) and sets it to 0700. Fails with code "io".
Result<void> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace zorvik
