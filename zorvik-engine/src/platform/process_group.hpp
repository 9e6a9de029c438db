#pragma once
// Child processes at the OS edge: the one way the program starts a child (services, probes,
// package managers, lsof, git), and signalling, probing and reaping process groups.
// Linux implementation in process_group_linux.cpp.
//
// Spawn steps, each for a reason:
//  - the child leads a new group, so one signal reaches everything it spawns; the group sits
//    in a new session of its own, led by the child:
//    - it never reads or stops on the terminal the program may have been started from;
//    - the scheduler weighs each session as one (Linux autogroups): children left in the
//      program's session would share one weight with the program and everything else in
//      it, so a burst of starts got a small part of a machine other sessions keep busy;
//  - stdin from /dev/null: a child never reads the program's terminal;
//  - stdout/stderr to pipes: the caller reads them;
//  - signal mask cleared and every disposition reset to default: an ignored SIGPIPE or a
//    blocked SIGTERM would otherwise survive exec;
//  - every other descriptor closed: a child never inherits the API's listening socket;
//  - the soft descriptor limit the program was started with is given back: the program
//    raises its own (zorvik/descriptors.hpp), a service sees the one it would have had;
//  - vfork, not fork: the child shares our memory until it execs, so starting one costs the
//    same however large the program has grown.
// A failure before exec (working folder missing, program not found or not executable)
// comes back to the caller as the error text of the failed step.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorvik/result.hpp"

namespace zorvik::platform {

struct SpawnRequest {
  std::string program;              // a path, or a bare name looked up on the PATH of `env`
  std::vector<std::string> argv;    // argv[0] included
  std::string cwd;                  // empty: inherit
  std::vector<std::string> env;     // "NAME=value" entries, the whole environment
  // A program that outlives the request (a terminal emulator): its output goes to /dev/null
  // instead of pipes.
  bool detached = false;
};

struct SpawnedChild {
  pid_t pid = -1;       // also the process group id
  int stdout_fd = -1;   // read ends, close-on-exec; the caller closes them (-1 when detached)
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

// When the process `pid` started, in ms since the Unix epoch (from its age, so a wall clock
// set since then moves it too). Nothing when the process is gone or cannot be read.
std::optional<uint64_t> process_start_ms(pid_t pid);

}  // namespace zorvik::platform
