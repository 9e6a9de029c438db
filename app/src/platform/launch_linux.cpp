#include "platform/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zorvik_app::platform {
namespace fs = std::filesystem;

namespace {

zorvik::Error spawn_error(const fs::path& program, std::string_view step, int err) {
  return zorvik::Error{"spawn_failed",
                       program.filename().string() + ": " + std::string(step) + ": " + std::strerror(err) +
                           " (os error " + std::to_string(err) + ")",
                       std::nullopt};
}

// Child side, between fork and exec: only async-signal-safe calls. Reports the failing
// step and errno through `report` and ends.
[[noreturn]] void exec_child(const char* program, const char* cwd, int report) {
  auto fail = [&report](int step) {
    int msg[2] = {step, errno};
    (void)!::write(report, msg, sizeof msg);
    ::_exit(127);
  };
  ::setsid();  // new session: no controlling terminal, a process group of its own
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) fail(0);
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(null_fd, fd) < 0) fail(0);
  }
  // The report pipe moves to descriptor 3 (closing itself on exec); every other goes.
  if (report != 3) {
    if (::dup2(report, 3) < 0) fail(0);
    report = 3;
    ::fcntl(report, F_SETFD, FD_CLOEXEC);
  }
  if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0) {
    for (int fd = 4; fd < 65536; ++fd) ::close(fd);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored signal stays ignored across exec (SIGPIPE above all): reset them all.
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  if (::chdir(cwd) != 0) fail(1);
  char* argv[] = {const_cast<char*>(program), nullptr};
  ::execv(program, argv);
  fail(2);
  ::_exit(127);  // not reached: fail() ends the child
}

}  // namespace

zorvik::Result<Launched> launch_detached(const fs::path& program, const fs::path& cwd) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return spawn_error(program, "pipe", errno);
  std::string program_text = program.string();
  std::string cwd_text = cwd.string();
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return spawn_error(program, "fork", err);
  }
  if (pid == 0) exec_child(program_text.c_str(), cwd_text.c_str(), report[1]);
  ::close(report[1]);
  // The pipe closes without data when exec succeeded.
  int msg[2] = {0, 0};
  ssize_t n;
  do n = ::read(report[0], msg, sizeof msg);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == sizeof msg) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    static constexpr const char* kSteps[] = {"/dev/null", "chdir", "exec"};
    return spawn_error(program, kSteps[msg[0] >= 0 && msg[0] < 3 ? msg[0] : 2], msg[1]);
  }
  int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (exit_fd < 0) {
    // Without a pidfd nobody could learn of the exit: end the child rather than leak it.
    int err = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return spawn_error(program, "pidfd_open", err);
  }
  return Launched{pid, exit_fd};
}

std::optional<int> reap_exited(pid_t pid) {
  int st = 0;
  pid_t r;
  do r = ::waitpid(pid, &st, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r != pid) return std::nullopt;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::optional<fs::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / name;
      std::error_code ec;
      if (fs::is_regular_file(fs::status(candidate, ec)) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace zorvik_app::platform
