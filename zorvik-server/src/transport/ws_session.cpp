// The WebSocket event stream. One writer owns the sends; one reader owns the reads. Output
// lines, the busiest source by far, are taken off their engine channel as they come into the
// session's small backlog while it has room; what it has no room for waits in the channel,
// which all sessions share, and a client too slow for it loses its oldest lines there; each
// other source has a forwarder that takes what its engine channel holds (up to kMaxBatch
// messages), turns each into a text and hands the batch to the writer through a rendezvous
// channel (no buffer). The writer serves the waiting sources and the backlog in turn, so no
// busy source starves the others, and sends each batch as one WebSocket message per event,
// all of its frames in one socket write. Everything runs on the connection's strand.
#include "transport/ws_session.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/detail/sha1.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "transport/log_backlog.hpp"
#include "zorvik/api/stream_message.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/notify.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/service_output.hpp"

namespace zorvik::api::transport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

constexpr auto kPingPeriod = std::chrono::seconds(30);
// A client frame over 16 MiB or a client message over 64 MiB ends the session; the library
// limits messages, the connection frames (limit_frames). No client message is read anyway.
constexpr size_t kMaxClientFrame = 16 * 1024 * 1024;
constexpr size_t kMaxClientMessage = 64 * 1024 * 1024;
constexpr size_t kMaxBatch = 512;
// Output lines taken but not yet sent, per session, by LogBacklog::cost: the session takes
// no more off the channel than fits (one line at least).
constexpr size_t kLogBacklogBytes = 512 * 1024;
// Lines taken off the channel at a time.
constexpr size_t kLogTake = 512;
// One write of output lines: at most this many lines, and frames up to this size (one
// message at least, however large).
constexpr size_t kLogWriteLines = 2048;
constexpr size_t kLogWriteBytes = 256 * 1024;
// The largest message of one line: every byte of a cut line written as a six-byte escape,
// plus the marker, the project id (64 bytes at most) and the rest of the message.
constexpr size_t kLargestLineMessage = 6 * (kMaxLineBytes + kTruncatedMarker.size() + 64) + 256;
static_assert(kLogBacklogBytes + std::max(kLogWriteBytes, kLargestLineMessage) <= kSessionOutputBound);

// What a source hands to the writer: texts to send in order, a Ping, a wake-up for lines
// in the backlog, or the end.
struct Outgoing {
  enum class Kind { text, ping, lines, end } kind = Kind::end;
  std::vector<std::string> texts;
};

using Handoff = asio::experimental::channel<void(boost::system::error_code, Outgoing)>;

struct Session;

// The running sessions, for output_held().
std::mutex g_sessions_mutex;
std::set<const Session*> g_sessions;  // under g_sessions_mutex

