#pragma once
// Process groups of services: spawning a child as the leader of a new group, signalling and
// probing the group, and reaping the child. Linux implementation in process_group_linux.cpp.
//
// Spawn steps, each for a reason:
//  - setpgid(0, 0): the child leads a new group, so a stop reaches everything it spawns;
//  - stdin from /dev/null: a service never reads the program's terminal;
//  - stdout/stderr to pipes (or /dev/null): the engine reads them;
//  - signal mask cleared and every disposition reset to default: an ignored SIGPIPE or a
//    blocked SIGTERM would otherwise survive exec;
//  - every other descriptor closed: a service never inherits the API's listening socket.
// A failure before exec (working folder missing, program not executable) comes back to the
// caller as the error text of the failed step, through a close-on-exec error pipe.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "zorvik/result.hpp"

namespace zorvik::platform {

struct SpawnRequest {
  std::string program;              // path or name found on the child's PATH
  std::vector<std::string> argv;    // argv[0] included
  std::string cwd;                  // empty: inherit
  std::vector<std::string> env;     // "NAME=value" entries, the whole environment
  bool capture_output = true;       // false: stdout and stderr go to /dev/null
};

struct SpawnedChild {
  pid_t pid = -1;       // also the process group id
  int stdout_fd = -1;   // read ends, close-on-exec; -1 without capture
  int stderr_fd = -1;
};

// Error code "spawn_failed"; detail is the OS text (e.g. "No such file or directory (os error 2)").
Result<SpawnedChild> spawn_group_leader(const SpawnRequest& request);

// How a child ended: an exit code, or none (killed by a signal, or waiting failed).
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
};

// Blocks until `pid` ends and reaps it.
ExitStatus wait_child(pid_t pid);
// A descriptor that becomes readable when `pid` ends (pidfd), or -1 when the kernel has none.
int open_exit_fd(pid_t pid);
// Reaps `pid` if it has ended; nothing while it runs.
std::optional<ExitStatus> try_reap(pid_t pid);

// Sends `sig` to the group; errors are ignored (returns false).
bool signal_group(pid_t pgid, int sig);

enum class GroupState { alive, gone };
// Signal 0 to the group: ESRCH means gone. A group whose only members are zombies also counts
// as gone (on Linux a zombie keeps its group id until it is reaped by its parent).
GroupState probe_group(pid_t pgid);

// The program's own process group.
pid_t own_process_group();

// A group id that may be signalled: not 0, not 1 (init), not our own group.
bool signallable_group(pid_t pgid);

// Runs a child to completion, capturing its standard output, for at most `timeout_ms`
// (then its group is killed and nothing is returned). Blocking. Nothing when it cannot run.
struct Captured {
  ExitStatus status;
  std::string out;
};
std::optional<Captured> run_capture_blocking(const SpawnRequest& request, int timeout_ms);

}  // namespace zorvik::platform
