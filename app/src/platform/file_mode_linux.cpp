/*
 * Linux file helpers: chmod is repeated while a signal interrupts it, and close discards its
 * result.
 */
#include "platform/file_mode.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace zorvik_app::platform {

bool set_file_mode(const std::filesystem::path& file, unsigned mode) {
  int rc;
  // Only EINTR repeats the call; any other error ends the loop and returns false.
  do {
    rc = ::chmod(file.c_str(), static_cast<mode_t>(mode));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace zorvik_app::platform

#include <unistd.h>

namespace zorvik_app::platform {

void close_file(int fd) { ::close(fd); }

}  // namespace zorvik_app::platform
