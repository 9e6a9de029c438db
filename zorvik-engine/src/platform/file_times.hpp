#pragma once
// File times in milliseconds since the Unix epoch, for the tool scan.
//
// birth_time_ms gives the creation time of a file; where the file system keeps none, its
// last modification time stands in (the closest Linux has to an install time).
// modified_ms gives the last modification time. Both give nothing when the file's
// metadata cannot be read or the time lies before the epoch. `follow` says whether a
// symbolic link is followed to its target. Blocking; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zorvik::platform {

std::optional<uint64_t> birth_time_ms(const std::filesystem::path& p, bool follow = true);
std::optional<uint64_t> modified_ms(const std::filesystem::path& p, bool follow = true);

// A time as the file system gives it.
struct FileTime {
  int64_t sec = 0;
  uint32_t nsec = 0;
};

// The choice birth_time_ms makes from what the file system reports (absent: not reported):
// the creation time, unless it is missing or the epoch itself, which ext4 reports for
// files written without one (an image made by mke2fs -d, for one), then the modification
// time. Nothing when the chosen time lies before the epoch.
std::optional<uint64_t> creation_or_modified_ms(std::optional<FileTime> birth, std::optional<FileTime> modified);

}  // namespace zorvik::platform
