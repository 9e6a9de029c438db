#include "platform/process_group.hpp"
#include "platform/proc_stat.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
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

  SpawnParts p;
  if (!req.detached && (::pipe2(p.out, O_CLOEXEC) != 0 || ::pipe2(p.err, O_CLOEXEC) != 0)) return spawn_error(errno);

  // The steps run in the child in this order; posix_spawn returns the error of the first
  // that fails (a missing folder gives chdir's ENOENT, a bad program exec's).
  if (int rc = posix_spawn_file_actions_init(&p.actions); rc != 0) return spawn_error(rc);
  p.actions_ok = true;
  int rc = posix_spawn_file_actions_addopen(&p.actions, 0, "/dev/null", O_RDONLY, 0);
  if (req.detached) {
    // Nobody reads a detached child's output: a pipe would fill, or break when we exit.
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&p.actions, 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&p.actions, 1, 2);
  } else {
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&p.actions, p.out[1], 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&p.actions, p.err[1], 2);
  }
  // Every other descriptor, whether or not it was opened with O_CLOEXEC.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&p.actions, 3);
  if (rc == 0 && !req.cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&p.actions, req.cwd.c_str());
  if (rc != 0) return spawn_error(rc);

  if (rc = posix_spawnattr_init(&p.attr); rc != 0) return spawn_error(rc);
  p.attr_ok = true;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&p.attr, &none);
  posix_spawnattr_setsigdefault(&p.attr, &all);
  // A new session also makes a new group, led by the child, without a controlling terminal.
  posix_spawnattr_setflags(&p.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::vector<std::string> argv_strings = req.argv.empty() ? std::vector<std::string>{req.program} : req.argv;
  auto argv = c_strings(argv_strings);
  auto envp = c_strings(req.env);
  pid_t pid = -1;
  if (rc = ::posix_spawn(&pid, program.c_str(), &p.actions, &p.attr, argv.data(), envp.data()); rc != 0)
    return spawn_error(rc);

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
