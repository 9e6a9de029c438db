#include "platform/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace zorvik::platform {
namespace {

// Closes the descriptor when the read ends, whichever way.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Opens `path` for reading when it is a regular file; -1 otherwise. `size` gets its size.
int open_regular(const std::filesystem::path& path, uint64_t& size) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It has no
  // effect on the reads of a regular file, the only kind read.
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return fd;
}

// Up to `want` bytes from `offset` on, fewer when the file ends first. `expected` (the size
// the file had) sizes the first buffer; a file that grew meanwhile is read on. Nothing on a
// read error.
std::optional<std::string> read_at(int fd, uint64_t offset, size_t want, uint64_t expected) {
  std::string bytes;
  bytes.resize(std::min<uint64_t>(want, expected > offset ? expected - offset + 1 : 4096));
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (got >= want) break;
      bytes.resize(std::min(want, bytes.size() * 2));
    }
    ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

std::optional<FilePart> read_file_prefix(const std::filesystem::path& path, size_t limit) {
  uint64_t size = 0;
  int fd = open_regular(path, size);
  if (fd < 0) return std::nullopt;
  FdCloser closer{fd};
  // One byte past the limit tells whether the file goes on.
  auto bytes = read_at(fd, 0, limit + 1, size);
  if (!bytes) return std::nullopt;
  FilePart out;
  out.whole = bytes->size() <= limit;
  bytes->resize(std::min(bytes->size(), limit));
  out.bytes = std::move(*bytes);
  return out;
}

std::optional<FilePart> read_file_suffix(const std::filesystem::path& path, size_t limit) {
  uint64_t size = 0;
  int fd = open_regular(path, size);
  if (fd < 0) return std::nullopt;
  FdCloser closer{fd};
  const uint64_t start = size > limit ? size - limit : 0;
  // Bytes appended after the size was taken are not part of this read.
  auto bytes = read_at(fd, start, static_cast<size_t>(size - start), size);
  if (!bytes) return std::nullopt;
  return FilePart{std::move(*bytes), start == 0, start};
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, size_t limit) {
  uint64_t size = 0;
  int fd = open_regular(path, size);
  if (fd < 0) return std::nullopt;
  FdCloser closer{fd};
  if (size > limit) return std::nullopt;  // not read only to be thrown away
  // One byte past the limit tells whether the file grew past it meanwhile.
  auto bytes = read_at(fd, 0, limit + 1, size);
  if (!bytes || bytes->size() > limit) return std::nullopt;
  return bytes;
}

bool is_small_file(const std::filesystem::path& path, size_t limit) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit)
    return false;
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace zorvik::platform