struct Session {
  Session(ApiState s, std::shared_ptr<WsStream> w)
      : state(std::move(s)), ws(std::move(w)), handoff(ws->get_executor(), 0), room(ws->get_executor()) {
    std::lock_guard lock(g_sessions_mutex);
    g_sessions.insert(this);
  }
  ~Session() {
    std::lock_guard lock(g_sessions_mutex);
    g_sessions.erase(this);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Counts what the session holds of output now: the backlog and the write of lines under way.
  void count_held() {
    const size_t now = lines.bytes() + writing;
    held = now;
    if (now > most_held) most_held = now;  // the only writer is this session's strand
  }

  ApiState state;
  std::shared_ptr<WsStream> ws;
  Handoff handoff;
  LogBacklog lines{1, kLogBacklogBytes};
  Notify room;         // the writer took lines from a backlog that may have been full
  size_t writing = 0;  // bytes of the write of output lines under way
  std::atomic<size_t> held{0};
  std::atomic<size_t> most_held{0};
  std::vector<std::unique_ptr<asio::cancellation_signal>> stops;  // one per helper task
};

// Hands `out` to the writer; false once the writer has ended. Callers pass a named object:
// gcc 12 destroys temporaries inside a co_await expression twice.
asio::awaitable<bool> hand_over(Session& s, Outgoing& out) {
  auto [ec] = co_await s.handoff.async_send(boost::system::error_code{}, std::move(out), kTuple);
  co_return !ec;
}

asio::awaitable<void> hand_over_end(Session& s) {
  Outgoing end{Outgoing::Kind::end, {}};
  co_await hand_over(s, end);
}

// Forwards one engine channel: `format` turns a message into a text, or nothing to send
// nothing. A lag report sends nothing, unless `on_lag` gives a text. Everything the channel
// already holds goes to the writer as one batch.
template <class T>
asio::awaitable<void> forward(std::shared_ptr<Session> s, typename Broadcast<T>::Receiver rx,
                              std::function<std::optional<std::string>(const T&)> format,
                              std::function<std::optional<std::string>()> on_lag) {
  for (;;) {
    Outgoing out{Outgoing::Kind::text, {}};
    bool closed = false;
    // Adds one received item to the batch; false when nothing more is to be taken now.
    auto take = [&](Received<T>& got) {
      std::optional<std::string> text;
      if (got.kind == Received<T>::Kind::value) text = format(*got.value);
      else if (got.kind == Received<T>::Kind::lagged) text = on_lag ? on_lag() : std::nullopt;
      else {
        closed = got.kind == Received<T>::Kind::closed;
        return false;
      }
      if (text) out.texts.push_back(std::move(*text));
      return true;
    };
    auto first = co_await rx.recv();
    if (take(first)) {
      while (out.texts.size() < kMaxBatch) {
        auto next = rx.try_recv();
        if (!take(next)) break;
      }
    }
    if (!out.texts.empty()) {
      bool taken = co_await hand_over(*s, out);
      if (!taken) co_return;
    }
    if (closed) {
      co_await hand_over_end(*s);
      co_return;
    }
  }
}

// Takes output lines off their channel into the session's backlog as they come, as many as
// it has room for, and wakes the writer when it waits. When the next line does not fit, it
// waits for the writer to take lines; meanwhile the channel keeps what comes, and what the
// channel loses the backlog counts. Nothing is reported to the client.
asio::awaitable<void> forward_lines(std::shared_ptr<Session> s, Broadcast<LogEvent>::Receiver rx) {
  std::vector<LogEvent> got;
  for (;;) {
    if (!co_await rx.ready()) co_return;
    got.clear();
    size_t room = s->lines.room();
    bool any = !s->lines.empty();
    bool refused = false;
    auto taken = rx.try_recv_some(got, kLogTake, [&](const LogEvent& e) {
      const size_t c = LogBacklog::cost(e);
      if (c > room && any) {
        refused = true;
        return false;
      }
      room = c > room ? 0 : room - c;
      any = true;
      return true;
    });
    s->lines.note_lost(taken.lagged);
    for (auto& e : got) s->lines.push(std::move(e));
    s->count_held();
    if (taken.closed) {
      co_await hand_over_end(*s);
      co_return;
    }
    if (!got.empty()) s->handoff.try_send(boost::system::error_code{}, Outgoing{Outgoing::Kind::lines, {}});
    if (refused && !co_await s->room.wait()) co_return;
  }
}

asio::awaitable<void> keep_alive(std::shared_ptr<Session> s) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // The next tick is one period after the last one was taken: late ticks are not made up.
    timer.expires_after(kPingPeriod);
    auto [ec] = co_await timer.async_wait(kTuple);
    if (ec) co_return;
    Outgoing ping{Outgoing::Kind::ping, {}};
    bool taken = co_await hand_over(*s, ping);
    if (!taken) co_return;
  }
}

