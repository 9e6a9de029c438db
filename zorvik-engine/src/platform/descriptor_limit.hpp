#pragma once
// The soft descriptor limit a child is given: the one the program started with, when
// raise_descriptor_limit() changed it.
#include <sys/resource.h>

#include <optional>

namespace zorvik::platform {

// The limit to restore in a child before it runs its program, or nothing when the
// program's own limit is the one it started with.
std::optional<rlimit> inherited_descriptor_limit();

}  // namespace zorvik::platform
