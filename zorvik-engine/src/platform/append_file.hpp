#pragma once
// Append-only files: the project log files and the audit log. Plain blocking calls on a raw
// descriptor; the caller serialises writers of one file and owns the descriptor it gets.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "zorvik/result.hpp"

namespace zorvik::platform {

// Opens `path` for appending, creating it with mode 0600 (before the umask) when missing.
// The descriptor is close-on-exec, so no child inherits it.
Result<int> open_append(const std::filesystem::path& path);

// Writes all of `bytes` (a short write is continued, an interrupted one retried).
Result<void> write_all(int fd, std::string_view bytes);

// The size of the open file.
Result<uint64_t> file_size(int fd);

// Closes the descriptor; -1 is ignored.
void close_file(int fd);

}  // namespace zorvik::platform
