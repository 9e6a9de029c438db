#pragma once
// Reads of small files that come from outside the program: a project's version pins and
// manifests, the package files of installed tools, agents' settings, shell history and
// package-manager logs. Such a path may name anything: a FIFO (whose open would wait for a
// writer), a device, or a file far larger than any real one of its kind. Only a regular
// file is read; it is opened without blocking and only its first `limit` bytes are taken,
// so neither a hang nor the file's size reaches the caller. Blocking (plain reads of one
// regular file); safe from any thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace zorvik::platform {

// Size limits for the kinds of outside file.
inline constexpr size_t kVersionFileLimit = 4 * 1024;         // .nvmrc, .python-version, ...
inline constexpr size_t kManifestLimit = 1024 * 1024;         // package.json, Cargo.toml, config.toml
inline constexpr size_t kLargeFileLimit = 16 * 1024 * 1024;   // shell history, logs, agents' settings

struct FilePrefix {
  std::string bytes;   // at most the limit
  bool whole = false;  // the file ended within the limit
};

// The first `limit` bytes of the regular file at `path` (symbolic links followed). Nothing
// when it cannot be opened or read, or is not a regular file (a FIFO, socket, device or
// directory is never read).
std::optional<FilePrefix> read_file_prefix(const std::filesystem::path& path, size_t limit);

// The whole regular file when it holds at most `limit` bytes; nothing otherwise.
std::optional<std::string> read_small_file(const std::filesystem::path& path, size_t limit);

}  // namespace zorvik::platform
