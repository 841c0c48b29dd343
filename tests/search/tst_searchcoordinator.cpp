/*
 * Drives the coordinator through its global, online and quick searches and checks what is emitted,
 * in which order, and what is dropped. A submit starts a timer; when it fires, the pass is queued
 * on a pool with one thread, and the results come back as signals, for global and quick searches
 * first the fast rows and then the merged rows with a total. A newer submit, blank text or a new
 * index makes earlier results stale. The tests must keep the event loop turning for this to
 * happen, and some of them reach into the pool and the timers to fix the order of events.
 */
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include "SearchTestData.h"
#include "search/SearchCoordinator.h"

#include <atomic>
#include <thread>

// Scheduling and delivery. Nothing here depends on how fast the machine is:
// submissions that must collapse are made without returning to the event
// loop, and ordering on the pool is forced by holding its one thread busy.

using Rows = QList<UnifiedSearchResultSnapshot>;

namespace {

// Three library assets and two catalog assets, without tags. "rock" matches three of them, two
// local and one from the catalog, while "rocky" matches only "Rocky Cliff".
SearchCoordinator::IndexPointer library()
{
    return SearchCoordinator::buildIndex(
        {localAsset(1, QStringLiteral("Rock Wall")), localAsset(2, QStringLiteral("Rocky Cliff")),
         localAsset(3, QStringLiteral("Oak Bark"))},
        {}, {catalogAsset(10, QStringLiteral("Rock Moss")), catalogAsset(11, QStringLiteral("Birch"))});
}

QStringList names(const Rows &rows)
{
    QStringList out;
    // A row carries both a local and an online part, and resultType tells which one is filled.
    for (const auto &row : rows)
        out.append(row.resultType == u"local" ? row.local.name : row.online.assetName);
    return out;
}

} // namespace

class TestSearchCoordinator : public QObject
{
    Q_OBJECT

private slots:
    void beforeAnyIndexAnswersEmpty();
    void burstOfSubmissionsRunsOnce();
    void fastThenMergedRows();
    void blankTextStopsAndEmitsNothing();
    void resubmitDropsResultsInFlight();
    void installingAnIndexDropsResults();
    void onlineSearch();
    void quickSearchLimitsAndLocalOnly();
    void quickSearchRunsBeforeWaitingSearches();
    void destructionWaitsForTheRunningPass();

private:
    // Occupies the coordinator's only pool thread until released.
    static void holdPool(SearchCoordinator &coordinator, QSemaphore &started, QSemaphore &release)
    {
        // Both semaphores are captured by reference, so they must outlive this task.
        coordinator.m_pool.start([&started, &release]() {
            started.release();
            release.acquire();
        });
        // Returns only once the task is running; otherwise a search submitted next might get the
        // thread first.
        started.acquire();
    }
};

void TestSearchCoordinator::beforeAnyIndexAnswersEmpty()
{
    SearchCoordinator coordinator;
    QSignalSpy fast(&coordinator, &SearchCoordinator::globalFastResultsReady);
    QSignalSpy full(&coordinator, &SearchCoordinator::globalResultsReady);
    QSignalSpy online(&coordinator, &SearchCoordinator::onlineResultsReady);
    // No index has been set, yet the search must still answer, with empty rows and a total of 0,
    // so that a caller is not left waiting.
    coordinator.submitGlobal(QStringLiteral("rock"), QString(), false);
    coordinator.submitOnline(QString(), QString(), QString());
    // The fast signal comes before this one, so its count can be checked afterwards without
    // another wait.
    QTRY_COMPARE(full.size(), 1);
    QCOMPARE(fast.size(), 1);
    QVERIFY(fast.at(0).at(0).value<Rows>().isEmpty());
    QVERIFY(full.at(0).at(0).value<Rows>().isEmpty());
    QCOMPARE(full.at(0).at(1).toInt(), 0);
    QTRY_COMPARE(online.size(), 1);
    QCOMPARE(online.at(0).at(1).toInt(), 0);
}

