/*
 * Runs the JSON-RPC loop of serve_stdio on the caller's thread: each input line is parsed, sorted
 * by classify, checked against the handshake phase and answered through Output, except tools/call,
 * whose work is queued on WorkerPool. Output and the reader share the `stop` flag, so a failed
 * write also ends reading. Handshake failures only set the returned ServeResult; other problems
 * are answered on the wire and reading goes on.
 */
#include "stdio_service.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "json_text.hpp"
#include "platform/line_stream.hpp"

namespace zorvik_mcp {
namespace {

using nlohmann::json;

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

// Request kinds that this server does not serve: answered "method not found" with the name.
bool is_list_method(const std::string& m, json& result) {
  // Fills `result` with an empty list for these three names only and returns true; any other name
  // leaves `result` untouched and returns false.
  if (m == "prompts/list") result = {{"prompts", json::array()}};
  else if (m == "resources/list") result = {{"resources", json::array()}};
  else if (m == "resources/templates/list") result = {{"resourceTemplates", json::array()}};
  else return false;
  return true;
}

// Writes whole lines to the output. The first failure is remembered and raises `stop`, so
// that the reader ends too: with no way to answer, serving is over.
class Output {
 public:
  Output(int fd, std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}

  void send(const json& message) {
    // Serialized outside the lock; the lock only keeps lines from the reader and the workers from
    // interleaving.
    std::string line = dump_compact(message) + "\n";
    std::lock_guard lock(mutex_);
    // After the first failure every later message is dropped.
    if (failed_) return;
    if (!platform::write_all(fd_, line)) {
      failed_ = true;
      // reader.next() is given this flag, so the loop ends even while the input stays open.
      stop_ = true;
    }
  }
  void result(const json& id, json result) { send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}); }
  void error(const json& id, int code, const std::string& message) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
  }
  bool failed() {
    std::lock_guard lock(mutex_);
    return failed_;
  }

 private:
  int fd_;
  std::atomic<bool>& stop_;
  std::mutex mutex_;
  bool failed_ = false;  // guarded by mutex_
};

// A fixed set of worker threads fed from a bounded queue.
class WorkerPool {
 public:
  // Throws std::system_error when a thread cannot be started, after joining the others.
  WorkerPool(int workers, std::size_t limit) : limit_(limit) {
    try {
      // If a thread fails to start, finish() joins the started ones before rethrowing, so no
      // joinable std::thread is destroyed.
      for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
    } catch (...) {
      finish();
      throw;
    }
  }
  ~WorkerPool() { finish(); }

  // Waits while the queue is full.
  void push(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    // Jobs being run don't count toward `limit_`, so up to workers + limit calls are accepted at
    // once: 8 + 64 = 72 with the defaults.
    space_.wait(lock, [&] { return queue_.size() < limit_; });
    queue_.push_back(std::move(job));
    ready_.notify_one();
  }

  // Lets the queued jobs finish, then joins the threads.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        // A closed pool still hands out queued jobs; a worker returns only once the queue is
        // empty, so finish() drains it.
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        space_.notify_one();
      }
      job();
    }
  }

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable ready_, space_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  bool closed_ = false;                      // guarded by mutex_
  std::vector<std::thread> threads_;
};

enum class Phase { kAwaitInitialize, kAwaitInitialized, kServing };

struct Message {
  enum Kind { kRequest, kNotification, kResponse, kInvalid } kind = kInvalid;
  std::string method;
  json id;  // null for notifications and invalid messages
  json params;
};

Message classify(const json& v) {
  Message m;
  if (!v.is_object()) return m;
  auto method = v.find("method");
  auto id = v.find("id");
  // Only string or integer ids count; with an id like null or 1.5, a message with a method stays
  // kInvalid.
  bool id_ok = id != v.end() && (id->is_string() || id->is_number_integer());
  if (method != v.end() && method->is_string()) {
    m.method = method->get<std::string>();
    if (auto p = v.find("params"); p != v.end()) m.params = *p;
    if (id == v.end()) {
      m.kind = Message::kNotification;
    } else if (id_ok) {
      m.kind = Message::kRequest;
      m.id = *id;
    }
    return m;
  }
  // Without a string method, an object with an id and a result or error member counts as a reply.
  if (id != v.end() && (v.contains("result") || v.contains("error"))) m.kind = Message::kResponse;
  return m;
}

}  // namespace

