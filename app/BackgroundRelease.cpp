#include "app/BackgroundRelease.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

BackgroundRelease::BackgroundRelease()
{
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("BackgroundRelease"));
}

BackgroundRelease::~BackgroundRelease()
{
    m_pool.waitForDone();
}

void BackgroundRelease::returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
