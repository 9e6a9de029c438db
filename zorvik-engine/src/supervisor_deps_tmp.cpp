// TEMPORARY stand-ins, replaced at merge.
#include <cstdlib>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zorvik/engine.hpp"
#include "zorvik/supervisor_deps.hpp"
#include "zorvik/url_detect.hpp"

namespace zorvik {
namespace asio = boost::asio;
// Reads a child process's output pipe line by line and turns each line into a log entry:
// write_log_line stamps it with the current time and the next value of the service's shared
// status_seq counter (fetch_add returns the old value, so the first line gets 1), keeps it in the
// handle's log and broadcasts it as a LogEvent. pump_output also passes every line to detect_url.
// The remaining functions classify a failure from the logged lines and shorten detail text.
void write_log_line(ServiceHandle& h, Broadcast<LogEvent>& logs, LogStream stream, std::string text) {
  LogLine l{now_ms(), h.links().status_seq->fetch_add(1) + 1, stream, std::move(text)};
  h.logs.push(l);
  logs.send(LogEvent{h.id(), l});
}
asio::awaitable<void> pump_output(std::shared_ptr<ServiceHandle> h, asio::posix::stream_descriptor pipe, LogStream stream,
                                  uint32_t pid) {
  asio::streambuf buf;
  for (;;) {
    auto [ec, n] = co_await asio::async_read_until(pipe, buf, '\n', asio::as_tuple(asio::use_awaitable));
    // n counts the bytes up to and including the newline; the pump ends only when a read fails and
    // delivers no bytes.
    if (n == 0 && ec) co_return;
    std::string line(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n);
    buf.consume(n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    write_log_line(*h, *h->links().log_events, stream, line);
    detect_url(*h, pid, line);
  }
}
std::optional<FailReason> classify_failure(const std::vector<LogLine>& lines) {
  // Scans from the newest line backwards; the only kind it reports is command_not_found, and no
  // match gives nullopt.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->text.find("command not found") != std::string::npos) return FailReason{FailReason::Kind::command_not_found};
  return std::nullopt;
}
// Keeps the first 160 bytes; shorter text is returned whole.
std::string truncate_detail(const std::string& text) { return text.substr(0, 160); }
// Returns no entries whatever the project or count.
std::vector<nlohmann::ordered_json> Engine::recent_audit_json(const std::string&, size_t) const { return {}; }
void Engine::record_event(const std::string&, Actor, const std::string&, std::optional<std::string>) {}
}  // namespace zorvik
