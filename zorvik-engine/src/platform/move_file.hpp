#pragma once
// Moving a file to a new name without ever replacing what already bears that name.
//
// rename(2) replaces its target in one step, so a check for a free name followed by a rename
// can still destroy a file that appeared in between. move_no_replace makes the check and the
// move one step. Blocking; safe from any thread.

#include <filesystem>

#include "zorvik/result.hpp"

namespace zorvik::platform {

// Moves `from` (the entry itself: a symbolic link is moved, not followed) to `to` in the same
// file system. Error code "exists" when something is already at `to`, which is left as it
// was; "io" for any other failure (`from` is then where it was).
Result<void> move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zorvik::platform
