#include "app/BackgroundRelease.h"

#include <QDeadlineTimer>

#include <jemalloc/jemalloc.h>

#include <chrono>
#include <cstdint>
#include <thread>

#define KOLVEX_STRINGIFY_HELPER(x) #x
#define KOLVEX_STRINGIFY(x) KOLVEX_STRINGIFY_HELPER(x)

BackgroundRelease::BackgroundRelease()
{
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("BackgroundRelease"));
}

BackgroundRelease::~BackgroundRelease()
{
    m_pool.waitForDone();
}

namespace {

// Free pages not yet handed back, over every arena; 0 when the allocator
// keeps no statistics (nothing to wait for then). Statistics are a snapshot
// taken at an epoch step.
size_t dirtyPages()
{
    uint64_t epoch = 1;
    size_t size = sizeof(epoch);
    if (::mallctl("epoch", &epoch, &size, &epoch, size) != 0)
        return 0;
    size_t pages = 0;
    size = sizeof(pages);
    if (::mallctl("stats.arenas." KOLVEX_STRINGIFY(MALLCTL_ARENAS_ALL) ".pdirty", &pages, &size, nullptr, 0) != 0)
        return 0;
    return pages;
}

} // namespace

void BackgroundRelease::returnFreePages()
{
    ::mallctl("arena." KOLVEX_STRINGIFY(MALLCTL_ARENAS_ALL) ".purge", nullptr, nullptr, nullptr, 0);
}

void BackgroundRelease::returnAllFreePages()
{
    // A purge meets an arena another thread is purging and passes it over:
    // that purge covers only the pages it took when it began. What other
    // threads free meanwhile also counts, hence a few pages (1 MiB) allowed
    // and the bound on trying.
    constexpr size_t FewPages = 256;
    const QDeadlineTimer giveUp(2000);
    returnFreePages();
    while (dirtyPages() >= FewPages && !giveUp.hasExpired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        returnFreePages();
    }
}
