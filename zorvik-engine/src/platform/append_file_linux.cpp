/*
 * Linux versions of the append-only file calls. Opening retries on interruption and refuses
 * anything that is not a regular file. Writing loops until every byte is out.
 */
#include "platform/append_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace zorvik::platform {

Result<int> open_append(const std::filesystem::path& path) {
  int fd;
  // O_NONBLOCK: a FIFO in place of the file fails here instead of holding the writer.
  do fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error("open " + path.string()));
  struct stat st {};
  // A directory or device opened here is closed before the error returns, so no descriptor is left
  // open.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error{"io", "open " + path.string() + ": not a regular file", std::nullopt};
  }
  return fd;
}

Result<void> write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // An interrupted write retries without counting progress; a partial write advances done.
      if (errno == EINTR) continue;
      return os_error("write");
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Result<uint64_t> file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error("stat"));
  return static_cast<uint64_t>(st.st_size);
}

void close_file(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace zorvik::platform
