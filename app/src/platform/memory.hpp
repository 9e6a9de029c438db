#pragma once
// Giving memory back to the system.

namespace zorvik_app::platform {

// Makes every thread allocate from one heap. Call first thing in main, before any thread
// starts. The allocator otherwise gives busy threads heaps of their own, and the free space
// at the end of those stays resident (up to a few MB each after a burst): return_free_memory
// cannot hand it back.
void use_one_heap();

// Returns the heap's free memory to the system (the allocator otherwise keeps what a burst of
// work left behind). Costs a walk over the heap: call it after a burst, not on a hot path.
void return_free_memory();

}  // namespace zorvik_app::platform
