#pragma once
// One process's line of /proc/<pid>/stat, read and parsed in place (Linux only).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorvik::platform {

struct ProcStat {
  std::string_view name;        // as the kernel gives it; points into the buffer read into
  char state = 0;               // 'R', 'S', 'Z', ...
  pid_t ppid = 0;
  pid_t pgrp = 0;
  uint64_t ticks = 0;           // utime + stime, in clock ticks
  uint64_t start = 0;           // start time, in clock ticks after boot
  uint64_t resident_pages = 0;  // rss
};

// Reads "<pid>/stat" relative to `dir_fd` (an open /proc; AT_FDCWD with "/proc/<pid>" as
// `pid` works too) into `buf` and parses it. False when the process has ended meanwhile or
// the line is not one.
bool read_proc_stat(int dir_fd, const char* pid, char* buf, size_t size, ProcStat& out);

}  // namespace zorvik::platform
