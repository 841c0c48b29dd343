#include "app/BackgroundRelease.h"

BackgroundRelease::BackgroundRelease()
{
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("BackgroundRelease"));
}

BackgroundRelease::~BackgroundRelease()
{
    m_pool.waitForDone();
}