void TestSearchCoordinator::burstOfSubmissionsRunsOnce()
{
    SearchCoordinator coordinator;
    coordinator.setIndex(library());
    QSignalSpy fast(&coordinator, &SearchCoordinator::globalFastResultsReady);
    QSignalSpy full(&coordinator, &SearchCoordinator::globalResultsReady);
    // The loop never returns to the event loop, so no timer can fire between the submissions and
    // only the last text is searched. A pass for "rock" would have brought three rows instead of
    // one.
    for (const char *text : {"r", "ro", "roc", "rock", "rocky"})
        coordinator.submitGlobal(QString::fromLatin1(text), QString(), false);
    QTRY_COMPARE(full.size(), 1);
    QCOMPARE(fast.size(), 1);
    QCOMPARE(names(fast.at(0).at(0).value<Rows>()), QStringList{"Rocky Cliff"});
    // Nothing else is on its way.
    QTest::qWait(150);
    QCOMPARE(fast.size(), 1);
    QCOMPARE(full.size(), 1);
}

void TestSearchCoordinator::fastThenMergedRows()
{
    SearchCoordinator coordinator;
    coordinator.setIndex(library());
    // Both slots append to one list, which shows the order between the two signals; two separate
    // spies could not.
    QStringList order;
    connect(&coordinator, &SearchCoordinator::globalFastResultsReady, this, [&order](const Rows &rows) {
        order.append(QStringLiteral("fast:") + names(rows).join(u','));
    });
    connect(&coordinator, &SearchCoordinator::globalResultsReady, this, [&order](const Rows &rows, int total) {
        order.append(QStringLiteral("full:") + names(rows).join(u',') + u':' + QString::number(total));
    });
    // Every match is a fast row here, so the merged rows are empty; the
    // total still counts them.
    coordinator.submitGlobal(QStringLiteral("rock"), QString(), false);
    QTRY_COMPARE(order.size(), 2);
    QCOMPARE(order.at(0), QStringLiteral("fast:Rock Moss,Rock Wall,Rocky Cliff"));
    // Reads as the prefix, no names, and a total of 3.
    QCOMPARE(order.at(1), QStringLiteral("full::3"));

    order.clear();
    // No row passes this second argument, but both signals must still arrive.
    coordinator.submitGlobal(QStringLiteral("rock"), QStringLiteral("mesh"), false);
    QTRY_COMPARE(order.size(), 2);
    QCOMPARE(order.at(0), QStringLiteral("fast:"));

    order.clear();
    // The last argument limits the search to the library: "Rock Moss" goes and the total falls
    // from 3 to 2.
    coordinator.submitGlobal(QStringLiteral("rock"), QString(), true);
    QTRY_COMPARE(order.size(), 2);
    QCOMPARE(order.at(0), QStringLiteral("fast:Rock Wall,Rocky Cliff"));
    QCOMPARE(order.at(1), QStringLiteral("full::2"));
}

void TestSearchCoordinator::blankTextStopsAndEmitsNothing()
{
    SearchCoordinator coordinator;
    coordinator.setIndex(library());
    QSignalSpy fast(&coordinator, &SearchCoordinator::globalFastResultsReady);
    QSignalSpy full(&coordinator, &SearchCoordinator::globalResultsReady);
    QSignalSpy quick(&coordinator, &SearchCoordinator::quickSearchResultsReady);
    coordinator.submitGlobal(QStringLiteral("rock"), QString(), false);
    // Blank text of spaces and tabs cancels the search submitted just before, whose timer has had
    // no chance to fire. The quick search below does the same with an empty string.
    coordinator.submitGlobal(QStringLiteral(" \t "), QString(), false);
    coordinator.submitQuickSearch(QStringLiteral("rock"), false);
    coordinator.submitQuickSearch(QString(), false);
    // The absence of a signal cannot be waited for, so this gives the timers and the pool ample
    // time to emit something wrongly.
    QTest::qWait(200);
    QCOMPARE(fast.size(), 0);
    QCOMPARE(full.size(), 0);
    QCOMPARE(quick.size(), 0);
}

