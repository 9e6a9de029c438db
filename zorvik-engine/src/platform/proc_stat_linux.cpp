#include "platform/proc_stat.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zorvik::platform {
namespace {

// "pid (name) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime
// stime cutime cstime priority nice threads itrealvalue starttime vsize rss ...": the name
// may hold blanks and parentheses, so it ends at the last ")".
bool parse_stat(std::string_view line, ProcStat& out) {
  auto open = line.find('(');
  auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  out.name = line.substr(open + 1, close - open - 1);
  const char* p = line.data() + close + 1;
  const char* end = line.data() + line.size();
  // Field 3 (state) is the first after the name; fields 4, 5, 14, 15, 22 and 24 are kept.
  uint64_t utime = 0;
  for (int field = 3; field <= 24; ++field) {
    while (p < end && *p == ' ') ++p;
    if (p >= end) return false;
    const char* start = p;
    while (p < end && *p != ' ' && *p != '\n') ++p;
    if (field == 3) {
      out.state = *start;
      continue;
    }
    char* parsed = nullptr;
    unsigned long long value = std::strtoull(start, &parsed, 10);
    switch (field) {
      case 4: out.ppid = static_cast<pid_t>(std::strtol(start, &parsed, 10)); break;
      case 5: out.pgrp = static_cast<pid_t>(std::strtol(start, &parsed, 10)); break;
      case 14: utime = value; break;
      case 15: out.ticks = utime + value; break;
      case 22: out.start = value; break;
      case 24: out.resident_pages = value; break;
      default: break;
    }
  }
  return true;
}

}  // namespace

bool read_proc_stat(int dir_fd, const char* pid, char* buf, size_t size, ProcStat& out) {
  char path[64];
  std::snprintf(path, sizeof path, "%s/stat", pid);
  int fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = ::read(fd, buf, size);
  ::close(fd);
  return n > 0 && parse_stat(std::string_view(buf, static_cast<size_t>(n)), out);
}

}  // namespace zorvik::platform
