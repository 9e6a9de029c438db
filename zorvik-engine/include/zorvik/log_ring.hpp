#pragma once
// LogRing: the newest output lines of one project, in memory (5000 by default).
// Thread-safe; every call holds the ring's mutex for a short copy only. Once full, a new
// line takes the place of the oldest, reusing its text's memory when it fits.

#include <cstddef>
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
  // The slot the next line goes to. Caller holds mutex_.
  LogLine& next_slot();

  const size_t capacity_;
  mutable std::mutex mutex_;
  // Under mutex_: the lines, oldest at `oldest_` once the ring is full (it grows up to
  // capacity_ first, so a ring that never fills holds only what it got).
  std::vector<LogLine> slots_;
  size_t oldest_ = 0;
};

}  // namespace zorvik
