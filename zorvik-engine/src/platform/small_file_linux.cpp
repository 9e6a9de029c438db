#include "platform/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zorvik::platform {
namespace {

// Closes the descriptor when the read ends, whichever way.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

std::optional<FilePrefix> read_file_prefix(const std::filesystem::path& path, size_t limit) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It has no
  // effect on the reads of a regular file, the only kind read below.
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  FdCloser closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  FilePrefix out;
  // One byte past the limit tells whether the file goes on.
  const size_t want = limit + 1;
  out.bytes.resize(std::min<size_t>(want, st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096));
  size_t got = 0;
  for (;;) {
    if (got == out.bytes.size()) {
      if (got >= want) break;
      out.bytes.resize(std::min(want, out.bytes.size() * 2));
    }
    ssize_t n = ::read(fd, out.bytes.data() + got, out.bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.whole = got <= limit;
  out.bytes.resize(std::min(got, limit));
  return out;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, size_t limit) {
  auto prefix = read_file_prefix(path, limit);
  if (!prefix || !prefix->whole) return std::nullopt;
  return std::move(prefix->bytes);
}

}  // namespace zorvik::platform
