// The output path of a service: pipe reader, line recording and the project's log file.
#include "zorvik/service_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/redirect_error.hpp>

#include "log_rotation.hpp"
#include "platform/append_file.hpp"
#include "platform/pipe_gate.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/log_record.hpp"
#include "zorvik/url_detect.hpp"
#include "zorvik/text.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace {

// A read takes up to this much of what is waiting in the pipe.
constexpr size_t kReadBuffer = 64 * 1024;
// The pipe holds this much before the child's writes wait (the system's default is 64 KiB).
constexpr int kPipeSize = 256 * 1024;
// Read without waiting this much, a reader lets the other tasks run.
constexpr size_t kYieldBytes = 1024 * 1024;
constexpr size_t kLineStart = 512;

// Appends the records of one batch to the log file and rotates it once it passes the limit.
// The size is kept in memory from the open on, so a batch costs one write. The caller holds
// write_lock and file_lock. A failed write keeps the file open, tries no rotation and reads
// the size again (part of the batch may have been written).
void append_records(LogFile& file, std::string_view records) {
  if (file.removed) return;
  if (file.fd < 0) {
    auto fd = platform::open_append(file.path);
    if (!fd) return;
    auto size = platform::file_size(*fd);
    if (!size) {
      platform::close_file(*fd);
      return;
    }
    file.fd = *fd;
    file.size = *size;
  }
  if (!platform::write_all(file.fd, records)) {
    if (auto size = platform::file_size(file.fd)) file.size = *size;
    return;
  }
  file.size += records.size();
  if (file.size <= kLogFileLimit) return;
  // The next batch reopens the file, which by then is the shortened one.
  platform::close_file(file.fd);
  file.fd = -1;
  // A project log is not worth a flush to disk per MiB of output.
  (void)keep_newer_half(file.path, false);
}

// Whether the bytes are ASCII without an escape: then decoding and stripping change nothing.
// Looks at eight bytes at a time: this runs over every line of a flood.
bool plain_ascii(std::string_view raw) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  constexpr uint64_t kEscapes = 0x1bULL * kOnes;
  size_t i = 0;
  for (; i + 8 <= raw.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, raw.data() + i, 8);
    const uint64_t esc = word ^ kEscapes;  // an escape byte becomes zero
    // A high bit in the word, or one the zero-byte test sets (exact once the word has none).
    if ((word | ((esc - kOnes) & ~esc)) & kHigh) return false;
  }
  for (; i < raw.size(); ++i)
    if (static_cast<unsigned char>(raw[i]) >= 0x80 || raw[i] == '\x1b') return false;
  return true;
}

// The text of one gathered line: cut, decoded, trimmed, marked, stripped.
std::string clean_line(std::string_view raw) {
  const bool cut = raw.size() > kMaxLineBytes;
  if (!cut && plain_ascii(raw)) return std::string(trim_space_end(raw));
  if (cut) raw = raw.substr(0, kMaxLineBytes);
  std::string text = utf8_lossy(raw);
  text.resize(trim_space_end(text).size());
  if (cut) text += kTruncatedMarker;
  return strip_ansi(text);
}

