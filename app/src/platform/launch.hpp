#pragma once
// Starting a desktop program that outlives the request: a terminal emulator opened on a
// folder. The child leads a new session (no terminal, its own process group), reads from
// and writes to /dev/null (so it never blocks on or dies by a pipe of ours), starts with an
// empty signal mask and default dispositions, inherits no other descriptor and runs in
// `cwd`. The caller reaps it (reap_exited) once exit_fd turns readable.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zorvik/result.hpp"

namespace zorvik_app::platform {

struct Launched {
  pid_t pid = -1;
  int exit_fd = -1;  // readable once the child has ended (the caller closes it)
};

// Fails (code "spawn_failed") when the program cannot be executed or the folder cannot be
// entered, with the system's message; the child is then already reaped.
zorvik::Result<Launched> launch_detached(const std::filesystem::path& program, const std::filesystem::path& cwd);

// The exit status of an ended child (-1 when a signal ended it), reaping it; nothing while
// it runs.
std::optional<int> reap_exited(pid_t pid);

// The first regular, executable file named `name` in the folders of the PATH variable.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace zorvik_app::platform
