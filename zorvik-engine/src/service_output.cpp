// The output path of a service: pipe reader, line recording and the project's log file.
#include "zorvik/service_output.hpp"

#include <array>
#include <cstring>

#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/redirect_error.hpp>

#include "log_rotation.hpp"
#include "platform/append_file.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/log_record.hpp"
#include "zorvik/url_detect.hpp"
#include "zorvik/text.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace {

constexpr size_t kReadBuffer = 8192;
constexpr size_t kLineStart = 512;

// Appends one record to the log file and rotates it once it passes the limit. The caller
// holds write_lock and file_lock. A failure leaves the rest to the next line.
void append_record(LogFile& file, const std::string& record) {
  if (file.removed) return;
  if (file.fd < 0) {
    auto fd = platform::open_append(file.path);
    if (!fd) return;
    file.fd = *fd;
  }
  if (!platform::write_all(file.fd, record)) return;
  auto size = platform::file_size(file.fd);
  if (!size || *size <= kLogFileLimit) return;
  // The next line reopens the file, which by then is the shortened one.
  platform::close_file(file.fd);
  file.fd = -1;
  (void)keep_newer_half(file.path);
}

// The text of one gathered line: cut, decoded, trimmed, marked, stripped.
std::string clean_line(std::string& raw) {
  const bool cut = raw.size() > kMaxLineBytes;
  if (cut) raw.resize(kMaxLineBytes);
  std::string text = utf8_lossy(raw);
  text.resize(trim_space_end(text).size());
  if (cut) text += kTruncatedMarker;
  return strip_ansi(text);
}

}  // namespace

void write_log_line(ServiceHandle& handle, Broadcast<LogEvent>& log_events, LogStream stream, std::string text) {
  std::string project_id = handle.id();
  LogLine line{now_ms(), handle.links().status_seq->fetch_add(1) + 1, stream, std::move(text)};
  handle.logs.push(line);
  if (handle.log_file) {
    LogFile& file = *handle.log_file;
    std::string record = format_log_record(line.ts_ms, line.stream, line.text);
    record += '\n';
    std::lock_guard write(file.write_lock);
    std::lock_guard open(file.file_lock);
    append_record(file, record);
  }
  log_events.send(LogEvent{std::move(project_id), std::move(line)});
}

boost::asio::awaitable<void> pump_output(std::shared_ptr<ServiceHandle> handle,
                                         boost::asio::posix::stream_descriptor pipe, LogStream stream,
                                         uint32_t pid, std::shared_ptr<Broadcast<LogEvent>> log_events) {
  std::array<char, kReadBuffer> buf;
  std::string line;
  line.reserve(kLineStart);
  auto emit = [&] {
    std::string text = clean_line(line);
    line.clear();
    write_log_line(*handle, *log_events, stream, text);
    detect_url(*handle, pid, text);
  };
  for (;;) {
    boost::system::error_code ec;
    size_t n = co_await pipe.async_read_some(boost::asio::buffer(buf),
                                             boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec == boost::asio::error::interrupted) {
      line.clear();  // the bytes of a line whose read was interrupted are not trusted
      continue;
    }
    if (ec) {
      if (ec == boost::asio::error::eof && !line.empty()) emit();
      co_return;
    }
    std::string_view chunk(buf.data(), n);
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      size_t take = nl == std::string_view::npos ? chunk.size() : nl + 1;
      // Gather one byte past the limit, enough to know the line is cut; drop the rest.
      if (line.size() <= kMaxLineBytes) line.append(chunk.substr(0, std::min(take, kMaxLineBytes + 1 - line.size())));
      chunk.remove_prefix(take);
      if (nl != std::string_view::npos) emit();
    }
  }
}

LogFile::~LogFile() { platform::close_file(fd); }

void ServiceHandle::remove_log_file() {
  if (!log_file) return;
  std::lock_guard write(log_file->write_lock);
  {
    std::lock_guard open(log_file->file_lock);
    platform::close_file(log_file->fd);
    log_file->fd = -1;
    log_file->removed = true;
  }
  std::error_code ec;
  std::filesystem::remove(log_file->path, ec);  // a missing file is fine
}

}  // namespace zorvik
