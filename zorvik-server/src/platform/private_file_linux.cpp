#include "platform/private_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorvik::api::platform {
namespace {

Error io_error(const std::string& context, int err) {
  return Error{"io", context + ": " + std::strerror(err), std::nullopt};
}

// Closes the descriptor when it leaves scope.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A private file is a token or a key: a few bytes. One far larger is not one.
constexpr size_t kPrivateFileLimit = 64 * 1024;

// Only a regular file is a private file: a folder is never chmod-ed, a FIFO never waited on.
Result<void> check_regular(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return io_error("stat " + path.string(), errno);
  if (!S_ISREG(st.st_mode)) return Error{"io", path.string() + ": not a regular file", std::nullopt};
  return {};
}

}  // namespace

Result<std::string> read_private_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO without a writer would wait for one.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (f.fd < 0) return io_error("open " + path.string(), errno);
  if (auto r = check_regular(f.fd, path); !r) return fail(r.error());
  if (::fchmod(f.fd, 0600) != 0) return io_error("chmod " + path.string(), errno);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error("read " + path.string(), errno);
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kPrivateFileLimit) return Error{"io", path.string() + ": too large", std::nullopt};
  }
  return out;
}

Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // Each missing folder is made 0700: the data folder holds secrets and user data.
  std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::filesystem::path so_far;
    for (auto& part : parent) {
      so_far /= part;
      if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) return io_error("create folder " + so_far.string(), errno);
    }
  }
  // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting for one.
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600)};
  if (f.fd < 0) return io_error("open " + path.string(), errno);
  if (auto r = check_regular(f.fd, path); !r) return fail(r.error());
  // A file that existed before keeps its mode through O_TRUNC: tighten it.
  if (::fchmod(f.fd, 0600) != 0) return io_error("chmod " + path.string(), errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error("write " + path.string(), errno);
    done += static_cast<size_t>(n);
  }
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return io_error("close " + path.string(), errno);
  return {};
}

Result<void> secure_random(unsigned char* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::getrandom(out + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return io_error("random source", errno);
    done += static_cast<size_t>(got);
  }
  return {};
}

}  // namespace zorvik::api::platform