void TestSearchCoordinator::resubmitDropsResultsInFlight()
{
    SearchCoordinator coordinator;
    coordinator.setIndex(library());
    QSignalSpy full(&coordinator, &SearchCoordinator::globalResultsReady);
    int fastCount = 0;
    // Blank the search as soon as its fast rows arrive: the full rows of that
    // request, computed or not, must never be emitted.
    connect(&coordinator, &SearchCoordinator::globalFastResultsReady, this, [&](const Rows &) {
        ++fastCount;
        coordinator.submitGlobal(QString(), QString(), false);
    });
    coordinator.submitGlobal(QStringLiteral("rock"), QString(), false);
    QTRY_COMPARE(fastCount, 1);
    QTest::qWait(200);
    QCOMPARE(full.size(), 0);
    QCOMPARE(fastCount, 1);
}

void TestSearchCoordinator::installingAnIndexDropsResults()
{
    SearchCoordinator coordinator;
    coordinator.setIndex(library());
    QSignalSpy full(&coordinator, &SearchCoordinator::globalResultsReady);
    int fastCount = 0;
    connect(&coordinator, &SearchCoordinator::globalFastResultsReady, this, [&](const Rows &) {
        // Installs new sources only on the first delivery; doing it again would also drop the
        // results of the second search below.
        if (++fastCount == 1)
            coordinator.setSources({localAsset(5, QStringLiteral("Rock Pile"))}, {}, {});
    });
    coordinator.submitGlobal(QStringLiteral("rock"), QString(), false);
    QTRY_COMPARE(fastCount, 1);
    QTest::qWait(200);
    QCOMPARE(full.size(), 0); // dropped, and the install started no search
    QCOMPARE(fastCount, 1);

    // The next submit searches the new index.
    coordinator.submitGlobal(QStringLiteral("rock"), QString(), false);
    QTRY_COMPARE(full.size(), 1);
    QCOMPARE(fastCount, 2);
    // The old library would give 3 here, so a total of 1 shows that the new sources were searched.
    QCOMPARE(full.at(0).at(1).toInt(), 1);
}

void TestSearchCoordinator::onlineSearch()
{
    SearchCoordinator coordinator;
    OnlineCatalogAsset web = catalogAsset(12, QStringLiteral("Aspen"));
    web.thumbnailUrl = QStringLiteral("https://cdn.example/aspen.webp");
    // A different creator puts this asset outside the creator filter used below, which keeps two
    // of the three.
    web.creatorSlug = QStringLiteral("ambientcg");
    coordinator.setSources({localAsset(1, QStringLiteral("Apple"))}, {},
                           {catalogAsset(10, QStringLiteral("Rock Moss")), catalogAsset(11, QStringLiteral("Birch")), web});
    QSignalSpy online(&coordinator, &SearchCoordinator::onlineResultsReady);

    // Unlike a global search, a blank online search is valid and lists the whole catalog. It is
    // submitted right after setSources and must already see those sources.
    coordinator.submitOnline(QString(), QString(), QString());
    QTRY_COMPARE(online.size(), 1);
    auto assets = online.at(0).at(0).value<QList<OnlineCatalogAsset>>();
    QCOMPARE(assets.size(), 3);
    // "Apple" would sort first if library assets were included.
    QCOMPARE(assets.at(0).assetName, QStringLiteral("Aspen")); // name order, library excluded
    QCOMPARE(assets.at(0).thumbnailUrl, QStringLiteral("https://cdn.example/aspen.webp"));
    QCOMPARE(online.at(0).at(1).toInt(), 3);

    coordinator.submitOnline(QString(), QStringLiteral("PolyHaven"), QString());
    QTRY_COMPARE(online.size(), 2);
    // The spy keeps earlier emissions, so the second answer is at position 1.
    QCOMPARE(online.at(1).at(1).toInt(), 2);
}