// Reads and drops what the client sends; the library answers Pings. Any end of the
// client's stream ends the session.
asio::awaitable<void> read_client(std::shared_ptr<Session> s) {
  std::array<char, 4096> sink;
  for (;;) {
    auto [ec, n] = co_await s->ws->async_read_some(asio::buffer(sink), kTuple);
    if (ec) break;
  }
  co_await hand_over_end(*s);
}

// The next message for the writer; `end` once the hand-off is closed.
asio::awaitable<Outgoing> receive(Session& s) {
  auto got = co_await s.handoff.async_receive(kTuple);
  if (std::get<0>(got)) co_return Outgoing{};
  co_return std::move(std::get<1>(got));
}

// A message waiting in the hand-off, without waiting for one.
std::optional<Outgoing> try_receive(Session& s) {
  std::optional<Outgoing> out;
  s.handoff.try_receive([&](boost::system::error_code ec, Outgoing got) { out = ec ? Outgoing{} : std::move(got); });
  return out;
}

// The head of an unmasked server frame with the final bit set (RFC 6455, 5.2).
void append_frame_head(std::string& out, unsigned char opcode, size_t length) {
  out += static_cast<char>(0x80 | opcode);
  if (length < 126) {
    out += static_cast<char>(length);
  } else if (length <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((uint64_t{length} >> shift) & 0xFF);
  }
}

constexpr unsigned char kText = 0x1, kPing = 0x9;

void append_text_frame(std::string& out, std::string_view text) {
  append_frame_head(out, kText, text.size());
  out += text;
}

// Writes whole frames; false when the connection failed.
asio::awaitable<bool> send_frames(Session& s, std::string& frames) {
  auto [ec, n] = co_await s.ws->next_layer().async_write_whole(frames, kTuple);
  frames.clear();  // moved from
  co_return !ec;
}

// Sends the oldest lines of the backlog, one message each, in one write of at most
// kLogWriteLines lines and kLogWriteBytes (one line at least).
asio::awaitable<bool> send_lines(Session& s, std::string& text, std::string& frames) {
  constexpr size_t kLongestHead = 10;
  for (size_t n = 0; !s.lines.empty() && n < kLogWriteLines; ++n) {
    text.clear();
    append_log_event_message(text, s.lines.front());
    if (n > 0 && frames.size() + kLongestHead + text.size() > kLogWriteBytes) break;
    append_text_frame(frames, text);
    s.lines.pop_front();
  }
  s.writing = frames.size();
  s.count_held();
  s.room.notify();
  const bool sent = co_await send_frames(s, frames);
  s.writing = 0;
  s.count_held();
  co_return sent;
}

void start_helper(Session& s, asio::awaitable<void> task) {
  auto& stop = s.stops.emplace_back(std::make_unique<asio::cancellation_signal>());
  asio::co_spawn(s.ws->get_executor(), std::move(task),
                 asio::bind_cancellation_slot(stop->slot(), [](std::exception_ptr e) { zorvik::report_task_end("event stream", e); }));
}

// The RFC 6455 accept value: base64 of the SHA-1 digest of the key and the fixed GUID.
std::string accept_value(std::string_view key) {
  constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  beast::detail::sha1_context ctx;
  beast::detail::init(ctx);
  beast::detail::update(ctx, key.data(), key.size());
  beast::detail::update(ctx, kGuid.data(), kGuid.size());
  char digest[beast::detail::sha1_context::digest_size];
  beast::detail::finish(ctx, digest);
  std::string out(beast::detail::base64::encoded_size(sizeof digest), '\0');
  out.resize(beast::detail::base64::encode(out.data(), digest, sizeof digest));
  return out;
}

}  // namespace

std::vector<OutputHeld> output_held() {
  std::vector<OutputHeld> out;
  std::lock_guard lock(g_sessions_mutex);
  for (const Session* s : g_sessions) out.push_back(OutputHeld{s->held.load(), s->most_held.load()});
  return out;
}

