#include "zorvik/descriptors.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/descriptor_limit.hpp"

namespace zorvik {
namespace {

// Written once by raise_descriptor_limit, read by every spawn after it.
std::atomic<bool> raised{false};
rlimit started_with{};

}  // namespace

bool raise_descriptor_limit() {
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return false;
  if (now.rlim_cur == now.rlim_max) return true;
  rlimit higher = now;
  higher.rlim_cur = now.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &higher) != 0) return false;
  if (!raised.load()) {
    started_with = now;
    raised.store(true);
  }
  return true;
}

size_t descriptor_limit() {
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return 0;
  if (now.rlim_cur == RLIM_INFINITY) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(now.rlim_cur);
}

size_t open_descriptor_count() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return errno == EMFILE ? descriptor_limit() : 0;  // none left to read the table with
  size_t count = 0;
  while (dirent* d = ::readdir(dir))
    if (d->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;  // the listing's own descriptor
}

namespace platform {

std::optional<rlimit> inherited_descriptor_limit() {
  if (!raised.load()) return std::nullopt;
  // A hard limit lowered since then (by ourselves or by prlimit) caps the soft one.
  rlimit now{};
  rlimit wanted = started_with;
  if (::getrlimit(RLIMIT_NOFILE, &now) == 0) {
    wanted.rlim_max = now.rlim_max;
    if (wanted.rlim_cur > now.rlim_max) wanted.rlim_cur = now.rlim_max;
  }
  return wanted;
}

}  // namespace platform
}  // namespace zorvik
