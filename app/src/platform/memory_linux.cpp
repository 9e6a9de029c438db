/*
 * Implements both heap controls with glibc's mallopt arena limit and malloc_trim.
 */
#include "platform/memory.hpp"

#include <malloc.h>

namespace zorvik_app::platform {

void use_one_heap() { ::mallopt(M_ARENA_MAX, 1); }

void return_free_memory() { ::malloc_trim(0); }

}  // namespace zorvik_app::platform
