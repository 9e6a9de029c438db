#pragma once
// Size-bounded logs (project log files, events.jsonl) are shortened by keeping the newer
// half of their lines, and read back from their newest part. Blocking; the caller holds the
// lock that serialises the file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvik/text.hpp"

namespace zorvik {

// The last `newest` bytes of the regular file at `path` (symbolic links followed), from the
// first line that starts within them: the line cut by the part's start is left out. The
// whole file when it is no longer. When no line starts within them (they lie inside one
// line longer than they are) and `reach` is larger, the last `reach` bytes are read the same
// way, so that the lines before such a line are found. Nothing when it cannot be read or is
// not a regular file (see platform::read_file_suffix); a file larger than `newest` (or
// `reach`) is never read whole.
std::optional<std::string> read_newest_lines(const std::filesystem::path& path, size_t newest, size_t reach = 0);

// Rewrites `path` with the newest floor(n / 2) of its n lines, each ended by "\n" (a file
// left with no line holds a single "\n"). With `newest`, only the file's last `newest` bytes
// are read, from the first line that starts within them, and their lines count as the n: a
// file grown far past its limit costs no more than one that just passed it. The file is
// decoded lossily, so an undecodable byte never stops the rotation. The text goes to the sibling "{name}.tmp" (0600), which
// takes the place of `path` (see write_file_atomic). False when the file could not be read or
// replaced; it is then left as it was. Not `durable`: nothing is flushed to stable storage,
// so a crash of the machine soon after may lose the log's contents; a project log takes that
// for its speed.
bool keep_newer_half(const std::filesystem::path& path, bool durable = true,
                     std::optional<size_t> newest = std::nullopt);

// The rotation of a log that is appended to before its rotation runs: the bytes from
// `appended` on (what was written since the rotation became due) are kept as they are, after
// the newer half of the lines before them, read as keep_newer_half reads with `newest`. So a
// rotation drops only lines older than those it was due for, however long the line before
// them is. When the file is now shorter than `appended`, or more than `newest` bytes follow
// it (both done elsewhere), the file's newest part is halved as keep_newer_half does.
bool keep_newer_half_before(const std::filesystem::path& path, uint64_t appended, size_t newest, bool durable = true);

}  // namespace zorvik
