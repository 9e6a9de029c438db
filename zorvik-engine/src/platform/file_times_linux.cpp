/*
 * Reads file times with statx and keeps only the fields the kernel marks present in stx_mask, then
 * turns them into milliseconds. birth_time_ms asks for both times and lets creation_or_modified_ms
 * choose between them.
 */
#include "platform/file_times.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace zorvik::platform {
namespace {

std::optional<uint64_t> to_ms(FileTime t) {
  if (t.sec < 0) return std::nullopt;
  // 12 s and 345678901 ns give 12345 ms; the part below a millisecond is dropped.
  return static_cast<uint64_t>(t.sec) * 1000 + t.nsec / 1'000'000;
}

bool stat_of(const std::filesystem::path& p, bool follow, unsigned mask, struct statx& out) {
  int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  return ::statx(AT_FDCWD, p.c_str(), flags, mask, &out) == 0;
}

FileTime file_time(const struct statx_timestamp& t) { return {t.tv_sec, t.tv_nsec}; }

}  // namespace

std::optional<uint64_t> creation_or_modified_ms(std::optional<FileTime> birth, std::optional<FileTime> modified) {
  // An all-zero birth time counts as absent, so the modification time is used instead.
  if (birth && (birth->sec != 0 || birth->nsec != 0)) return to_ms(*birth);
  if (modified) return to_ms(*modified);
  return std::nullopt;
}

std::optional<uint64_t> birth_time_ms(const std::filesystem::path& p, bool follow) {
  struct statx st {};
  if (!stat_of(p, follow, STATX_BTIME | STATX_MTIME, st)) return std::nullopt;
  std::optional<FileTime> birth, modified;
  if (st.stx_mask & STATX_BTIME) birth = file_time(st.stx_btime);
  if (st.stx_mask & STATX_MTIME) modified = file_time(st.stx_mtime);
  return creation_or_modified_ms(birth, modified);
}

std::optional<uint64_t> modified_ms(const std::filesystem::path& p, bool follow) {
  struct statx st {};
  // Fails too when the call succeeds but the file system leaves the modification time unreported.
  if (!stat_of(p, follow, STATX_MTIME, st) || !(st.stx_mask & STATX_MTIME)) return std::nullopt;
  return to_ms(file_time(st.stx_mtime));
}

}  // namespace zorvik::platform
