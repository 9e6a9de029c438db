#pragma once
// What a service writes to its standard output and standard error, from pipe to record.
//
// pump_output reads one pipe, cuts it into lines, bounds and cleans each line and hands
// the complete lines of each read to write_log_lines, which numbers the line from the engine-wide counter, appends it
// to the project's log file (rotated past kLogFileLimit), keeps it in the handle's ring and
// sends it on the engine's output channel. The text helpers of supervision live here too.
//
// Threads: write_log_line and the helpers may be called from any thread; two readers of
// one service call write_log_line concurrently, so lines may reach the ring, the file and
// the channel in an order other than their seq order. write_log_line blocks for its file
// work under the LogFile locks (write_lock, then file_lock), never across an await.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "zorvik/broadcast.hpp"
#include "zorvik/service_handle.hpp"
#include "zorvik/service_status.hpp"

namespace zorvik {

// A line longer than this many bytes (its "\n" included) is cut to this many bytes and
// marked with kTruncatedMarker.
inline constexpr size_t kMaxLineBytes = 65536;
inline constexpr std::string_view kTruncatedMarker = " \u2026(truncated)";
// A log file larger than this after a write keeps the newer half of its lines.
inline constexpr uint64_t kLogFileLimit = 1024 * 1024;

// Records one line of the handle's service: log file, ring, then a LogEvent on `log_events`
// (dropped when nobody listens). Never fails towards its caller: a log file that cannot be
// opened or written is tried again with the next line; the ring and the channel still get
// the line.
void write_log_line(ServiceHandle& handle, Broadcast<LogEvent>& log_events, LogStream stream, std::string text);

// write_log_line for the lines of one read, in order: consecutive numbers, one time stamp,
// one write of all their records (the file's size is checked against the limit after the
// batch), one send of all their events.
void write_log_lines(ServiceHandle& handle, Broadcast<LogEvent>& log_events, LogStream stream,
                     std::vector<std::string> texts);

// Reads `pipe` until its end and records every line (as above), then calls detect_url with
// `pid` and the line. Ends at end of stream or on a read error (also when the pipe is closed
// or the task cancelled); ending changes no status. A partial last line is recorded. Lines
// are cut at kMaxLineBytes; the rest of an over-long line is read and dropped, so memory
// stays bounded whatever the child writes.
boost::asio::awaitable<void> pump_output(std::shared_ptr<ServiceHandle> handle,
                                         boost::asio::posix::stream_descriptor pipe, LogStream stream,
                                         uint32_t pid, std::shared_ptr<Broadcast<LogEvent>> log_events);

// `text` without terminal escape sequences (colour and cursor sequences, window-title
// commands, two-character escapes) and without trailing white space.
std::string strip_ansi(std::string_view text);

// The failure reason that the newest line naming a known failure gives (port in use,
// missing module, command not found, missing path, permission denied); nothing when no
// line names one. `lines` are oldest first.
std::optional<FailReason> classify_failure(const std::vector<LogLine>& lines);

}  // namespace zorvik
