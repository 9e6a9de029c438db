#pragma once
// Giving memory back to the system.

namespace zorvik_app::platform {

// Returns the heap's free memory to the system (the allocator otherwise keeps what a burst of
// work left behind). Costs a walk over the heap: call it after a burst, not on a hot path.
void return_free_memory();

}  // namespace zorvik_app::platform
