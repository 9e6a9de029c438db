#include "zorvik/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/os_error.hpp"

extern char** environ;

namespace zorvik {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

Error spawn_error(const std::string& context, int err) {
  return Error{"spawn_failed", platform::os_error(context, err).detail, std::nullopt};
}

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

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Owns the resources of one spawn attempt so that every early return cleans up.
struct SpawnParts {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ok = false, attr_ok = false;
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  ~SpawnParts() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
    for (int fd : {out[0], out[1], err[0], err[1]})
      if (fd >= 0) ::close(fd);
  }
};

// Kills and reaps a child that run_process still owns when its frame goes away (the
// coroutine was cancelled or destroyed before the child ended).
struct ChildGuard {
  pid_t pid;
  bool reaped = false;
  ~ChildGuard() {
    if (reaped) return;
    ::killpg(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
};

asio::awaitable<void> drain(asio::posix::stream_descriptor& pipe, std::string& sink, size_t cap) {
  std::array<char, 16384> buf;
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (n > 0 && sink.size() < cap) sink.append(buf.data(), std::min(n, cap - sink.size()));
    if (ec) co_return;  // end of file, or cancelled by the time limit
  }
}

// Waits until the child has ended, without reaping it: a pidfd turns readable then.
// `ended` stays false when the wait was cancelled first.
asio::awaitable<void> wait_ended(asio::posix::stream_descriptor& pidfd, bool& ended) {
  auto [ec] = co_await pidfd.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
  ended = !ec;
}

void reap(pid_t pid, ProcessOutput& out) {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  if (r != pid) return;
  if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
}

}  // namespace

Result<SpawnedChild> spawn_child(const ProcessSpec& spec) {
  SpawnParts p;
  if (::pipe2(p.out, O_CLOEXEC) != 0 || ::pipe2(p.err, O_CLOEXEC) != 0) return spawn_error("pipe", errno);

  // Standard input from /dev/null, the two pipes as standard output and error, and every
  // other descriptor closed, whether or not it was opened with O_CLOEXEC.
  if (int rc = posix_spawn_file_actions_init(&p.actions); rc != 0) return spawn_error("spawn", rc);
  p.actions_ok = true;
  posix_spawn_file_actions_addopen(&p.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&p.actions, p.out[1], 1);
  posix_spawn_file_actions_adddup2(&p.actions, p.err[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&p.actions, 3);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&p.actions, spec.cwd->c_str());

  // A new process group led by the child, so that one signal reaches everything it starts.
  // The signal mask is cleared and every disposition reset: an ignored SIGPIPE or a blocked
  // SIGTERM of ours would otherwise survive the exec.
  if (int rc = posix_spawnattr_init(&p.attr); rc != 0) return spawn_error("spawn", rc);
  p.attr_ok = true;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&p.attr, &none);
  posix_spawnattr_setsigdefault(&p.attr, &all);
  posix_spawnattr_setpgroup(&p.attr, 0);
  posix_spawnattr_setflags(&p.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_s{spec.program};
  argv_s.insert(argv_s.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_s = child_environment(spec.env);
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);

  pid_t pid = -1;
  const bool search = spec.program.find('/') == std::string::npos;
  int rc = search ? ::posix_spawnp(&pid, spec.program.c_str(), &p.actions, &p.attr, argv.data(), envp.data())
                  : ::posix_spawn(&pid, spec.program.c_str(), &p.actions, &p.attr, argv.data(), envp.data());
  if (rc != 0) return spawn_error("spawn " + spec.program, rc);

  SpawnedChild child{pid, p.out[0], p.err[0]};
  p.out[0] = p.err[0] = -1;  // handed to the caller; the write ends close with `p`
  return child;
}

asio::awaitable<Result<ProcessOutput>> run_process(ProcessSpec spec, std::chrono::milliseconds limit,
                                                   size_t output_cap) {
  auto ex = co_await asio::this_coro::executor;
  auto spawned = spawn_child(spec);
  if (!spawned) co_return spawned.error();
  ChildGuard guard{spawned->pid};
  asio::posix::stream_descriptor out(ex, spawned->out_fd);
  asio::posix::stream_descriptor err(ex, spawned->err_fd);

  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, spawned->pid, 0));
  if (pidfd < 0) co_return spawn_error("pidfd_open", errno);
  asio::posix::stream_descriptor exit_fd(ex, pidfd);

  ProcessOutput result;
  bool ended = false;
  asio::steady_timer timer(ex, limit);
  auto finished = co_await ((drain(out, result.out, output_cap) && drain(err, result.err, output_cap) &&
                             wait_ended(exit_fd, ended)) ||
                            timer.async_wait(asio::use_awaitable));
  if (!ended) {
    // Over the limit: the whole group goes, then the child (now surely ending) is reaped.
    // A cancelled caller ends up here too, or in the guard when this wait is cancelled.
    result.timed_out = finished.index() == 1;
    ::killpg(spawned->pid, SIGKILL);
    co_await wait_ended(exit_fd, ended);
  }
  guard.reaped = true;
  reap(spawned->pid, result);
  co_return result;
}

}  // namespace zorvik
