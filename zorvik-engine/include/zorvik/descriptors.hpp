#pragma once
// The program's descriptor limit (RLIMIT_NOFILE) and how many descriptors it holds.
//
// Most sessions start a program with a soft limit of 1024 descriptors and a far higher hard
// one. The desktop program raises its soft limit to the hard one at start, so that clients
// of the local API cannot take every descriptor the engine needs; every child it starts gets
// back the soft limit the program itself was given, so services see no change.
// Any thread; none of these blocks.

#include <cstddef>

namespace zorvik {

// Raises the soft descriptor limit to the hard limit and remembers the soft limit it had,
// which children are given back from then on. Once per process, before other threads
// start. False when the limit could not be read or changed (then nothing changes).
bool raise_descriptor_limit();

// The soft descriptor limit now (0 when it cannot be read; "unlimited" as SIZE_MAX).
size_t descriptor_limit();

// How many descriptors the process holds now: the soft limit when not one is left, 0 when
// it cannot tell. Reads the process's descriptor table: the cost grows with the count.
size_t open_descriptor_count();

}  // namespace zorvik
