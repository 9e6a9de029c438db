#pragma once
// read_data_file: how the program reads a whole file that it keeps itself (projects, the
// catalog, the audit log, logs, settings, the staged MCP program).
//
// Nothing found in the data folder may stop or hang the program, so only a regular file
// (symbolic links followed) up to `limit` bytes is read, opened without blocking; a folder,
// a FIFO, a socket, a device or a larger file is unreadable and is not read. A missing file
// (a dangling symbolic link included) is told apart, since the callers treat it otherwise.
// Blocking on the file system only; safe from any thread. The bytes come as they are:
// checking the encoding is the caller's.

#include <cstddef>
#include <filesystem>
#include <string>

namespace zorvik {

enum class FileRead {
  ok,          // `bytes` holds the whole file
  missing,     // nothing at the path
  unreadable,  // anything else
};

struct DataFile {
  FileRead outcome = FileRead::missing;
  std::string bytes;  // when ok
};

DataFile read_data_file(const std::filesystem::path& path, size_t limit);

}  // namespace zorvik
