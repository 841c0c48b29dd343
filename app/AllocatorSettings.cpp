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
    // The arenas stay per thread: with one arena for the whole process the
    // window's thread waited up to most of a second on the release thread's
    // frees and trim after a load.
    //
    // A fixed threshold (glibc's own starting value): blocks of 128 KiB and
    // more (the load's lists and hash tables) are always mapped on their own
    // and go straight back to the system when freed.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}
