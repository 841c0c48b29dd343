#include "app/AllocatorSettings.h"
#include "app/BackgroundRelease.h"

#include <QtTest>

#include <jemalloc/jemalloc.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <semaphore>
#include <thread>
#include <vector>

namespace {

#define STRINGIFY_HELPER(x) #x
#define STRINGIFY(x) STRINGIFY_HELPER(x)
const char *const AllArenasDirtyPages = "stats.arenas." STRINGIFY(MALLCTL_ARENAS_ALL) ".pdirty";

// Statistics are a snapshot taken at the last epoch step.
void refreshStatistics()
{
    quint64 epoch = 1;
    size_t size = sizeof(epoch);
    ::mallctl("epoch", &epoch, &size, &epoch, size);
}

size_t sizeStatistic(const char *name)
{
    refreshStatistics();
    size_t value = 0;
    size_t size = sizeof(value);
    if (::mallctl(name, &value, &size, nullptr, 0) != 0)
        return size_t(-1);
    return value;
}

// An arena whose first purge (of either kind) waits until let go: another
// thread purging its pages while the release thread asks for a purge too.
// Everything else goes to the allocator's own page functions.
struct HeldPurgeArena
{
    static inline extent_hooks_t *standard = nullptr;
    static inline std::atomic<bool> holdNext{false};
    static inline std::binary_semaphore purgeBegan{0};
    static inline std::binary_semaphore purgeMayEnd{0};

    static void holdIfAsked()
    {
        if (holdNext.exchange(false)) {
            purgeBegan.release();
            purgeMayEnd.acquire();
        }
    }
    static void *alloc(extent_hooks_t *, void *address, size_t size, size_t alignment, bool *zero,
                       bool *commit, unsigned arena)
    {
        return standard->alloc(standard, address, size, alignment, zero, commit, arena);
    }
    static bool dalloc(extent_hooks_t *, void *address, size_t size, bool committed, unsigned arena)
    {
        return standard->dalloc(standard, address, size, committed, arena);
    }
    static void destroy(extent_hooks_t *, void *address, size_t size, bool committed, unsigned arena)
    {
        standard->destroy(standard, address, size, committed, arena);
    }
    static bool commit(extent_hooks_t *, void *address, size_t size, size_t offset, size_t length,
                       unsigned arena)
    {
        return standard->commit(standard, address, size, offset, length, arena);
    }
    static bool decommit(extent_hooks_t *, void *address, size_t size, size_t offset, size_t length,
                         unsigned arena)
    {
        return standard->decommit(standard, address, size, offset, length, arena);
    }
    static bool purgeLazy(extent_hooks_t *, void *address, size_t size, size_t offset, size_t length,
                          unsigned arena)
    {
        holdIfAsked();
        return !standard->purge_lazy
            || standard->purge_lazy(standard, address, size, offset, length, arena);
    }
    static bool purgeForced(extent_hooks_t *, void *address, size_t size, size_t offset, size_t length,
                            unsigned arena)
    {
        holdIfAsked();
        return !standard->purge_forced
            || standard->purge_forced(standard, address, size, offset, length, arena);
    }
    static bool split(extent_hooks_t *, void *address, size_t size, size_t sizeA, size_t sizeB,
                      bool committed, unsigned arena)
    {
        return standard->split(standard, address, size, sizeA, sizeB, committed, arena);
    }
    static bool merge(extent_hooks_t *, void *addressA, size_t sizeA, void *addressB, size_t sizeB,
                      bool committed, unsigned arena)
    {
        return standard->merge(standard, addressA, sizeA, addressB, sizeB, committed, arena);
    }
    static inline extent_hooks_t hooks = {alloc, dalloc, destroy, commit, decommit,
                                          purgeLazy, purgeForced, split, merge};

    // A new arena with these hooks; its index.
    static unsigned create()
    {
        size_t size = sizeof(standard);
        if (::mallctl("arena.0.extent_hooks", &standard, &size, nullptr, 0) != 0)
            return unsigned(-1);
        extent_hooks_t *ours = &hooks;
        unsigned index = 0;
        size = sizeof(index);
        if (::mallctl("arenas.create", &index, &size, &ours, sizeof(ours)) != 0)
            return unsigned(-1);
        return index;
    }
};

// Many small blocks freed one by one, straight to their arena.
struct SmallBlocks
{
    std::vector<void *> list;
    explicit SmallBlocks(int flags)
    {
        list.reserve(400000);
        for (int i = 0; i < 400000; ++i)
            list.push_back(::mallocx(48 + i % 80, flags));
    }
    SmallBlocks(SmallBlocks &&) noexcept = default;
    ~SmallBlocks()
    {
        for (void *block : list)
            ::dallocx(block, MALLOCX_TCACHE_NONE);
    }
};

} // namespace

