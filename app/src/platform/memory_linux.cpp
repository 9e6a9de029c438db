#include "platform/memory.hpp"

#include <malloc.h>

namespace zorvik_app::platform {

void return_free_memory() { ::malloc_trim(0); }

}  // namespace zorvik_app::platform
