#pragma once
// The record format of a project's log file, written and read in this one place:
//   "{local time %Y-%m-%d %H:%M:%S} [OUT|ERR] {text}"
// Local time is the system's zone (UTC when the zone cannot be determined).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorvik/service_status.hpp"

namespace zorvik {

// The record of one line, without the line end.
std::string format_log_record(uint64_t ts_ms, LogStream stream, std::string_view text);

struct ParsedLogRecord {
  uint64_t ts_ms = 0;
  LogStream stream = LogStream::out;
  std::string text;
};
// Reads one record (without its line end). Nothing for a line of another form: fewer than
// three blanks, a tag other than [OUT] or [ERR], or a time that does not read.
std::optional<ParsedLogRecord> parse_log_record(std::string_view line);

}  // namespace zorvik
