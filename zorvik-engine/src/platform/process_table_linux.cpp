// The process table from /proc: stat for parent, name and CPU ticks, statm for residency.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "zorvik/process_table.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {

void ProcessTable::refresh() {
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = last_refresh_ == std::chrono::steady_clock::time_point{}
                             ? 0.0
                             : std::chrono::duration<double>(now - last_refresh_).count();
  static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  static const long page_size = ::sysconf(_SC_PAGESIZE);

  std::unordered_map<pid_t, ProcessEntry> next;
  std::unordered_map<pid_t, uint64_t> next_ticks;
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (dirent* d = ::readdir(proc)) {
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    const std::string dir = std::string("/proc/") + d->d_name;
    std::ifstream stat_file(dir + "/stat");
    std::string line;
    if (!std::getline(stat_file, line)) continue;  // ended meanwhile
    auto open = line.find('(');
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    ProcessEntry e;
    e.pid = static_cast<pid_t>(std::atol(d->d_name));
    e.name = utf8_lossy(line.substr(open + 1, close - open - 1));
    // Fields after the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt
    // cmajflt utime stime ...
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0;
    uint64_t skip = 0, utime = 0, stime = 0;
    rest >> state >> ppid;
    for (int i = 0; i < 9; ++i) rest >> skip;
    rest >> utime >> stime;
    e.ppid = static_cast<pid_t>(ppid);
    uint64_t ticks = utime + stime;
    std::ifstream statm(dir + "/statm");
    uint64_t size = 0, resident = 0;
    if (statm >> size >> resident) e.mem_bytes = resident * static_cast<uint64_t>(page_size);
    auto prev = cpu_ticks_.find(e.pid);
    if (prev != cpu_ticks_.end() && elapsed > 0 && ticks >= prev->second)
      e.cpu_percent = static_cast<float>((ticks - prev->second) / static_cast<double>(ticks_per_second) / elapsed * 100.0);
    next_ticks[e.pid] = ticks;
    next.emplace(e.pid, std::move(e));
  }
  ::closedir(proc);
  processes_ = std::move(next);
  cpu_ticks_ = std::move(next_ticks);
  last_refresh_ = now;
}

}  // namespace zorvik
