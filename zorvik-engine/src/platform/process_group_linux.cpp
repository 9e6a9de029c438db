#include "platform/process_group.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

namespace zorvik::platform {
namespace {

std::string os_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

void close_from(int lowest) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, lowest, ~0U, 0) == 0) return;
#endif
  long max = ::sysconf(_SC_OPEN_MAX);
  for (int fd = lowest; fd < (max > 0 ? max : 1024); ++fd) ::close(fd);
}

// Writes errno to the error pipe and ends the child. Only async-signal-safe calls.
[[noreturn]] void child_fail(int err_fd) {
  int e = errno;
  ssize_t ignored = ::write(err_fd, &e, sizeof e);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

Result<SpawnedChild> spawn_group_leader(const SpawnRequest& req) {
  auto fail_with = [](int err) { return Error{"spawn_failed", os_text(err), std::nullopt}; };
  for (const auto& s : req.argv)
    if (s.find('\0') != std::string::npos) return Error{"spawn_failed", "argument contains a NUL byte", std::nullopt};

  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<char*> argv;
  for (const auto& a : req.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : req.env) {
    envp.push_back(const_cast<char*>(e.c_str()));
  }
  envp.push_back(nullptr);

  int out[2] = {-1, -1}, err[2] = {-1, -1}, status_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {out[0], out[1], err[0], err[1], status_pipe[0], status_pipe[1]})
      if (fd >= 0) ::close(fd);
  };
  if (req.capture_output && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)) {
    int e = errno;
    close_all();
    return fail_with(e);
  }
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return fail_with(e);
  }
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) {
    int e = errno;
    close_all();
    return fail_with(e);
  }
  const bool search_path = req.program.find('/') == std::string::npos;

  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(devnull);
    close_all();
    return fail_with(e);
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);  // fails harmlessly for KILL/STOP
    if (::dup2(devnull, 0) < 0) child_fail(status_pipe[1]);
    if (::dup2(req.capture_output ? out[1] : devnull, 1) < 0) child_fail(status_pipe[1]);
    if (::dup2(req.capture_output ? err[1] : devnull, 2) < 0) child_fail(status_pipe[1]);
    // Keep only 0-2 and the status pipe (close-on-exec, closes itself at exec).
    int keep = status_pipe[1];
    if (keep != 3) {
      if (::dup3(keep, 3, O_CLOEXEC) < 0) child_fail(keep);
      keep = 3;
    }
    close_from(4);
    if (!req.cwd.empty() && ::chdir(req.cwd.c_str()) != 0) child_fail(keep);
    if (search_path) {
      // execvpe searches the PATH of the environment we hand over, not ours.
      ::environ = envp.data();
      ::execvp(req.program.c_str(), argv.data());
    } else {
      ::execve(req.program.c_str(), argv.data(), envp.data());
    }
    child_fail(keep);
  }

  ::close(devnull);
  ::close(status_pipe[1]);
  status_pipe[1] = -1;
  if (req.capture_output) {
    ::close(out[1]);
    ::close(err[1]);
    out[1] = err[1] = -1;
  }
  int child_errno = 0;
  ssize_t n;
  do n = ::read(status_pipe[0], &child_errno, sizeof child_errno);
  while (n < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  status_pipe[0] = -1;
  if (n == sizeof child_errno) {
    // The child failed before exec; reap it and report why.
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    close_all();
    return fail_with(child_errno);
  }
  SpawnedChild child;
  child.pid = pid;
  child.stdout_fd = out[0];
  child.stderr_fd = err[0];
  return child;
}

ExitStatus wait_child(pid_t pid) {
  int st = 0;
  pid_t r;
  do r = ::waitpid(pid, &st, 0);
  while (r < 0 && errno == EINTR);
  ExitStatus out;
  if (r != pid) return out;
  if (WIFEXITED(st)) out.code = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) out.signal = WTERMSIG(st);
  return out;
}

std::optional<ExitStatus> try_reap(pid_t pid) {
  int st = 0;
  pid_t r = ::waitpid(pid, &st, WNOHANG);
  if (r == 0) return std::nullopt;
  ExitStatus out;
  if (r == pid) {
    if (WIFEXITED(st)) out.code = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) out.signal = WTERMSIG(st);
  }
  return out;
}

int open_exit_fd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

bool signallable_group(pid_t pgid) { return pgid > 1 && pgid != ::getpgrp(); }

bool signal_group(pid_t pgid, int sig) {
  if (!signallable_group(pgid)) return false;
  return ::kill(-pgid, sig) == 0;
}

GroupState probe_group(pid_t pgid) {
  if (!signallable_group(pgid)) return GroupState::gone;
  if (::kill(-pgid, 0) != 0 && errno == ESRCH) return GroupState::gone;
  // Members left: are they all zombies?
  DIR* proc = ::opendir("/proc");
  if (!proc) return GroupState::alive;
  bool live_member = false;
  while (dirent* d = ::readdir(proc)) {
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + d->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid pgrp ...: comm may hold blanks and parentheses, so read after the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(line.c_str() + close + 2, "%c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') {
      live_member = true;
      break;
    }
  }
  ::closedir(proc);
  return live_member ? GroupState::alive : GroupState::gone;
}

pid_t own_process_group() { return ::getpgrp(); }

std::optional<Captured> run_capture_blocking(const SpawnRequest& request, int timeout_ms) {
  auto child = spawn_group_leader(request);
  if (!child) return std::nullopt;
  ::close(child->stderr_fd);
  Captured cap;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      ::kill(-child->pid, SIGKILL);
      ::close(child->stdout_fd);
      wait_child(child->pid);
      return std::nullopt;
    }
    pollfd p{child->stdout_fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = ::read(child->stdout_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    cap.out.append(buf, static_cast<size_t>(n));
  }
  ::close(child->stdout_fd);
  cap.status = wait_child(child->pid);
  return cap;
}

}  // namespace zorvik::platform
