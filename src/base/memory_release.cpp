#include "base/memory_release.hpp"

// Any C library header names the library (__GLIBC__) for the choice below.
#include <cstdlib>

#if defined(__APPLE__)
#include <malloc/malloc.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarnwick {

void release_free_memory() {
#if defined(__APPLE__)
    // Every zone, as much as it can give.
    malloc_zone_pressure_relief(nullptr, 0);
#elif defined(__GLIBC__)
    // Every arena's free pages, keeping no pad at the heap's top.
    malloc_trim(0);
#endif
}

}  // namespace tarnwick
