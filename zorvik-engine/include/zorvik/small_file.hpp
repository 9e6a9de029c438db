#pragma once
// read_small_file: the one way the system reads a whole file that it keeps in its data
// folder (settings, state, token, logs) or any other file it reads whole.
//
// Nothing found in the data folder may stop or hang the program, so:
// - only a regular file is read (symbolic links followed); a folder, a FIFO, a socket or a
//   device is unreadable;
// - the file is opened without blocking: a FIFO never holds the reader;
// - a file larger than `max_bytes` is unreadable and is not read at all.
// Blocking on the file system only; safe from any thread. The bytes are returned as they
// are: checking the encoding is the caller's.

#include <cstddef>
#include <filesystem>
#include <string>

namespace zorvik {

enum class FileRead {
  ok,          // `bytes` holds the whole file
  missing,     // nothing at the path (a dangling symbolic link included)
  unreadable,  // anything else: see `error`
};

struct SmallFile {
  FileRead outcome = FileRead::missing;
  std::string bytes;  // when ok
  std::string error;  // when unreadable: the path and the system's message, or why it was refused
};

SmallFile read_small_file(const std::filesystem::path& path, size_t max_bytes);

}  // namespace zorvik
