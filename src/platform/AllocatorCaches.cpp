#include "platform/AllocatorCaches.h"

#include <malloc.h>

namespace Quarn::Platform
{
void boundAllocatorCaches(int arenas)
{
    ::mallopt(M_ARENA_MAX, arenas < 1 ? 1 : arenas);
    // A threshold set by hand is never raised by the allocator; nor is the one
    // for giving the top of a heap back.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kAllocatorMapThresholdBytes));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kAllocatorMapThresholdBytes));
}

void releaseFreeMemory()
{
    ::malloc_trim(0);
}
} // namespace Quarn::Platform
