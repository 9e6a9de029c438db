#pragma once
// write_file_atomic: the one way the system replaces a file it owns.
//
// The bytes go to a sibling temporary file (the target's name + ".tmp"), which is flushed to
// stable storage and then renamed over the target; the folder is flushed last. Readers see
// either the old file or the new one, never a mix, and a crash at any step leaves the old
// file intact. On failure the temporary file is removed and the step is named in the error
// (code "io"). Blocking; safe from any thread: writes of one path within the program take
// turns (each waits for the one before it), so overlapping writes never share the temporary
// file and the file holds whole the bytes of the write that went last. The program is the only writer of its
// files; another process writing the same path is not guarded against.

#include <filesystem>
#include <functional>
#include <string_view>

#include "zorvik/result.hpp"

namespace zorvik {

struct WriteOptions {
  unsigned mode = 0600;      // permission bits of a newly created file (before the umask)
  bool create_parents = true;  // create missing parent folders (0700)
  // Flush the file and its folder to stable storage before returning. Without it, the new
  // file takes the old one's place by an exchange of names (same result for readers, but ext4
  // does not write the new blocks out at once).
  bool durable = true;
};

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               const WriteOptions& options = {});

// The temporary sibling write_file_atomic uses for `target`.
std::filesystem::path temp_sibling(const std::filesystem::path& target);

// Test seam: the steps of a write, and a hook that makes a step fail (return true).
enum class WriteStep { open, write, sync, rename, sync_dir };
void set_write_fault_for_testing(std::function<bool(WriteStep)> fault);

}  // namespace zorvik
