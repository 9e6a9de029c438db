#pragma once
// Reads of small files that come from outside the program: a project's version pins and
// manifests, the package files of installed tools, agents' settings, shell history and
// package-manager logs. Such a path may name anything: a FIFO (whose open would wait for a
// writer), a device, or a file far larger than any real one of its kind. Only a regular
// file is read; it is opened without blocking and only `limit` bytes of it are taken (its
// first ones, or its last), so neither a hang nor the file's size reaches the caller.
// Blocking (plain reads of one regular file); safe from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zorvik::platform {

// Size limits for the kinds of outside file.
inline constexpr size_t kVersionFileLimit = 4 * 1024;         // .nvmrc, .python-version, ...
inline constexpr size_t kManifestLimit = 1024 * 1024;         // package.json, Cargo.toml
inline constexpr size_t kLargeFileLimit = 16 * 1024 * 1024;   // shell history (newest part), npm logs, metadata
// Agents' settings grow with use (~/.claude.json keeps every project's history); real ones
// stay far below this.
inline constexpr size_t kAgentSettingsLimit = 256 * 1024 * 1024;

struct FilePart {
  std::string bytes;   // at most the limit
  bool whole = false;  // the file holds no more than these bytes
  uint64_t offset = 0;  // where in the file they begin
};

// The first `limit` bytes of the regular file at `path` (symbolic links followed). Nothing
// when it cannot be opened or read, or is not a regular file (a FIFO, socket, device or
// directory is never read).
std::optional<FilePart> read_file_prefix(const std::filesystem::path& path, size_t limit);

// The last `limit` bytes of the regular file at `path`, as the file was when it was opened
// (what is appended during the read is left out); nothing as for read_file_prefix. For
// files whose newest part counts, such as a shell history.
std::optional<FilePart> read_file_suffix(const std::filesystem::path& path, size_t limit);

// The whole regular file when it holds at most `limit` bytes; nothing otherwise.
std::optional<std::string> read_small_file(const std::filesystem::path& path, size_t limit);

// True when read_small_file(path, limit) would take the file whole, judged without reading
// it: a regular file (symbolic links followed) of at most `limit` bytes that opens for
// reading. Anything else is never opened.
bool is_small_file(const std::filesystem::path& path, size_t limit);

}  // namespace zorvik::platform
