#pragma once
// ProcessTable: every process of the machine with its parent, name, resident memory and CPU
// usage since the previous refresh. Owned by the engine monitor, refreshed once per tick.
// Not thread-safe: the owner serialises refresh() and reads.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace zorvik {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t ppid = 0;
  std::string name;         // as the platform reports it (lossily decoded)
  uint64_t mem_bytes = 0;   // resident memory
  float cpu_percent = 0;    // of one core, since the previous refresh (0 when first seen)
};

class ProcessTable {
 public:
  // Reads the whole table again; processes that ended leave it.
  void refresh();
  const std::unordered_map<pid_t, ProcessEntry>& processes() const { return processes_; }

 private:
  std::unordered_map<pid_t, ProcessEntry> processes_;
  std::unordered_map<pid_t, uint64_t> cpu_ticks_;  // total CPU time at the last refresh
  std::chrono::steady_clock::time_point last_refresh_{};
};

}  // namespace zorvik
