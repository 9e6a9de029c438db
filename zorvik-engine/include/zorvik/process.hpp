#pragma once
// Child processes: run a program with its output captured, wait for it under a time
// limit, kill its process group when the limit passes.
//
// Every child is started the same way as a service (platform/process_group.hpp): it leads
// a new process group of its own, reads standard input from /dev/null, writes standard
// output and standard error to pipes of ours, has an empty signal mask and default signal
// dispositions, and inherits no other descriptor. Its environment is the program's own with
// `env` set on top.
//
// run_process is a coroutine for the run time: it never blocks a thread while it waits.
// Cancelling it (or destroying its frame) kills the child's group and reaps the child.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zorvik/result.hpp"

namespace zorvik {

struct ProcessSpec {
  // A path, or a bare name looked up on the child's PATH (ours unless `env` sets one).
  std::string program;
  // Arguments after argv[0] (argv[0] is `program`).
  std::vector<std::string> args;
  // Working directory; the program's own when absent.
  std::optional<std::filesystem::path> cwd;
  // Variables set on top of the program's own environment; a later pair replaces an
  // earlier one (or an inherited variable) of the same name.
  std::vector<std::pair<std::string, std::string>> env;
};

struct ProcessOutput {
  bool timed_out = false;  // the limit passed: the group was killed, output is partial
  int exit_code = -1;      // the exit status when the child exited normally, else -1
  int signal = 0;          // the signal that ended the child, else 0
  std::string out;         // raw bytes of standard output (at most the cap)
  std::string err;         // raw bytes of standard error (at most the cap)

  // Exited normally with status 0 before the limit.
  bool success() const { return !timed_out && signal == 0 && exit_code == 0; }
};

// Bytes kept of each output stream; further output is read and dropped so that the child
// never blocks on a full pipe.
inline constexpr size_t kProcessOutputCap = 16 * 1024 * 1024;

// Runs the child to its end and collects its output. The limit counts from the start and
// covers both the exit and the end of both output streams; when it passes, the whole group
// is killed with SIGKILL, the child is reaped and the output has timed_out set, also when
// the child itself had already exited and only something it left behind kept a stream
// open. Fails (code "spawn_failed", detail naming the program and the system error) when
// the program cannot be executed, the working directory does not exist or a pipe cannot be
// made.
boost::asio::awaitable<Result<ProcessOutput>> run_process(ProcessSpec spec, std::chrono::milliseconds limit,
                                                          size_t output_cap = kProcessOutputCap);

// The stream a chunk of output was read from.
enum class OutputStream { out, err };
// Receives each read of a child's output as it arrives (1 to kStreamChunkSize bytes). The
// two streams are read concurrently, so it may be called from two threads at once.
using OutputChunkFn = std::function<void(OutputStream, std::string_view)>;
inline constexpr size_t kStreamChunkSize = 4096;

// run_process that also hands every read of either stream to `on_chunk` while the child
// runs; the output is still collected in full (no cap) and returned at the end.
boost::asio::awaitable<Result<ProcessOutput>> run_process_streamed(ProcessSpec spec, std::chrono::milliseconds limit,
                                                                   OutputChunkFn on_chunk);

// A program that outlives the request and the program itself (a terminal emulator opened on
// a folder): started like every other child, except that it leads a new session (no
// controlling terminal) and writes to /dev/null. Fails as run_process does.
struct DetachedChild {
  pid_t pid = -1;
  int exit_fd = -1;  // turns readable once the child has ended; the caller closes it
};
Result<DetachedChild> spawn_detached(ProcessSpec spec);

// The exit status of an ended child (-1 when a signal ended it), reaping it; nothing while
// it runs.
std::optional<int> reap_child(pid_t pid);

// run_process on a context of its own, for callers that may block (start-up). Blocking.
Result<ProcessOutput> run_process_blocking(ProcessSpec spec, std::chrono::milliseconds limit,
                                           size_t output_cap = kProcessOutputCap);

}  // namespace zorvik
