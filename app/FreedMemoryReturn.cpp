#include "app/FreedMemoryReturn.h"

// Any C library header defines __GLIBC__ on glibc; without one the checks
// below never see it.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

FreedMemoryReturn::~FreedMemoryReturn()
{
#if defined(__GLIBC__)
    if (m_armed)
        malloc_trim(0);
#endif
}
