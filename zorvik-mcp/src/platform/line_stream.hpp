#pragma once
// Newline-delimited reading and writing on file descriptors (standard input and output).
// LineReader has one owner, the reading thread; write_all may be called from any thread but
// callers serialise whole lines themselves. Failures are values.

#include <atomic>
#include <cstddef>
#include <string>

namespace zorvik_mcp::platform {

enum class ReadStatus {
  kLine,      // a line without its line feed (and without a final carriage return)
  kTooLong,   // a line longer than the limit was skipped up to its line feed
  kEnd,       // end of input; a last line without line feed is given first as kLine
  kFailed,    // reading failed
  kStopped,   // `stop` became true
};

class LineReader {
 public:
  LineReader(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {}

  // Blocks until a line, the end or a failure; checks `stop` at least every 250 ms.
  ReadStatus next(std::string& line, const std::atomic<bool>& stop);

 private:
  int fd_;
  std::size_t max_line_;
  std::string buffer_;
  bool skipping_ = false;  // inside a line that was too long
  bool ended_ = false;
};

// Writes all of `data`; false when the descriptor fails (for example a closed pipe).
bool write_all(int fd, const std::string& data);

}  // namespace zorvik_mcp::platform
