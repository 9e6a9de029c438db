#include "platform/move_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace zorvik::platform {

Result<void> move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::string context = "move " + from.string() + " to " + to.string();
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return Error{"exists", os_error(context).detail, std::nullopt};
  // A file system without the flag: a hard link is made only under a free name, so link and
  // unlink move a file (not a folder) just as safely; for a moment it bears both names.
  if (errno != EINVAL && errno != ENOSYS) return os_error(context);
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return Error{"exists", os_error(context).detail, std::nullopt};
    return os_error(context);
  }
  if (::unlink(from.c_str()) != 0) {
    Error e = os_error(context);
    ::unlink(to.c_str());
    return e;
  }
  return {};
}

}  // namespace zorvik::platform
