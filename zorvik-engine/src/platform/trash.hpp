#pragma once
// Moving a file to the user's Trash. On Linux the freedesktop Trash through GIO (the home
// Trash under $XDG_DATA_HOME, or a volume's own Trash folder). The path is handed over as a
// file; it never becomes part of a script or command line. Blocking (run it on the
// blocking pool).

#include <string>

#include "zorvik/result.hpp"

namespace zorvik::platform {

// Fails with code "trash_failed" and the system's message as the detail.
Result<void> move_to_trash(const std::string& path);

}  // namespace zorvik::platform
