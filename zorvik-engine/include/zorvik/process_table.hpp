#pragma once
// ProcessTable: every process of the machine with its parent, name, resident memory and CPU
// usage since it was last read. Owned by the engine monitor, refreshed once per tick.
// Not thread-safe: the owner serialises refresh() and reads.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zorvik {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t ppid = 0;
  std::string name;         // as the platform reports it (lossily decoded)
  uint64_t mem_bytes = 0;   // resident memory
  float cpu_percent = 0;    // of one core, since it was last read (0 when first seen)
};

class ProcessTable {
 public:
  // Lists the processes again; those that ended leave the table. Each process is read when it
  // is first seen (a pid used again by a new process counts as new) and, after that, on every
  // refresh while `follow` holds it; without `follow`, every process on every refresh. One
  // that is not followed keeps its last reading. A process's parent changes only when the
  // parent ends, so the trees of followed processes stay whole: their new members are new.
  void refresh(const std::unordered_set<pid_t>* follow = nullptr);
  const std::unordered_map<pid_t, ProcessEntry>& processes() const { return processes_; }
  // The children of each process with any, as of the last refresh.
  const std::unordered_map<pid_t, std::vector<pid_t>>& children() const { return children_; }

 private:
  struct Reading {
    uint64_t entry_id = 0;  // the platform's identity of the process under its pid; 0: none
    uint64_t ticks = 0;     // total CPU time
    uint64_t start = 0;     // when the process started, in the platform's unit
    std::chrono::steady_clock::time_point at{};
  };
  std::unordered_map<pid_t, ProcessEntry> processes_;
  std::unordered_map<pid_t, std::vector<pid_t>> children_;
  std::unordered_map<pid_t, Reading> readings_;
};

}  // namespace zorvik
