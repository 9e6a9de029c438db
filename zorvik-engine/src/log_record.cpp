/*
 * Formats one log record as a local-time stamp of whole seconds, an [OUT] or [ERR] tag and the
 * text, and parses such a line back. Parsing inverts formatting, except that the milliseconds of
 * the timestamp are lost.
 */
#include "zorvik/log_record.hpp"

#include <ctime>

namespace zorvik {

std::string format_log_record(uint64_t ts_ms, LogStream stream, std::string_view text) {
  std::time_t secs = static_cast<std::time_t>(ts_ms / 1000);
  std::tm tm{};
  char stamp[32] = "1970-01-01 00:00:00";
  // If local time cannot be computed, UTC is used; if both fail, the epoch stamp set above is
  // kept.
  if (localtime_r(&secs, &tm) || gmtime_r(&secs, &tm)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out;
  out.reserve(27 + text.size());
  out += stamp;
  out += stream == LogStream::out ? " [OUT] " : " [ERR] ";
  out += text;
  return out;
}

std::optional<ParsedLogRecord> parse_log_record(std::string_view line) {
  // The stamp holds one space itself, so the tag lies between the second and third spaces.
  size_t b1 = line.find(' ');
  if (b1 == std::string_view::npos) return std::nullopt;
  size_t b2 = line.find(' ', b1 + 1);
  if (b2 == std::string_view::npos) return std::nullopt;
  size_t b3 = line.find(' ', b2 + 1);
  if (b3 == std::string_view::npos) return std::nullopt;
  std::string_view tag = line.substr(b2 + 1, b3 - b2 - 1);
  ParsedLogRecord rec;
  if (tag == "[OUT]") rec.stream = LogStream::out;
  else if (tag == "[ERR]") rec.stream = LogStream::err;
  else return std::nullopt;

  std::string stamp(line.substr(0, b2));
  std::tm tm{};
  const char* end = strptime(stamp.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  // Any trailing characters in the stamp make the line invalid.
  if (!end || *end != '\0') return std::nullopt;
  tm.tm_isdst = -1;  // let the zone decide; a gap or repeated hour takes mktime's choice
  std::time_t t = std::mktime(&tm);
  // Times before the epoch are rejected because the timestamp is unsigned.
  if (t == static_cast<std::time_t>(-1) || t < 0) return std::nullopt;
  rec.ts_ms = static_cast<uint64_t>(t) * 1000;
  // The text may be empty when the line ends right after the tag's space.
  rec.text = std::string(line.substr(b3 + 1));
  return rec;
}

}  // namespace zorvik
