#pragma once
// read_data_file: how the program reads a whole file that it keeps itself (projects, the
// catalog, the audit log, logs, settings, the staged MCP program); set_aside_unread: what a
// save of such a file does first, so that it never replaces what was not read or was
// refused; keep_aside: the one way such a file is moved out of the way.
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
#include <functional>
#include <string>
#include <string_view>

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

// How many names keep_aside tries: `aside` itself, then `aside`.1 to `aside`.99.
inline constexpr int kAsideNames = 100;

// Moves what lies at `path` (its bytes, or a symbolic link itself) to `aside`, or, when that
// name is taken, to the first free one of `aside`.1, `aside`.2, ... `aside`.99: a file kept
// aside earlier is never replaced, whoever made it. Gives the name used. Error (code "io")
// when no name is free (its text names the file and the names, and says to move the kept
// copies away) or the move fails; `path` is then left where it was. Blocking on the
// file system only; safe from any thread.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& path, const std::filesystem::path& aside);

// Whether the bytes of a data file are what its reader takes in (the reader's own rule).
using AcceptsFile = std::function<bool(std::string_view bytes)>;

// Makes way for a save that replaces `path`, a file the program reads back whole with
// read_data_file(path, limit). What lies at the path and such a read would not take whole (a
// file over `limit`, a folder, a FIFO, a device, a file the program may not open, a symbolic
// link to any of these or to nothing) never reached the program, and a file whose bytes
// `accepts` refuses (when given; an empty file holds nothing to keep) was never taken in: no
// save may destroy either, so it goes to keep_aside(path, aside). The save may go on when
// nothing is at the path, what is there is taken in, or it was kept aside. Error (code "io")
// when it is still in the way: the caller must not save. Blocking on the file system only;
// safe from any thread.
Result<void> set_aside_unread(const std::filesystem::path& path, size_t limit, const std::filesystem::path& aside,
                              const AcceptsFile& accepts = {});

}  // namespace zorvik
