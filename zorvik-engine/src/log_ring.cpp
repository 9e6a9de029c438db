#include "zorvik/log_ring.hpp"

namespace zorvik {

void LogRing::push(LogLine line) {
  std::lock_guard lock(mutex_);
  if (lines_.size() >= capacity_) lines_.pop_front();
  lines_.push_back(std::move(line));
}

void LogRing::push_all(const std::vector<LogLine>& lines) {
  std::lock_guard lock(mutex_);
  // Only the newest capacity_ lines of the batch can stay.
  size_t skip = lines.size() > capacity_ ? lines.size() - capacity_ : 0;
  for (size_t i = skip; i < lines.size(); ++i) {
    if (lines_.size() >= capacity_) lines_.pop_front();
    lines_.push_back(lines[i]);
  }
}

std::vector<LogLine> LogRing::tail(size_t n) const {
  std::lock_guard lock(mutex_);
  n = std::min(n, lines_.size());
  return std::vector<LogLine>(lines_.end() - static_cast<std::ptrdiff_t>(n), lines_.end());
}

void LogRing::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

size_t LogRing::size() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

}  // namespace zorvik
