#include "app/AllocatorSettings.h"

// Any C library header defines __GLIBC__ on glibc; without one the checks
// below never see it.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void AllocatorSettings::apply()
{
#if defined(__GLIBC__)
    // One arena for the whole process: what one load frees, the next reuses.
    // Threads keep their own caches of small blocks, so they rarely wait for it.
    ::mallopt(M_ARENA_MAX, 1);
    // A fixed threshold (glibc's own starting value): blocks of 128 KiB and
    // more (the load's lists and hash tables) are always mapped on their own
    // and go straight back to the system when freed.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}
