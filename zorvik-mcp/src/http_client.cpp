#include "http_client.hpp"

#include <algorithm>
#include <cctype>

namespace zorvik_mcp {
namespace {

using platform::Deadline;
using platform::IoStatus;
using platform::LoopbackSocket;

// A reply head larger than this is not taken for an HTTP reply.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

struct Head {
  bool http11 = false;
  int status = 0;
  HeaderList headers;  // names in lower case
};

// Parses "HTTP/1.x SSS reason" and the header lines; false when it is no HTTP reply head.
bool parse_head(std::string_view text, Head& head) {
  auto eol = text.find("\r\n");
  std::string_view line = text.substr(0, eol);
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[8] != ' ') return false;
  head.http11 = line[7] == '1';
  for (int i = 9; i < 12; ++i)
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
  head.status = std::stoi(std::string(line.substr(9, 3)));
  text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 2);
  while (!text.empty()) {
    eol = text.find("\r\n");
    line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 2);
    if (line.empty()) continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    head.headers.emplace_back(lower(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  }
  return true;
}

// Reads the socket until `buffer` holds at least `size` bytes.
IoStatus fill(LoopbackSocket& sock, std::string& buffer, std::size_t size, Deadline deadline) {
  while (buffer.size() < size) {
    if (auto st = sock.receive_some(buffer, deadline); st != IoStatus::kOk) return st;
  }
  return IoStatus::kOk;
}

// Reads until `buffer` contains `marker` (searching from `from`); gives its position.
IoStatus fill_until(LoopbackSocket& sock, std::string& buffer, std::string_view marker, std::size_t from,
                    Deadline deadline, std::size_t& pos) {
  for (;;) {
    pos = buffer.find(marker, from);
    if (pos != std::string::npos) return IoStatus::kOk;
    if (buffer.size() > kMaxHeadBytes + from) return IoStatus::kFailed;
    if (auto st = sock.receive_some(buffer, deadline); st != IoStatus::kOk) return st;
  }
}

// Decodes a chunked body that starts at buffer[0]; true when it was read whole.
bool read_chunked(LoopbackSocket& sock, std::string& buffer, Deadline deadline, std::string& body) {
  std::size_t at = 0;
  for (;;) {
    std::size_t eol;
    if (fill_until(sock, buffer, "\r\n", at, deadline, eol) != IoStatus::kOk) return false;
    std::string_view line(buffer.data() + at, eol - at);
    line = line.substr(0, line.find(';'));
    line = trim_ows(line);
    if (line.empty() || line.size() > 15) return false;
    std::size_t size = 0;
    for (char c : line) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      size = size * 16 + static_cast<std::size_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
    }
    at = eol + 2;
    if (size == 0) {
      // Trailer lines, then the empty line that ends the message.
      for (;;) {
        if (fill_until(sock, buffer, "\r\n", at, deadline, eol) != IoStatus::kOk) return false;
        bool last = eol == at;
        at = eol + 2;
        if (last) return true;
      }
    }
    if (fill(sock, buffer, at + size + 2, deadline) != IoStatus::kOk) return false;
    body.append(buffer, at, size);
    if (buffer.compare(at + size, 2, "\r\n") != 0) return false;
    at += size + 2;
  }
}

// Reads the reply head, skipping interim replies (100 Continue and the like), and leaves
// what follows the head in `buffer`. A reply that is no HTTP head gives kFailed.
IoStatus read_head(LoopbackSocket& sock, std::string& buffer, Deadline deadline, Head& head) {
  for (;;) {
    std::size_t pos;
    if (auto st = fill_until(sock, buffer, "\r\n\r\n", 0, deadline, pos); st != IoStatus::kOk) return st;
    head = Head{};
    if (!parse_head(std::string_view(buffer).substr(0, pos), head)) return IoStatus::kFailed;
    buffer.erase(0, pos + 4);
    if (head.status >= 200 || head.status == 101) return IoStatus::kOk;
  }
}

HttpFailure failure_of(IoStatus st) {
  return st == IoStatus::kTimedOut ? HttpFailure::kTimedOut : HttpFailure::kUnreachable;
}

}  // namespace

LoopbackSocket HttpClient::take_idle() {
  std::lock_guard lock(idle_mutex_);
  while (!idle_.empty()) {
    LoopbackSocket sock = std::move(idle_.back());
    idle_.pop_back();
    if (sock.reusable()) return sock;
  }
  return {};
}

void HttpClient::give_back(LoopbackSocket socket) {
  std::lock_guard lock(idle_mutex_);
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(socket));
}

HttpResult HttpClient::send(const HttpRequest& request) {
  const Deadline deadline = std::chrono::steady_clock::now() + timeout_;

  std::string wire = request.method + " " + request.target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : request.headers) wire += name + ": " + value + "\r\n";
  wire += "host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  if (request.body) wire += "content-length: " + std::to_string(request.body->size()) + "\r\n";
  wire += "\r\n";
  if (request.body) wire += *request.body;

  // A kept-alive connection may have been closed by the server just before this request
  // went out. When a reused connection fails before a single byte of the reply arrived, the
  // server never read the request, and it goes out once more on a new connection (as
  // browsers do).
  LoopbackSocket sock = take_idle();
  bool reused = sock.is_open();
  std::string buffer;
  Head head;
  for (;;) {
    if (!sock.is_open()) {
      if (auto st = LoopbackSocket::connect(port_, deadline, sock); st != IoStatus::kOk) return {std::nullopt, failure_of(st)};
    }
    IoStatus st = sock.send_all(wire, deadline);
    if (st == IoStatus::kOk) st = read_head(sock, buffer, deadline, head);
    if (st == IoStatus::kClosed && reused && buffer.empty()) {
      reused = false;
      sock = LoopbackSocket();
      continue;
    }
    if (st == IoStatus::kOk) break;
    return {std::nullopt, failure_of(st)};
  }

  HttpResponse response;
  response.status = head.status;
  response.headers = head.headers;
  bool reusable = head.http11;
  if (const auto* conn = find_header(head.headers, "connection"); conn && lower(*conn).find("close") != std::string::npos)
    reusable = false;

  const auto* te = find_header(head.headers, "transfer-encoding");
  const auto* cl = find_header(head.headers, "content-length");
  if (head.status == 204 || head.status == 304) {
    response.body_complete = true;
  } else if (te && lower(*te).find("chunked") != std::string::npos) {
    response.body_complete = read_chunked(sock, buffer, deadline, response.body);
  } else if (cl) {
    bool digits = !cl->empty() && cl->size() < 19 &&
                  std::all_of(cl->begin(), cl->end(), [](unsigned char c) { return std::isdigit(c); });
    if (digits) {
      std::size_t size = std::stoull(*cl);
      response.body_complete = fill(sock, buffer, size, deadline) == IoStatus::kOk;
      if (response.body_complete) response.body = buffer.substr(0, size);
    }
  } else {
    // No framing: the body runs to the end of the connection.
    reusable = false;
    IoStatus st;
    while ((st = sock.receive_some(buffer, deadline)) == IoStatus::kOk) {
    }
    response.body_complete = st == IoStatus::kClosed;
    if (response.body_complete) response.body = std::move(buffer);
  }
  if (reusable && response.body_complete) give_back(std::move(sock));
  return {std::move(response), HttpFailure::kUnreachable};
}

}  // namespace zorvik_mcp
