// The process table from /proc: one read of a process's stat for its parent, name, CPU ticks
// and resident pages, parsed in place. The whole machine is listed every monitor tick, but a
// process not followed is read only once: its /proc entry's inode number tells it from a
// later process with the same pid (the entry of an ended process is dropped, and a new one
// gets a new number; a number the kernel gives again for the same process only costs a read).
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/proc_stat.hpp"
#include "zorvik/process_table.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {

void ProcessTable::refresh(const std::unordered_set<pid_t>* follow) {
  const auto now = std::chrono::steady_clock::now();
  static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  static const long page_size = ::sysconf(_SC_PAGESIZE);

  std::unordered_map<pid_t, ProcessEntry> next;
  std::unordered_map<pid_t, Reading> next_readings;
  next.reserve(processes_.size());
  next_readings.reserve(readings_.size());
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  const int proc_fd = ::dirfd(proc);
  char buf[4096];
  while (dirent* d = ::readdir(proc)) {
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    const auto pid = static_cast<pid_t>(std::atol(d->d_name));
    const uint64_t entry_id = d->d_ino;
    auto known = processes_.find(pid);
    auto last = readings_.find(pid);
    if (follow && !follow->contains(pid) && entry_id != 0 && known != processes_.end() &&
        last != readings_.end() && last->second.entry_id == entry_id) {
      next.emplace(pid, std::move(known->second));
      next_readings.emplace(pid, last->second);
      continue;
    }
    platform::ProcStat f;
    if (!platform::read_proc_stat(proc_fd, d->d_name, buf, sizeof buf, f)) continue;  // ended meanwhile
    ProcessEntry e;
    e.pid = pid;
    e.ppid = f.ppid;
    e.name = utf8_lossy(f.name);
    e.mem_bytes = f.resident_pages * static_cast<uint64_t>(page_size);
    if (last != readings_.end() && last->second.start == f.start && f.ticks >= last->second.ticks) {
      const double elapsed = std::chrono::duration<double>(now - last->second.at).count();
      if (elapsed > 0)
        e.cpu_percent = static_cast<float>((f.ticks - last->second.ticks) / static_cast<double>(ticks_per_second) /
                                           elapsed * 100.0);
    }
    next_readings.emplace(pid, Reading{entry_id, f.ticks, f.start, now});
    next.emplace(pid, std::move(e));
  }
  ::closedir(proc);
  // A process kept from an earlier reading may name a parent that has ended since, and whose
  // pid a newer process has taken: a child never started before its parent.
  children_.clear();
  for (const auto& [pid, p] : next) {
    if (p.ppid <= 0) continue;
    auto parent = next_readings.find(p.ppid);
    if (parent != next_readings.end() && parent->second.start > next_readings.at(pid).start) continue;
    children_[p.ppid].push_back(pid);
  }
  processes_ = std::move(next);
  readings_ = std::move(next_readings);
}

}  // namespace zorvik
