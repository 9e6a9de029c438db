#include "zorvik/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/os_error.hpp"

namespace zorvik {

namespace {

SmallFile unreadable(const std::filesystem::path& path, const std::string& why) {
  return {FileRead::unreadable, {}, path.string() + ": " + why};
}

SmallFile os_failure(const std::filesystem::path& path, int err) {
  return {FileRead::unreadable, {}, platform::os_error(path.string(), err).detail};
}

}  // namespace

SmallFile read_small_file(const std::filesystem::path& path, size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return {FileRead::missing, {}, {}};
    return os_failure(path, err);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_failure(path, errno);
  if (S_ISDIR(st.st_mode)) return unreadable(path, "is a folder");
  if (!S_ISREG(st.st_mode)) return unreadable(path, "not a regular file");
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    return unreadable(path, "larger than " + std::to_string(max_bytes) + " bytes");
  }

  // The size may change while reading: read at most one byte past the limit to tell.
  std::string out;
  out.resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (out.size() > max_bytes) return unreadable(path, "larger than " + std::to_string(max_bytes) + " bytes");
      out.resize(std::min(max_bytes + 1, out.size() * 2));
    }
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure(path, errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return {FileRead::ok, std::move(out), {}};
}

}  // namespace zorvik