// Reads a service's pipe in the reader task. The pipe is waited for only when it is empty, so
// a flood is read without a round through the scheduler per read; after kYieldBytes read that
// way, the task lets others run once. The waits go through a pipe gate (platform/pipe_gate.hpp)
// when one can be had, so the child's writes wake nobody while the reader is busy; without
// one, the pipe itself is waited on.
class PipeReader {
 public:
  explicit PipeReader(boost::asio::posix::stream_descriptor pipe) : pipe_(std::move(pipe)) {
    // Fewer, larger reads under a flood; a failure keeps the default size.
    (void)::fcntl(pipe_.native_handle(), F_SETPIPE_SZ, kPipeSize);
    boost::system::error_code ec;
    pipe_.non_blocking(true, ec);
    blocking_ = !pipe_.non_blocking();
    wait_first_ = blocking_;
    auto gate = platform::open_pipe_gate(pipe_.native_handle());
    if (!gate) return;
    boost::asio::posix::stream_descriptor gate_desc(pipe_.get_executor());
    gate_desc.assign(*gate, ec);
    if (ec) {
      ::close(*gate);
      return;
    }
    // The pipe leaves the runtime's set; the gate stands in for it there.
    fd_ = pipe_.release();
    gate_.emplace(std::move(gate_desc));
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() {
    gate_.reset();  // out of the runtime's set before the pipe it watches is closed
    if (fd_ >= 0) ::close(fd_);
  }

  // Reads what the pipe holds into `buf` (kReadBuffer bytes). `ec` is set as async_read_some
  // sets it.
  boost::asio::awaitable<size_t> read(char* buf, boost::system::error_code& ec) {
    const int fd = fd_ >= 0 ? fd_ : pipe_.native_handle();
    for (;;) {
      if (wait_first_) {
        co_await wait(fd, ec);
        if (ec) co_return 0;
        since_yield_ = 0;
      } else if (since_yield_ >= kYieldBytes) {
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        since_yield_ = 0;
      }
      const ssize_t n = ::read(fd, buf, kReadBuffer);
      if (n > 0) {
        ec = {};
        since_yield_ += static_cast<size_t>(n);
        wait_first_ = blocking_;  // a blocking pipe is only read once it is ready
        co_return static_cast<size_t>(n);
      }
      if (n == 0) {
        ec = boost::asio::error::eof;
        co_return 0;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait_first_ = true;
        continue;
      }
      ec = boost::system::error_code(errno, boost::system::system_category());
      co_return 0;
    }
  }

 private:
  boost::asio::awaitable<void> wait(int fd, boost::system::error_code& ec) {
    if (gate_ && !platform::arm_pipe_gate(gate_->native_handle(), fd)) {
      // Without its gate the pipe goes back into the runtime's set.
      gate_.reset();
      pipe_.assign(std::exchange(fd_, -1), ec);
      if (ec) {
        ::close(fd);
        co_return;
      }
    }
    if (!gate_) {
      co_await pipe_.async_wait(boost::asio::posix::descriptor_base::wait_read,
                                boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      co_return;
    }
    co_await gate_->async_wait(boost::asio::posix::descriptor_base::wait_read,
                               boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    platform::take_pipe_gate(gate_->native_handle());
  }

  boost::asio::posix::stream_descriptor pipe_;
  std::optional<boost::asio::posix::stream_descriptor> gate_;
  int fd_ = -1;  // the pipe, once released from pipe_ to the gate
  bool wait_first_ = false;
  bool blocking_ = false;
  size_t since_yield_ = 0;
};

// Only a line with a scheme separator can name a URL.
bool may_hold_url(std::string_view text) { return text.find("://") != std::string_view::npos; }

}  // namespace

void write_log_lines(ServiceHandle& handle, Broadcast<LogEvent>& log_events, LogStream stream,
                     std::vector<std::string> texts) {
  if (texts.empty()) return;
  const uint64_t ts = now_ms();
  const uint64_t first_seq = handle.links().status_seq->fetch_add(texts.size()) + 1;
  // The file first: a reader of the file sees a line as soon as possible.
  if (handle.log_file) {
    // One stamp for the batch: its lines share their time.
    const std::string prefix = format_log_record(ts, stream, "");
    size_t total = 0;
    for (const auto& text : texts) total += prefix.size() + text.size() + 1;
    std::string records;
    records.reserve(total);
    for (const auto& text : texts) {
      records += prefix;
      records += text;
      records += '\n';
    }
    LogFile& file = *handle.log_file;
    std::lock_guard write(file.write_lock);
    std::lock_guard open(file.file_lock);
    append_records(file, records);
  }
  std::vector<LogLine> lines;
  lines.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) lines.push_back(LogLine{ts, first_seq + i, stream, std::move(texts[i])});
  handle.logs.push_all(lines);
  if (log_events.receiver_count() == 0) return;
  // The lines of a removed project go nowhere: its id may name a new project by now.
  handle.send_unless_removed([&](const std::string& project_id) {
    std::vector<LogEvent> events;
    events.reserve(lines.size());
    for (auto& line : lines) events.push_back(LogEvent{project_id, std::move(line)});
    log_events.send_all(std::move(events));
  });
}

void write_log_line(ServiceHandle& handle, Broadcast<LogEvent>& log_events, LogStream stream, std::string text) {
  std::vector<std::string> one;
  one.push_back(std::move(text));
  write_log_lines(handle, log_events, stream, std::move(one));
}

boost::asio::awaitable<void> pump_output(std::shared_ptr<ServiceHandle> handle,
                                         boost::asio::posix::stream_descriptor pipe, LogStream stream,
                                         uint32_t pid, std::shared_ptr<Broadcast<LogEvent>> log_events) {
  PipeReader reader(std::move(pipe));
  // Not cleared: only what a read puts there is looked at.
  auto buf = std::make_unique_for_overwrite<char[]>(kReadBuffer);
  std::string line;  // the unfinished line carried from one read to the next
  line.reserve(kLineStart);
  std::vector<std::string> batch;
  // Records the complete lines of one read together, then looks for URLs in the order read.
  auto flush = [&] {
    if (batch.empty()) return;
    std::vector<std::string> candidates;
    for (const auto& text : batch)
      if (may_hold_url(text)) candidates.push_back(text);
    write_log_lines(*handle, *log_events, stream, std::move(batch));
    batch.clear();
    for (const auto& text : candidates) detect_url(*handle, pid, text);
  };
  for (;;) {
    boost::system::error_code ec;
    size_t n = co_await reader.read(buf.get(), ec);
    if (ec == boost::asio::error::interrupted) {
      line.clear();  // the bytes of a line whose read was interrupted are not trusted
      continue;
    }
    if (ec) {
      if (ec == boost::asio::error::eof && !line.empty()) {
        batch.push_back(clean_line(line));
        flush();
      }
      co_return;
    }
    std::string_view chunk(buf.get(), n);
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        // Gather one byte past the limit, enough to know the line is cut; drop the rest.
        if (line.size() <= kMaxLineBytes) line.append(chunk.substr(0, kMaxLineBytes + 1 - line.size()));
        break;
      }
      std::string_view whole = chunk.substr(0, nl + 1);
      chunk.remove_prefix(nl + 1);
      if (line.empty()) {
        batch.push_back(clean_line(whole.substr(0, std::min(whole.size(), kMaxLineBytes + 1))));
        continue;
      }
      if (line.size() <= kMaxLineBytes) line.append(whole.substr(0, kMaxLineBytes + 1 - line.size()));
      batch.push_back(clean_line(line));
      line.clear();
    }
    flush();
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
    log_file->size = 0;
    log_file->removed = true;
  }
  std::error_code ec;
  std::filesystem::remove(log_file->path, ec);  // a missing file is fine
}

}  // namespace zorvik
