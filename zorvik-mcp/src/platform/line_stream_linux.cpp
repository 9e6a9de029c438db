/*
 * Linux side of the line reader and writer. next serves complete lines that are already buffered
 * before it reads more, and polls with a 250 ms limit so stop is seen between reads. write_all
 * loops over partial writes.
 */
#include "platform/line_stream.hpp"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace zorvik_mcp::platform {

ReadStatus LineReader::next(std::string& line, const std::atomic<bool>& stop) {
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      bool was_skipping = skipping_;
      skipping_ = false;
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (was_skipping) return ReadStatus::kTooLong;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return ReadStatus::kLine;
    }
    // A buffer past the limit that holds no line feed is dropped; skipping_ makes the rest of that
    // line, up to its line feed, come back as kTooLong.
    if (buffer_.size() > max_line_) {
      skipping_ = true;
      buffer_.clear();
    }
    // End of input is acted on only after the buffered lines are served; a dropped overlong tail
    // gives kEnd.
    if (ended_) {
      if (buffer_.empty() || skipping_) return ReadStatus::kEnd;
      line = std::move(buffer_);
      buffer_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return ReadStatus::kLine;
    }
    if (stop.load()) return ReadStatus::kStopped;
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, 250);
    if (rc < 0 && errno != EINTR) return ReadStatus::kFailed;
    if (rc <= 0) continue;
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return ReadStatus::kFailed;
    }
    if (n == 0) ended_ = true;
    else buffer_.append(chunk, static_cast<size_t>(n));
  }
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full non-blocking descriptor waits up to 250 ms for room, then the write is retried.
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 250);
        continue;
      }
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace zorvik_mcp::platform
