#include "zorvik/process.hpp"

#include <signal.h>

#include <array>
#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/process_group.hpp"
#include "zorvik/runtime.hpp"

extern char** environ;

namespace zorvik {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// The program's own environment with `overrides` set on top, as "NAME=VALUE" strings.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> out;
  std::map<std::string, size_t> index;  // name -> position in out
  auto set = [&](std::string name, std::string entry) {
    auto [it, fresh] = index.emplace(std::move(name), out.size());
    if (fresh)
      out.push_back(std::move(entry));
    else
      out[it->second] = std::move(entry);
  };
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    set(std::move(name), std::move(entry));
  }
  for (const auto& [name, value] : overrides) set(name, name + "=" + value);
  return out;
}

// Kills and reaps a child that run_process still owns when its frame goes away (the
// coroutine was cancelled or destroyed before the child ended).
struct ChildGuard {
  pid_t pid;
  bool reaped = false;
  ~ChildGuard() {
    if (reaped) return;
    platform::signal_group(pid, SIGKILL);
    platform::wait_child(pid);
  }
};

// Reads one stream to its end into `sink` (up to `cap`), handing each read to `on_chunk`
// when there is one; a streamed run reads in smaller pieces so that output shows promptly.
asio::awaitable<void> drain(asio::posix::stream_descriptor& pipe, std::string& sink, size_t cap,
                            const OutputChunkFn* on_chunk, OutputStream stream) {
  std::array<char, 16384> buf;
  const size_t read_size = on_chunk ? kStreamChunkSize : buf.size();
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf.data(), read_size), asio::as_tuple(asio::use_awaitable));
    if (n > 0 && sink.size() < cap) sink.append(buf.data(), std::min(n, cap - sink.size()));
    if (n > 0 && on_chunk) (*on_chunk)(stream, std::string_view(buf.data(), n));
    if (ec) co_return;  // end of file, or cancelled by the time limit
  }
}

// Waits until the child has ended, without reaping it: a pidfd turns readable then.
// `ended` stays false when the wait was cancelled first.
asio::awaitable<void> wait_ended(asio::posix::stream_descriptor& pidfd, bool& ended) {
  auto [ec] = co_await pidfd.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
  ended = !ec;
}

platform::SpawnRequest spawn_request(const ProcessSpec& spec, bool detached) {
  platform::SpawnRequest request{spec.program, {spec.program}, spec.cwd ? spec.cwd->string() : std::string(),
                                 child_environment(spec.env), detached};
  request.argv.insert(request.argv.end(), spec.args.begin(), spec.args.end());
  return request;
}

Error spawn_failure(const ProcessSpec& spec, const std::string& why) {
  return Error{"spawn_failed", "spawn " + spec.program + ": " + why, std::nullopt};
}

asio::awaitable<Result<ProcessOutput>> run_child(ProcessSpec spec, std::chrono::milliseconds limit, size_t output_cap,
                                                 const OutputChunkFn* on_chunk) {
  auto ex = co_await asio::this_coro::executor;
  auto spawned = platform::spawn_group_leader(spawn_request(spec, false));
  if (!spawned) co_return spawn_failure(spec, spawned.error().detail);
  ChildGuard guard{spawned->pid};
  asio::posix::stream_descriptor out(ex, spawned->stdout_fd);
  asio::posix::stream_descriptor err(ex, spawned->stderr_fd);

  int pidfd = platform::open_exit_fd(spawned->pid);
  if (pidfd < 0) co_return spawn_failure(spec, "no process descriptor");
  asio::posix::stream_descriptor exit_fd(ex, pidfd);

  ProcessOutput result;
  bool ended = false;
  asio::steady_timer timer(ex, limit);
  auto finished = co_await on_own_strand((drain(out, result.out, output_cap, on_chunk, OutputStream::out) &&
                             drain(err, result.err, output_cap, on_chunk, OutputStream::err) &&
                             wait_ended(exit_fd, ended)) ||
                            timer.async_wait(asio::use_awaitable));
  if (finished.index() == 1 || !ended) {
    // Over the limit: the whole group goes, also when the child has exited and something it
    // left in its group still holds a stream (the unreaped child keeps the group id ours).
    // Then the child, now surely ending, is reaped. A cancelled caller ends up here too, or
    // in the guard when this wait is cancelled.
    result.timed_out = finished.index() == 1;
    platform::signal_group(spawned->pid, SIGKILL);
    if (!ended) co_await wait_ended(exit_fd, ended);
  }
  guard.reaped = true;
  platform::ExitStatus status = platform::wait_child(spawned->pid);
  result.exit_code = status.code.value_or(-1);
  result.signal = status.signal.value_or(0);
  co_return result;
}

}  // namespace

asio::awaitable<Result<ProcessOutput>> run_process(ProcessSpec spec, std::chrono::milliseconds limit,
                                                   size_t output_cap) {
  co_return co_await run_child(std::move(spec), limit, output_cap, nullptr);
}

Result<DetachedChild> spawn_detached(ProcessSpec spec) {
  auto spawned = platform::spawn_group_leader(spawn_request(spec, true));
  if (!spawned) return spawn_failure(spec, spawned.error().detail);
  int pidfd = platform::open_exit_fd(spawned->pid);
  if (pidfd < 0) {
    // Without a pidfd nobody could learn of the exit: end the child rather than leak it.
    platform::signal_group(spawned->pid, SIGKILL);
    platform::wait_child(spawned->pid);
    return spawn_failure(spec, "no process descriptor");
  }
  return DetachedChild{spawned->pid, pidfd};
}

std::optional<int> reap_child(pid_t pid) {
  auto status = platform::try_reap(pid);
  if (!status) return std::nullopt;
  return status->code.value_or(-1);
}

asio::awaitable<Result<ProcessOutput>> run_process_streamed(ProcessSpec spec, std::chrono::milliseconds limit,
                                                            OutputChunkFn on_chunk) {
  co_return co_await run_child(std::move(spec), limit, std::string::npos, &on_chunk);
}

Result<ProcessOutput> run_process_blocking(ProcessSpec spec, std::chrono::milliseconds limit, size_t output_cap) {
  asio::io_context io;
  auto done = asio::co_spawn(io, run_process(std::move(spec), limit, output_cap), asio::use_future);
  io.run();
  return done.get();
}

}  // namespace zorvik
