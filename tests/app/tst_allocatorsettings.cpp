#include "app/AllocatorSettings.h"
#include "app/BackgroundRelease.h"

#include <QtTest>

#include <jemalloc/jemalloc.h>
#include <sqlite3.h>

#include <cstdlib>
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
};

QTEST_GUILESS_MAIN(TestAllocatorSettings)
#include "tst_allocatorsettings.moc"
