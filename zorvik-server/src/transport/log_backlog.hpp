#pragma once
// The output lines an event stream session has taken from the engine but not yet sent,
// oldest first. Taking lines off the engine's channel ahead of the sends, the session follows
// a burst faster than it can send it. It always keeps the newest `keep_lines` lines, and
// beyond those only as many as fit in `max_bytes`: a line pushed past the bound pushes the
// oldest out. The session takes no more than room() allows, so lines it cannot hold wait in
// the engine's channel, where a client that reads too slowly loses the oldest; either way
// dropped() counts the lines lost. One session, one strand.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "zorvik/service_status.hpp"

namespace zorvik::api::transport {

class LogBacklog {
 public:
  LogBacklog(size_t keep_lines, size_t max_bytes) : keep_lines_(keep_lines), max_bytes_(max_bytes) {}

  // What a line counts against the bound: its record and its texts.
  static size_t cost(const LogEvent& e) { return sizeof(LogEvent) + e.project_id.size() + e.line.text.size(); }

  void push(LogEvent e) {
    bytes_ += cost(e);
    lines_.push_back(std::move(e));
    while (bytes_ > max_bytes_ && lines_.size() > keep_lines_) {
      bytes_ -= cost(lines_.front());
      lines_.pop_front();
      ++dropped_;
    }
  }

  // Moves the oldest lines to `out`: at least one when there is one, then more while they
  // stay within `max_lines` and `max_bytes`.
  void take(std::vector<LogEvent>& out, size_t max_lines, size_t max_bytes) {
    size_t taken_bytes = 0;
    for (size_t n = 0; !lines_.empty() && n < max_lines; ++n) {
      const size_t c = cost(lines_.front());
      if (n > 0 && taken_bytes + c > max_bytes) break;
      taken_bytes += c;
      bytes_ -= c;
      out.push_back(std::move(lines_.front()));
      lines_.pop_front();
    }
  }

  // The oldest line; the backlog must not be empty.
  const LogEvent& front() const { return lines_.front(); }
  void pop_front() {
    bytes_ -= cost(lines_.front());
    lines_.pop_front();
  }

  // What may still be pushed without passing the byte bound.
  size_t room() const { return bytes_ >= max_bytes_ ? 0 : max_bytes_ - bytes_; }
  // Counts lines lost before they reached the backlog.
  void note_lost(uint64_t lines) { dropped_ += lines; }

  bool empty() const { return lines_.empty(); }
  size_t size() const { return lines_.size(); }
  size_t bytes() const { return bytes_; }
  uint64_t dropped() const { return dropped_; }

 private:
  size_t keep_lines_;
  size_t max_bytes_;
  size_t bytes_ = 0;
  uint64_t dropped_ = 0;
  std::deque<LogEvent> lines_;
};

}  // namespace zorvik::api::transport