ServeResult serve_stdio(const McpServer& server, int in_fd, int out_fd, const ServeOptions& options) {
  std::atomic<bool> stop{false};
  Output out(out_fd, stop);
  WorkerPool pool(options.workers, options.queue_limit);
  platform::LineReader reader(in_fd, options.max_line);
  Phase phase = Phase::kAwaitInitialize;
  ServeResult end;

  auto handshake_failure = [&](std::string why) {
    end.ok = false;
    end.error = std::move(why);
  };

  std::string line;
  while (end.ok) {
    if (out.failed()) break;
    platform::ReadStatus st = reader.next(line, stop);
    // Before serving starts, end of input, a read failure or a stop fail the handshake; afterwards
    // they end serving normally.
    if (st == platform::ReadStatus::kEnd || st == platform::ReadStatus::kFailed || st == platform::ReadStatus::kStopped) {
      if (phase != Phase::kServing)
        handshake_failure(st == platform::ReadStatus::kFailed ? "reading standard input failed during initialization"
                                                              : "connection closed before initialization completed");
      break;
    }
    if (st == platform::ReadStatus::kLine && line.find_first_not_of(" \t\r") == std::string::npos) continue;

    json v;
    if (st == platform::ReadStatus::kLine) v = parse_json(line);
    // An over-long line is treated as unparseable: a parse error with null id, or a handshake
    // failure before serving.
    if (st == platform::ReadStatus::kTooLong || v.is_discarded()) {
      if (phase != Phase::kServing) {
        handshake_failure("initialization message is not valid JSON");
        break;
      }
      out.error(nullptr, kParseError, "Parse error");
      continue;
    }
    Message msg = classify(v);

    if (phase == Phase::kAwaitInitialize) {
      // Anything but an initialize request first, a ping included, fails the handshake;
      // handshake_failure clears end.ok, so the loop ends.
      if (msg.kind == Message::kRequest && msg.method == "initialize") {
        out.result(msg.id, server.initialize_result(msg.params));
        phase = Phase::kAwaitInitialized;
      } else {
        handshake_failure("expected an initialize request, got " +
                          (msg.method.empty() ? std::string("another message") : msg.method));
      }
      continue;
    }
    if (phase == Phase::kAwaitInitialized) {
      // A request here, even a ping, fails the handshake unanswered.
      if (msg.kind == Message::kNotification && msg.method == "notifications/initialized") {
        phase = Phase::kServing;
      } else {
        handshake_failure("expected the initialized notification, got " +
                          (msg.method.empty() ? std::string("another message") : msg.method));
      }
      continue;
    }

    switch (msg.kind) {
      case Message::kNotification:
      case Message::kResponse:
        continue;
      case Message::kInvalid:
        // Echoes the id member whatever its type, e.g. 1.5, or null when there is none.
        out.error(v.is_object() && v.contains("id") ? v["id"] : json(nullptr), kInvalidRequest, "Invalid Request");
        continue;
      case Message::kRequest:
        break;
    }

    json result;
    if (msg.method == "ping") {
      out.result(msg.id, json::object());
    } else if (msg.method == "tools/list") {
      out.result(msg.id, server.list_tools());
    } else if (is_list_method(msg.method, result)) {
      out.result(msg.id, std::move(result));
    } else if (msg.method == "initialize") {
      out.error(msg.id, kInvalidRequest, "the session is already initialized");
    } else if (msg.method == "tools/call") {
      const json& p = msg.params;
      // Checked on the reader thread, so bad params or an unknown tool are answered at once
      // without taking a queue slot.
      if (!p.is_object() || !p.contains("name") || !p["name"].is_string()) {
        out.error(msg.id, kInvalidParams, "tools/call needs params with a string member name");
        continue;
      }
      auto tool = server.find_tool(p["name"].get<std::string>());
      if (!tool) {
        out.error(msg.id, kInvalidParams, "tool not found");
        continue;
      }
      json arguments = p.contains("arguments") ? p["arguments"] : json(nullptr);
      // The job copies id, tool and arguments and borrows server and out, which outlive it because
      // pool.finish() runs before return; push() may block while the queue is full.
      pool.push([&server, &out, id = msg.id, tool = *tool, arguments = std::move(arguments)] {
        out.result(id, server.call_tool(tool, arguments));
      });
    } else {
      out.error(msg.id, kMethodNotFound, msg.method);
    }
  }
  // Waits until every accepted tool call has written its answer.
  pool.finish();
  return end;
}

}  // namespace zorvik_mcp
