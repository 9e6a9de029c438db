#include "platform/file_times.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace zorvik::platform {
namespace {

std::optional<uint64_t> to_ms(int64_t sec, uint32_t nsec) {
  if (sec < 0) return std::nullopt;
  return static_cast<uint64_t>(sec) * 1000 + nsec / 1'000'000;
}

bool stat_of(const std::filesystem::path& p, bool follow, unsigned mask, struct statx& out) {
  int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  return ::statx(AT_FDCWD, p.c_str(), flags, mask, &out) == 0;
}

}  // namespace

std::optional<uint64_t> birth_time_ms(const std::filesystem::path& p, bool follow) {
  struct statx st {};
  if (!stat_of(p, follow, STATX_BTIME | STATX_MTIME, st)) return std::nullopt;
  if (st.stx_mask & STATX_BTIME) return to_ms(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
  if (st.stx_mask & STATX_MTIME) return to_ms(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
  return std::nullopt;
}

std::optional<uint64_t> modified_ms(const std::filesystem::path& p, bool follow) {
  struct statx st {};
  if (!stat_of(p, follow, STATX_MTIME, st) || !(st.stx_mask & STATX_MTIME)) return std::nullopt;
  return to_ms(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
}

}  // namespace zorvik::platform
