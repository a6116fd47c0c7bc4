#include "base/memory_policy.h"

#include <cstdlib> // defines __GLIBC__ with the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmor {

void ReturnLargeBlocksToTheSystem() {
#if defined(__GLIBC__)
    // Setting the limit at all also stops glibc from moving it.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void ReturnFreeMemoryToTheSystem() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace velmor