asio::awaitable<std::shared_ptr<WsStream>> take_over(beast::tcp_stream stream, const ApiResponse& answer,
                                                     std::string_view key) {
  http::response<http::empty_body> res{static_cast<http::status>(answer.status), 11};
  for (const auto& [name, value] : answer.headers) res.set(name, value);
  res.set(http::field::sec_websocket_accept, accept_value(key));
  auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
  if (wec) co_return nullptr;

  // The library's own handshake opens its stream: it is given a request it always accepts,
  // and what it answers is swallowed, since the client already has its answer.
  auto ws = std::make_shared<WsStream>(HandedOverStream(std::move(stream)));
  http::request<http::empty_body> req{http::verb::get, "/api/ws", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::connection, "upgrade");
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(http::field::sec_websocket_version, "13");
  auto [aec] = co_await ws->async_accept(req, kTuple);
  ws->next_layer().swallow_writes(false);
  if (aec) co_return nullptr;
  co_return ws;
}

asio::awaitable<void> run_ws_session(ApiState state, std::shared_ptr<WsStream> ws) {
  ws->read_message_max(kMaxClientMessage);
  ws->next_layer().limit_frames(kMaxClientFrame);
  auto s = std::make_shared<Session>(std::move(state), std::move(ws));
  Engine& engine = *s->state.engine;

  // Subscribe first, then read the list: no change after the read is missed.
  auto services = engine.service_events().subscribe();
  auto logs = engine.log_events().subscribe();
  auto configs = engine.config_events().subscribe();
  auto projects = engine.projects_changed().subscribe();
  auto catalog = engine.cli().cli_events.subscribe();

  auto views = s->state.views;
  auto engine_ref = s->state.engine;
  auto snapshot = [views, engine_ref]() -> std::optional<std::string> {
    return snapshot_message_text(*views->get(*engine_ref));
  };
  std::string frames;
  append_text_frame(frames, *snapshot());
  if (!co_await send_frames(*s, frames)) co_return;

  start_helper(*s, forward<ProjectsChanged>(s, std::move(projects), [snapshot](const ProjectsChanged&) { return snapshot(); }, snapshot));
  start_helper(*s, keep_alive(s));
  start_helper(*s, forward<ServiceEvent>(s, std::move(services), [](const ServiceEvent& e) -> std::optional<std::string> {
                 return service_event_message(e);
               }, nullptr));
  start_helper(*s, forward_lines(s, std::move(logs)));
  start_helper(*s, forward<ConfigEvent>(s, std::move(configs), [](const ConfigEvent& e) -> std::optional<std::string> {
                 return config_event_message(e);
               }, nullptr));
  start_helper(*s, forward<CliEvent>(s, std::move(catalog), [](const CliEvent& e) -> std::optional<std::string> {
                 return cli_event_message(e);
               }, nullptr));
  start_helper(*s, read_client(s));

  // Each pass sends at most one waiting batch of another source and then one write of
  // output lines, so neither starves the other.
  std::string text;
  for (;;) {
    std::optional<Outgoing> out;
    if (s->lines.empty()) out = co_await receive(*s);
    else out = try_receive(*s);
    if (out) {
      if (out->kind == Outgoing::Kind::end) break;
      if (out->kind == Outgoing::Kind::ping) append_frame_head(frames, kPing, 0);
      for (const auto& t : out->texts) append_text_frame(frames, t);
      if (!frames.empty() && !co_await send_frames(*s, frames)) break;
    }
    if (!s->lines.empty() && !co_await send_lines(*s, text, frames)) break;
  }

  // End every helper: the closed hand-off refuses their sends, the signals end their waits,
  // and closing the socket ends the read.
  s->handoff.close();
  s->room.close();
  for (auto& stop : s->stops) stop->emit(asio::cancellation_type::terminal);
  beast::error_code ec;
  beast::get_lowest_layer(*s->ws).socket().close(ec);
}

}  // namespace zorvik::api::transport