void TestSearchCoordinator::quickSearchLimitsAndLocalOnly()
{
    QList<AssetSummary> assets;
    for (int i = 0; i < 40; ++i)
        assets.append(localAsset(i + 1, QStringLiteral("Stone %1").arg(i)));
    SearchCoordinator coordinator;
    // The catalog asset matches "stone" too, so a total of 40 rather than 41 shows that it was
    // left out.
    coordinator.setSources(assets, {}, {catalogAsset(100, QStringLiteral("Stone Wall"))});
    QSignalSpy fast(&coordinator, &SearchCoordinator::quickSearchFastResultsReady);
    QSignalSpy full(&coordinator, &SearchCoordinator::quickSearchResultsReady);
    coordinator.submitQuickSearch(QStringLiteral("stone"), true);
    QTRY_COMPARE(full.size(), 1);
    const Rows fastRows = fast.at(0).at(0).value<Rows>();
    const Rows merged = full.at(0).at(0).value<Rows>();
    QCOMPARE(fastRows.size(), 8);
    // Fast and merged rows share one limit of 20: after 8 fast rows the second signal brings the
    // other 12, while the total still counts all 40 matches.
    QCOMPARE(fastRows.size() + merged.size(), 20);
    QCOMPARE(full.at(0).at(1).toInt(), 40);
    for (const auto &row : fastRows + merged)
        QCOMPARE(row.resultType, QStringLiteral("local"));
}

void TestSearchCoordinator::quickSearchRunsBeforeWaitingSearches()
{
    SearchCoordinator coordinator;
    coordinator.setIndex(library());
    // Only one signal of each search is connected, so three entries mean that all three searches
    // have answered.
    QStringList order;
    connect(&coordinator, &SearchCoordinator::globalFastResultsReady, this,
            [&order](const Rows &) { order.append(QStringLiteral("global")); });
    connect(&coordinator, &SearchCoordinator::onlineResultsReady, this,
            [&order](const QList<OnlineCatalogAsset> &, int) { order.append(QStringLiteral("online")); });
    connect(&coordinator, &SearchCoordinator::quickSearchFastResultsReady, this,
            [&order](const Rows &) { order.append(QStringLiteral("quick")); });

    QSemaphore started;
    QSemaphore release;
    holdPool(coordinator, started, release);
    coordinator.submitGlobal(QStringLiteral("rock"), QString(), false);
    // An inactive timer means that it has fired and its pass is queued. Waiting for this before
    // the next submit fixes the order in the queue as global, online, quick.
    QTRY_VERIFY(!coordinator.m_globalTimer.isActive()); // queued behind the held thread
    coordinator.submitOnline(QStringLiteral("rock"), QString(), QString());
    QTRY_VERIFY(!coordinator.m_onlineTimer.isActive());
    coordinator.submitQuickSearch(QStringLiteral("rock"), false);
    QTRY_VERIFY(!coordinator.m_quickTimer.isActive());
    release.release();
    QTRY_COMPARE(order.size(), 3);
    // The quick search was queued last but overtakes the other two, which keep their own order.
    QCOMPARE(order, (QStringList{"quick", "global", "online"}));
}

void TestSearchCoordinator::destructionWaitsForTheRunningPass()
{
    // Created on the heap so that the test decides when it is destroyed.
    auto *coordinator = new SearchCoordinator;
    coordinator->setIndex(library());
    int emitted = 0;
    connect(coordinator, &SearchCoordinator::globalFastResultsReady, this, [&emitted](const Rows &) { ++emitted; });

    QSemaphore started;
    QSemaphore release;
    // Written on the pool thread and read on this one.
    std::atomic<bool> finished = false;
    coordinator->m_pool.start([&]() {
        started.release();
        release.acquire();
        finished = true;
    });
    started.acquire();
    coordinator->submitGlobal(QStringLiteral("rock"), QString(), false);
    QTRY_VERIFY(!coordinator->m_globalTimer.isActive()); // the search waits in the pool

    // This thread will be blocked inside the delete, so another one has to release the task. The
    // delay lets the destructor start first; otherwise the task could be over before there was
    // anything to wait for.
    std::thread releaser([&release]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release.release();
    });
    delete coordinator; // discards the waiting search, blocks on the running task
    QVERIFY(finished);
    // Must be joined before it goes out of scope, since destroying a joinable std::thread ends the
    // program.
    releaser.join();
    // Gives a result that was still on its way the chance to show up.
    QTest::qWait(100);
    QCOMPARE(emitted, 0);
}

QTEST_GUILESS_MAIN(TestSearchCoordinator)
#include "tst_searchcoordinator.moc"
