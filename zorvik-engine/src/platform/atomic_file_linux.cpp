#include "zorvik/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/os_error.hpp"

namespace zorvik {
namespace fs = std::filesystem;
namespace {

std::mutex fault_mutex;
std::function<bool(WriteStep)> fault_hook;

bool injected(WriteStep step) {
  std::lock_guard lock(fault_mutex);
  if (fault_hook && fault_hook(step)) {
    errno = EIO;
    return true;
  }
  return false;
}

// Writers of one target take turns: the temporary sibling has a fixed name, so two
// overlapping writes would otherwise truncate and rename each other's file. Striped by
// path, so the table stays small whatever is written.
constexpr size_t kWriterStripes = 16;
std::mutex writer_stripes[kWriterStripes];

std::mutex& writer_lock(const fs::path& target) {
  return writer_stripes[std::hash<std::string>{}(target.lexically_normal().string()) % kWriterStripes];
}

int fsync_retry(int fd) {
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// Puts `tmp` in the place of an existing `target` by exchanging the two names, then deletes
// the old file, now named `tmp`. Readers of `target` see the old file or the new one, as with
// a rename. A rename over an existing file makes ext4 allocate the new file's blocks and start
// writing them out at once (its guard for files replaced without a flush), which costs a log
// rotation several times its own work. False, with nothing changed, when `target` does not
// exist or the file system cannot exchange names.
bool replace_by_exchange(const fs::path& tmp, const fs::path& target) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) return false;
  ::unlink(tmp.c_str());  // on failure the old text stays there until the next write truncates it
  return true;
}

}  // namespace

void set_write_fault_for_testing(std::function<bool(WriteStep)> fault) {
  std::lock_guard lock(fault_mutex);
  fault_hook = std::move(fault);
}

fs::path temp_sibling(const fs::path& target) {
  fs::path tmp = target;
  tmp += ".tmp";
  return tmp;
}

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes, const WriteOptions& options) {
  const fs::path parent = target.parent_path();
  if (options.create_parents && !parent.empty()) {
    std::error_code ec;
    if (!fs::exists(parent, ec)) {
      fs::create_directories(parent, ec);
      if (!ec) ::chmod(parent.c_str(), 0700);
    }
  }
  const fs::path tmp = temp_sibling(target);
  std::lock_guard turn(writer_lock(target));
  if (injected(WriteStep::open)) return platform::os_error("create " + tmp.string());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode);
  if (fd < 0) return platform::os_error("create " + tmp.string());

  auto fail_and_clean = [&](const std::string& what) {
    Error e = platform::os_error(what);
    ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  };

  if (injected(WriteStep::write)) return fail_and_clean("write " + tmp.string());
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_and_clean("write " + tmp.string());
    }
    done += static_cast<size_t>(n);
  }
  if (options.durable && (injected(WriteStep::sync) || fsync_retry(fd) != 0))
    return fail_and_clean("sync " + tmp.string());
  if (injected(WriteStep::rename)) return fail_and_clean("rename " + tmp.string());
  const bool exchanged = !options.durable && replace_by_exchange(tmp, target);
  if (!exchanged && ::rename(tmp.c_str(), target.c_str()) != 0) return fail_and_clean("rename " + tmp.string());
  ::close(fd);
  if (!options.durable) return {};

  // Make the rename itself durable.
  const fs::path dir = parent.empty() ? fs::path(".") : parent;
  if (injected(WriteStep::sync_dir)) return platform::os_error("sync " + dir.string());
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return platform::os_error("open " + dir.string());
  int rc = fsync_retry(dfd);
  Error e;
  if (rc != 0) e = platform::os_error("sync " + dir.string());
  ::close(dfd);
  if (rc != 0) return e;
  return {};
}

}  // namespace zorvik
