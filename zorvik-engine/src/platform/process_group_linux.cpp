#include "platform/process_group.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/proc_stat.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace zorvik::platform {
namespace {

std::string os_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

Error spawn_error(int err) { return Error{"spawn_failed", os_text(err), std::nullopt}; }

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The file execvp would run for a bare `name`: the first executable regular file on the
// PATH of the child's environment (relative entries count from the child's folder). The
// error is execvp's: EACCES when only unusable files were found, else ENOENT.
Result<std::string> find_on_path(const std::string& name, const std::vector<std::string>& env,
                                 const std::string& cwd) {
  std::string path = "/bin:/usr/bin";  // execvp's own default
  for (const auto& e : env)
    if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
  int err = ENOENT;
  size_t start = 0;
  for (;;) {
    size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    if (dir.front() != '/' && !cwd.empty()) dir = cwd + "/" + dir;
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      err = EACCES;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return spawn_error(err);
}

std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// The read and write ends of the two output pipes; what is still ours is closed on return.
struct SpawnPipes {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  ~SpawnPipes() {
    for (int fd : {out[0], out[1], err[0], err[1]})
      if (fd >= 0) ::close(fd);
  }
};

// Everything the child needs, prepared before it exists: between vfork and exec it shares
// our memory and runs on our stack, so it only makes system calls (no allocation, no lock).
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // nullptr: inherit
  int out_fd;       // -1: /dev/null (detached)
  int err_fd;
  std::optional<rlimit> limit;  // the descriptor limit to give back, when we raised ours
};

// Makes `from` the descriptor `to`, open across exec.
bool move_to(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

// The child's steps, in this order; the first that fails leaves its errno in `failure`
// (read by the parent once the child has gone) and ends the child.
[[noreturn]] void run_child_steps(const ChildPlan& plan, volatile int* failure) {
  // Default dispositions first: a signal sent to the new child must not run a handler of
  // ours on our memory. (Exec would keep an ignored SIGPIPE ignored.)
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  // A new session also makes a new group, led by the child, without a controlling terminal.
  bool ok = ::setsid() >= 0;
  if (ok) {
    int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ok = null_in >= 0 && move_to(null_in, 0);
  }
  if (ok && plan.out_fd < 0) {
    // Nobody reads a detached child's output: a pipe would fill, or break when we exit.
    int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ok = null_out >= 0 && move_to(null_out, 1) && move_to(1, 2);
  } else if (ok) {
    ok = move_to(plan.out_fd, 1) && move_to(plan.err_fd, 2);
  }
  // Every other descriptor, whether or not it was opened with O_CLOEXEC.
  if (ok && ::close_range(3, ~0U, 0) != 0) {
    rlimit now{};
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &now) == 0 && now.rlim_cur != RLIM_INFINITY ? now.rlim_cur : 65536;
    for (rlim_t fd = 3; fd < top; ++fd) ::close(static_cast<int>(fd));
  }
  if (ok && plan.cwd) ok = ::chdir(plan.cwd) == 0;
  // The limit the program was started with: what the child would have had without us.
  if (ok && plan.limit) ok = ::setrlimit(RLIMIT_NOFILE, &*plan.limit) == 0;
  if (ok) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
  }
  *failure = errno != 0 ? errno : EINVAL;
  ::_exit(127);
}

}  // namespace

Result<SpawnedChild> spawn_group_leader(const SpawnRequest& req) {
  if (has_nul(req.program) || has_nul(req.cwd) || std::any_of(req.argv.begin(), req.argv.end(), has_nul) ||
      std::any_of(req.env.begin(), req.env.end(), has_nul))
    return Error{"spawn_failed", "argument contains a NUL byte", std::nullopt};
  std::string program = req.program;
  if (program.find('/') == std::string::npos) {
    auto found = find_on_path(program, req.env, req.cwd);
    if (!found) return found.error();
    program = std::move(*found);
  }

  SpawnPipes p;
  if (!req.detached && (::pipe2(p.out, O_CLOEXEC) != 0 || ::pipe2(p.err, O_CLOEXEC) != 0)) return spawn_error(errno);

  const std::vector<std::string> argv_strings = req.argv.empty() ? std::vector<std::string>{req.program} : req.argv;
  auto argv = c_strings(argv_strings);
  auto envp = c_strings(req.env);
  const ChildPlan plan{program.c_str(), argv.data(), envp.data(), req.cwd.empty() ? nullptr : req.cwd.c_str(),
                       p.out[1],        p.err[1],    inherited_descriptor_limit()};

  // vfork rather than fork: the child shares our memory until it execs, so starting one
  // costs the same however large the program has grown; unlike posix_spawn it lets the
  // child give back the descriptor limit. Our signals stay blocked until the child has
  // reset its dispositions, so none runs a handler of ours in the child.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  volatile int failure = 0;
  const pid_t pid = ::vfork();
  if (pid == 0) run_child_steps(plan, &failure);
  const int vfork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return spawn_error(vfork_error);
  if (failure != 0) {
    const int err = failure;
    wait_child(pid);
    return spawn_error(err);
  }

  SpawnedChild child{pid, p.out[0], p.err[0]};
  p.out[0] = p.err[0] = -1;  // handed to the caller; the write ends close with `p`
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
  const int proc_fd = ::dirfd(proc);
  char buf[1024];
  bool live_member = false;
  while (dirent* d = ::readdir(proc)) {
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    ProcStat st;
    if (!read_proc_stat(proc_fd, d->d_name, buf, sizeof buf, st)) continue;
    if (st.pgrp == pgid && st.state != 'Z' && st.state != 'X') {
      live_member = true;
      break;
    }
  }
  ::closedir(proc);
  return live_member ? GroupState::alive : GroupState::gone;
}

pid_t own_process_group() { return ::getpgrp(); }

std::optional<uint64_t> process_start_ms(pid_t pid) {
  // Field 22 of /proc/{pid}/stat is the start in clock ticks after boot; /proc/uptime is
  // now in seconds after boot. Their difference is the age, whatever the wall clock did.
  char buf[1024];
  ProcStat st;
  const std::string dir = "/proc/" + std::to_string(pid);
  if (!read_proc_stat(AT_FDCWD, dir.c_str(), buf, sizeof buf, st) || st.start == 0) return std::nullopt;
  const unsigned long long start_ticks = st.start;
  std::ifstream uptime_file("/proc/uptime");
  double uptime_s = 0;
  if (!(uptime_file >> uptime_s)) return std::nullopt;
  const long ticks_per_s = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_s <= 0) return std::nullopt;
  const double age_s = std::max(0.0, uptime_s - static_cast<double>(start_ticks) / static_cast<double>(ticks_per_s));
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  const auto age_ms = static_cast<long long>(age_s * 1000);
  return now > age_ms ? static_cast<uint64_t>(now - age_ms) : 0;
}

}  // namespace zorvik::platform
