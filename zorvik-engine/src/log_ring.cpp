#include "zorvik/log_ring.hpp"

#include <algorithm>

namespace zorvik {

LogLine& LogRing::next_slot() {
  if (slots_.size() < capacity_) {
    if (slots_.size() == slots_.capacity()) slots_.reserve(std::min(capacity_, std::max<size_t>(16, 2 * slots_.size())));
    return slots_.emplace_back();
  }
  LogLine& slot = slots_[oldest_];
  oldest_ = (oldest_ + 1) % capacity_;
  return slot;
}

void LogRing::push(LogLine line) {
  std::lock_guard lock(mutex_);
  next_slot() = std::move(line);
}

void LogRing::push_all(const std::vector<LogLine>& lines) {
  std::lock_guard lock(mutex_);
  // Only the newest capacity_ lines of the batch can stay.
  size_t skip = lines.size() > capacity_ ? lines.size() - capacity_ : 0;
  for (size_t i = skip; i < lines.size(); ++i) {
    const LogLine& line = lines[i];
    LogLine& slot = next_slot();
    slot.ts_ms = line.ts_ms;
    slot.seq = line.seq;
    slot.stream = line.stream;
    // The old text's memory is reused unless it is far larger than needed (a ring that once
    // held long lines does not keep their memory for short ones).
    if (slot.text.capacity() <= std::max<size_t>(2 * line.text.size(), 256))
      slot.text.assign(line.text);
    else
      slot.text = std::string(line.text);
  }
}

std::vector<LogLine> LogRing::tail(size_t n) const {
  std::lock_guard lock(mutex_);
  n = std::min(n, slots_.size());
  std::vector<LogLine> out;
  out.reserve(n);
  // Oldest first: the ring's order starts at oldest_ (0 until it is full).
  const size_t size = slots_.size();
  for (size_t i = size - n; i < size; ++i) out.push_back(slots_[(oldest_ + i) % size]);
  return out;
}

void LogRing::clear() {
  std::lock_guard lock(mutex_);
  slots_ = {};
  oldest_ = 0;
}

size_t LogRing::size() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

}  // namespace zorvik
