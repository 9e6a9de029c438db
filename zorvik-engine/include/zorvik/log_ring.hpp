#pragma once
// LogRing: the newest output lines of one project, in memory (5000 by default).
// Thread-safe; every call holds the ring's mutex for a short copy only.

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "zorvik/service_status.hpp"

namespace zorvik {

class LogRing {
 public:
  static constexpr size_t kCapacity = 5000;
  explicit LogRing(size_t capacity = kCapacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Appends a line; when full, the oldest line goes.
  void push(LogLine line);
  // Appends copies of `lines` in order, under one lock.
  void push_all(const std::vector<LogLine>& lines);
  // Copies of the newest min(n, size) lines, oldest first; n == 0 gives none.
  std::vector<LogLine> tail(size_t n) const;
  void clear();
  size_t size() const;

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<LogLine> lines_;  // under mutex_
};

}  // namespace zorvik