class TestAllocatorSettings : public QObject
{
    Q_OBJECT

private slots:
    // Linked in, jemalloc must serve the process's malloc (libc's would
    // leave its statistics unmoved) and run its background purging.
    void jemallocServesTheProcess()
    {
        AllocatorSettings::apply();
        bool background = false;
        size_t size = sizeof(background);
        QCOMPARE(::mallctl("background_thread", &background, &size, nullptr, 0), 0);
        QVERIFY(background);

        const size_t before = sizeStatistic("stats.allocated");
        QVERIFY(before != size_t(-1));
        void *block = std::malloc(64 << 20);
        QVERIFY(block);
        const size_t during = sizeStatistic("stats.allocated");
        std::free(block);
        QVERIFY2(during >= before + (64 << 20), qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(during)));

        // SQLite allocates without its statistics (and their process-wide
        // lock): a connection's allocations leave the count at nothing.
        sqlite3 *handle = nullptr;
        QCOMPARE(sqlite3_open(":memory:", &handle), SQLITE_OK);
        QCOMPARE(sqlite3_exec(handle, "CREATE TABLE t(x); INSERT INTO t VALUES(randomblob(100000));",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        QCOMPARE(sqlite3_memory_used(), sqlite3_int64(0));
        sqlite3_close(handle);
    }

    // A freed load is many small blocks allocated by workers: their pages
    // stay dirty (resident) until the release thread, once it has freed all
    // it was given, purges every arena, those of finished threads included.
    void releaseHandsFreedPagesBack()
    {
        auto blocks = std::make_shared<std::vector<void *>>();
        std::thread worker([&blocks] {
            for (int i = 0; i < 400000; ++i)
                blocks->push_back(std::malloc(48 + i % 80));
        });
        worker.join();
        struct Blocks
        {
            std::shared_ptr<std::vector<void *>> list;
            ~Blocks()
            {
                if (list)
                    for (void *block : *list)
                        std::free(block);
            }
            Blocks(std::shared_ptr<std::vector<void *>> l) : list(std::move(l)) {}
            Blocks(Blocks &&other) noexcept : list(std::move(other.list)) {}
        };
        BackgroundRelease release;
        // Handed over whole: the release holds the only reference, so the
        // list itself (4 MiB) is freed on its thread too, before the purge.
        // A reference kept here until after the hand-over left the list to
        // be freed after the purge whenever the release thread ran first (on
        // a loaded machine), some 1,000 dirty pages.
        release.release(Blocks(std::move(blocks)));
        QVERIFY(!blocks);
        QTRY_VERIFY(release.idle());
        // Some ~9,000 pages were freed; what is dirty now is what the test's
        // own wait freed since (a few pages).
        const size_t afterRelease = sizeStatistic(AllArenasDirtyPages);
        QVERIFY2(afterRelease < 256, qPrintable(QString::number(afterRelease)));

        // Without the release thread's purge the same frees leave pages dirty.
        std::vector<void *> more;
        for (int i = 0; i < 400000; ++i)
            more.push_back(std::malloc(48 + i % 80));
        for (void *block : more)
            std::free(block);
        const size_t unreturned = sizeStatistic(AllArenasDirtyPages);
        QVERIFY2(unreturned > 2000, qPrintable(QString::number(unreturned)));
    }

    // A purge asked while another thread purges the same arena (the
    // allocator's background thread decaying, on a busy machine) finds that
    // arena taken and passes it over; the release asks again until its pages
    // are back.
    void releaseWaitsOutAPurgeUnderWay()
    {
        const unsigned arena = HeldPurgeArena::create();
        QVERIFY(arena != unsigned(-1));
        const int inArena = MALLOCX_ARENA(arena) | MALLOCX_TCACHE_NONE;
        SmallBlocks blocks(inArena);
        // Something for the other purge to work on; under the size the
        // allocator purges at once when freed (8 MiB).
        ::dallocx(::mallocx(1 << 20, inArena), MALLOCX_TCACHE_NONE);

        HeldPurgeArena::holdNext = true;
        const QByteArray purge = "arena." + QByteArray::number(arena) + ".purge";
        std::thread otherPurge([&purge] { ::mallctl(purge.constData(), nullptr, nullptr, nullptr, 0); });
        // The background thread may be the one held instead; either way a
        // purge of this arena is under way.
        QVERIFY(HeldPurgeArena::purgeBegan.try_acquire_for(std::chrono::seconds(60)));

        BackgroundRelease release;
        release.release(std::move(blocks));
        // The release's first purge most likely runs meanwhile; when it does
        // not, it simply finds nothing held.
        QTest::qWait(50);
        HeldPurgeArena::purgeMayEnd.release();
        otherPurge.join();
        QTRY_VERIFY(release.idle());

        const QByteArray arenaDirty = "stats.arenas." + QByteArray::number(arena) + ".pdirty";
        const size_t left = sizeStatistic(arenaDirty.constData());
        QVERIFY2(left < 256, qPrintable(QString::number(left)));
    }
};

QTEST_GUILESS_MAIN(TestAllocatorSettings)
#include "tst_allocatorsettings.moc"
