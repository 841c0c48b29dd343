#include "app/FreedMemoryReturn.h"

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
