#pragma once
// read_data_file: how the program reads a whole file that it keeps itself (projects, the
// catalog, the audit log, logs, settings, the staged MCP program); set_aside_unread: what a
// save of such a file does first, so that it never replaces what was not read.
//
// Nothing found in the data folder may stop or hang the program, so only a regular file
// (symbolic links followed) up to `limit` bytes is read, opened without blocking; a folder,
// a FIFO, a socket, a device or a larger file is unreadable and is not read. A missing file
// is told apart, since the callers treat it otherwise; a symbolic link that leads nowhere is
// no missing file but an unreadable one (a save must not replace it as if nothing were there).
// Blocking on the file system only; safe from any thread. The bytes come as they are:
// checking the encoding is the caller's.

#include <cstddef>
#include <filesystem>
#include <string>

#include "zorvik/result.hpp"

namespace zorvik {

enum class FileRead {
  ok,          // `bytes` holds the whole file
  missing,     // nothing at the path (not even a link)
  unreadable,  // anything else
};

struct DataFile {
  FileRead outcome = FileRead::missing;
  std::string bytes;  // when ok
};

DataFile read_data_file(const std::filesystem::path& path, size_t limit);

// Makes way for a save that replaces `path`, a file the program reads back whole with
// read_data_file(path, limit). What lies at the path and such a read would not take whole (a
// file over `limit`, a folder, a FIFO, a device, a file the program may not open, a symbolic
// link to any of these or to nothing) never reached the program, so no save may destroy it:
// it is renamed to `aside` as it is (its bytes, or the link itself), replacing an earlier
// `aside`. The save may go on when nothing is at the path, a file such a read takes whole
// is, or the rename succeeded. Error (code "io") when it is still in the way: the caller
// must not save. Blocking on the file system only; safe from any thread.
Result<void> set_aside_unread(const std::filesystem::path& path, size_t limit, const std::filesystem::path& aside);

}  // namespace zorvik
