/*
 * Runs TrovexCatalog from request to displayed row against a fake HTTPS server and a database,
 * both held by a fixture. A test first sets the server's answers and the stored rows and times,
 * then calls initialize(), refresh(), rebuild() or startRssUpdate(), and waits on the status or on
 * captured log lines. It then compares the requests received, the rows stored and the rows shown.
 * The order matters: what is stored before initialize() decides whether the client starts a full
 * sync, refreshes metadata or checks the feed. The captured log is shared by all tests and emptied
 * before each.
 */
#include "TrovexCatalogFixture.h"

#include <algorithm>
#include <ctime>

using namespace CatalogTest;

class TestTrovexCatalog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void timestamps_data();
    void timestamps();
    void firstStartSyncsSixPages();
    void startup_data();
    void startup();
    void syncStops_data();
    void syncStops();
    void shortCatalogCompletes_data();
    void shortCatalogCompletes();
    void databaseFailureKeepsEarlierPages();
    void metadataPartialFailure();
    void emptyCreatorsKeepPrevious();
    void oversizedMetadata_data();
    void oversizedMetadata();
    void oversizedCreatorsAtFirstStart();
    void largeCatalogMatchesByLookup();
    void supportAndLists();
    void vanishedCreatorHidesItsAssets();
    void refreshReadsVisibleRows();
    void rssNewItems();
    void rssCap();
    void rssNotXml();
    void rssThrottle();
    void busyGuards();
    void rebuildClearsAndRestarts();
    void destroyedWhileParsing();
};

// Runs once before the other tests. The test certificate authority has to be trusted before a
// client connects to the fake server, and the message handler has to be in place before log lines
// can be searched.
void TestTrovexCatalog::initTestCase()
{
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
    TestCertificates::trustTestCa();
    previousHandler = qInstallMessageHandler(captureMessage);
}

// Qt Test calls this before each test and each data row, so log searches and counts such as
// rssEnds() start from nothing and cannot be met by lines from an earlier row.
void TestTrovexCatalog::init()
{
    logLines().clear();
}

// The rows place the freshness limit between one hour and eight days. A negative argument to
// timestampAgo() gives a time in the future, and text that is empty or cannot be parsed counts as
// old, which leads to a new check.
void TestTrovexCatalog::timestamps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("recent");
    QTest::newRow("an hour ago") << timestampAgo(3600) << true;
    QTest::newRow("eight days ago") << timestampAgo(8 * 86400) << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("malformed") << QStringLiteral("yesterday-ish") << false;
    // A clock once ahead must not block checks until that date.
    QTest::newRow("in the future") << timestampAgo(-3600) << false;
    QTest::newRow("written now") << TrovexCatalog::currentTimestamp() << true;
}

void TestTrovexCatalog::timestamps()
{
    QFETCH(QString, text);
    QFETCH(bool, recent);
    QCOMPARE(TrovexCatalog::isRecentTimestamp(text, TrovexCatalog::MetadataFreshSeconds), recent);
    QVERIFY(TrovexCatalog::currentTimestamp().endsWith('Z'));
}

void TestTrovexCatalog::firstStartSyncsSixPages()
{
    Fixture f;
    QVERIFY(f.setUp());
    QStringList statuses;
    bool updatingThroughout = true;
    // Connected before initialize(), which sets its first status before it returns. With the
    // client as context object, the connection ends when the client is destroyed.
    QObject::connect(f.client.get(), &TrovexCatalog::statusChanged, f.client.get(), [&] {
        statuses.append(f.client->status());
        // Each status but the last has to arrive while the client reports itself busy. A gap
        // between two pages would let refresh() or rebuild() start beside a running sync.
        if (f.client->status() != "Online catalog ready" && !f.client->isUpdating())
            updatingThroughout = false;
    });

    f.client->initialize();
    // No event loop has run since initialize(), so no answer can have been handled yet: this
    // status and the busy flag are set by the call itself. The waiting macros below run the loop
    // that delivers the network replies.
    QCOMPARE(f.client->status(), QStringLiteral("Syncing online catalog..."));
    QVERIFY(f.client->isUpdating());
    QTRY_COMPARE_WITH_TIMEOUT(f.client->status(), QStringLiteral("Online catalog ready"), 30000);

    QVERIFY(!f.client->isUpdating());
    QVERIFY(updatingThroughout);
    // Six pages of 500 make the 3000 assets that the progress text counts towards. After the sixth
    // the client stops without asking for offset 3000 to see an empty page.
    QCOMPARE(f.pageOffsets(), (QList<int>{0, 500, 1000, 1500, 2000, 2500}));
    QCOMPARE(f.server.requestCount("/api/v2/creators"), 1);
    QCOMPARE(f.server.requestCount("/api/v2/types"), 1);
    QCOMPARE(f.server.requestCount("/api/v2/assets-rss"), 0);

    // Query items in order, one creator[] per supported creator in registry order.
    const QList<FakeHttpsServer::Request> requests = f.server.requests();
    // The result is used without a test against end(), which holds because the offsets compared
    // above prove that at least one page was requested. The list is a local copy, so the iterator
    // stays valid.
    const auto page = std::find_if(requests.begin(), requests.end(),
                                   [](const auto &r) { return r.path == "/api/v2/assets"; });
    QList<QPair<QString, QString>> items = QUrlQuery(page->query).queryItems(QUrl::FullyDecoded);
    QCOMPARE(items, (QList<QPair<QString, QString>>{{"limit", "500"},
                                                     {"offset", "0"},
                                                     {"sort", "popular"},
                                                     {"thumbnail-format", "256-PNG"},
                                                     {"creator[]", "polyhaven"},
                                                     {"creator[]", "ambientcg"}}));

    // Spells out every status in order: the plain text first, then 500, 1000 and so on up to 3000,
    // then ready. A skipped or doubled notification fails the comparison.
    QStringList expected{"Syncing online catalog..."};
    for (int page = 1; page <= 6; ++page)
        expected.append(QStringLiteral("Syncing online catalog... %1 / 3000").arg(page * 500));
    expected.append("Online catalog ready");
    QCOMPARE(statuses, expected);
    QCOMPARE(f.client->importedCount(), 3000);
    QCOMPARE(f.client->model()->rowCount(), 3000);
    QVERIFY(TrovexCatalog::isRecentTimestamp(f.database->syncState("full_sync_at"), 60));
    QVERIFY(TrovexCatalog::isRecentTimestamp(f.database->syncState("metadata_refreshed_at"), 60));
    QVERIFY(logHas("[OnlineSync] full catalog sync complete: 3000 assets"));

    // A restart runs only the RSS check.
    f.server.clearRequests();
    // A new client on the same database finds rows and fresh metadata, so it is ready at once. The
    // feed check does run, which shows that the full sync left no recent feed check time behind.
    f.makeClient();
    f.client->initialize();
    QCOMPARE(f.client->status(), QStringLiteral("Online catalog ready"));
    QTRY_COMPARE(rssEnds(), 1);
    QCOMPARE(f.paths(), QStringList{"/api/v2/assets-rss"});
}

// All rows start with ten cached assets. The age of the metadata decides whether the creator and
// type requests come before the feed request, and an age that cannot be read or lies ahead is
// treated like an old one.
void TestTrovexCatalog::startup_data()
{
    QTest::addColumn<bool>("registryLoaded");
    QTest::addColumn<QString>("metadataTime");
    QTest::addColumn<QStringList>("expectedPaths");
    QTest::addColumn<QString>("expectedStatus");

    const QStringList metadataThenRss{"/api/v2/creators", "/api/v2/types", "/api/v2/assets-rss"};
    QTest::newRow("metadata an hour old") << true << timestampAgo(3600) << QStringList{"/api/v2/assets-rss"}
                                          << "Online catalog ready";
    QTest::newRow("metadata eight days old") << true << timestampAgo(8 * 86400) << metadataThenRss
                                             << "Online catalog ready";
    QTest::newRow("unparsable metadata time") << true << "not a time" << metadataThenRss << "Online catalog ready";
    QTest::newRow("metadata time in the future") << true << timestampAgo(-86400) << metadataThenRss
                                                 << "Online catalog ready";
    QTest::newRow("registry not loaded") << false << timestampAgo(3600) << QStringList{}
                                         << "Online provider registry unavailable";
}

void TestTrovexCatalog::startup()
{
    QFETCH(bool, registryLoaded);
    QFETCH(QString, metadataTime);
    QFETCH(QStringList, expectedPaths);
    QFETCH(QString, expectedStatus);

    Fixture f;
    QVERIFY(f.setUp(registryLoaded));
    f.seed(10, metadataTime);
    f.client->initialize();
    // Compared before any reply can arrive and again at the end: cached rows make the client ready
    // at once, and the requests made in the background must not change that text.
    QCOMPARE(f.client->status(), expectedStatus);
    // The two counts part without a registry: nothing counts as imported, although the ten rows
    // are still displayed.
    QCOMPARE(f.client->importedCount(), registryLoaded ? 10 : 0);
    // Without a registry every cached asset stays visible.
    QCOMPARE(f.client->model()->rowCount(), 10);
    // With no request expected there is no end of a feed check to wait for, so the log line about
    // the cached catalog marks the end of start-up instead.
    if (!expectedPaths.isEmpty())
        QTRY_COMPARE(rssEnds(), 1);
    else
        QTRY_VERIFY(logHas("[OnlineSync] cached catalog loaded:"));
    QCOMPARE(f.paths().size(), expectedPaths.size());
    // The two metadata requests may arrive in either order; the feed comes last.
    QStringList sorted = f.paths();
    // Sorts everything but the last path, so the feed must really be last. For an empty list the
    // offset is 0, because stepping back from end() would leave the list.
    std::sort(sorted.begin(), sorted.end() - (sorted.isEmpty() ? 0 : 1));
    QCOMPARE(sorted, expectedPaths);
    QCOMPARE(f.client->status(), expectedStatus);
}

// Each page before the failing one is full and kept, so the kept rows equal the failing offset: a
// failure at 1000 leaves the pages at 0 and 500, that is 1000 rows.
void TestTrovexCatalog::syncStops_data()
{
    QTest::addColumn<int>("failOffset");
    QTest::addColumn<FakeHttpsServer::Response>("answer");
    QTest::addColumn<QString>("expectedStatus");
    QTest::addColumn<int>("keptRows");

    QTest::newRow("third page fails") << 1000 << FakeHttpsServer::Response::withStatus(503)
                                      << "Online catalog sync paused: The catalog service is temporarily unavailable."
                                      << 1000;
    QTest::newRow("first page dropped") << 0 << FakeHttpsServer::Response::connectionDrop()
                                        << "Online catalog sync paused: The catalog service is offline." << 0;
    QTest::newRow("second page not found") << 500 << FakeHttpsServer::Response::withStatus(404)
                                           << "Online catalog sync paused: The catalog service did not find the requested page."
                                           << 500;
    QTest::newRow("not JSON") << 500 << FakeHttpsServer::Response::json("[{\"id\": 1,")
                              << "Online catalog sync paused: The catalog service returned an invalid response."
                              << 500;
    // Valid JSON of the wrong shape has its own message, without the "sync paused" prefix that
    // transport errors and unreadable JSON get.
    QTest::newRow("not an array") << 500 << FakeHttpsServer::Response::json(R"({"id": 1})")
                                  << "Trovex assets response is not an array." << 500;
    // A string id, a number, a null and an object without an id are all unusable. Such a page is
    // an error and not the end of the catalog, which an empty array would mean.
    QTest::newRow("elements but no valid asset")
        << 500 << FakeHttpsServer::Response::json(R"([{"id": "x"}, 7, null, {"title": "no id"}])")
        << "Trovex assets response contained no valid assets." << 500;
}

void TestTrovexCatalog::syncStops()
{
    QFETCH(int, failOffset);
    QFETCH(FakeHttpsServer::Response, answer);
    QFETCH(QString, expectedStatus);
    QFETCH(int, keptRows);

    Fixture f;
    QVERIFY(f.setUp());
    f.catalog.pageOverride.insert(failOffset, answer);
    f.client->initialize();
    QTRY_COMPARE_WITH_TIMEOUT(f.client->status(), expectedStatus, 20000);
    QVERIFY(!f.client->isUpdating());
    QCOMPARE(f.client->model()->rowCount(), keptRows);
    QCOMPARE(f.database->assetCount(), keptRows);
    // Without this time the catalog does not count as fully synced, although the pages before the
    // failure are stored and shown.
    QVERIFY(f.database->syncState("full_sync_at").isEmpty());
    // The failing page is the last one asked for: the client does not skip it and go on with the
    // next.
    QCOMPARE(f.pageOffsets().last(), failOffset);

    // The sync stays pending: refresh on the empty model tries it again
    // from its first page.
    if (keptRows == 0) {
        f.server.clearRequests();
        f.client->refresh();
        QVERIFY(f.client->isUpdating());
        QCOMPARE(f.client->status(), QStringLiteral("Syncing online catalog..."));
        QTRY_COMPARE_WITH_TIMEOUT(f.client->status(), expectedStatus, 20000);
        // Only the first page again (the network layer may resend a request
        // whose kept-alive connection was dropped).
        const QList<int> offsets = f.pageOffsets();
        QVERIFY(!offsets.isEmpty());
        QVERIFY(std::all_of(offsets.begin(), offsets.end(), [](int offset) { return offset == 0; }));
        QVERIFY(!f.client->isUpdating());
    } else {
        // The next start finds rows and only checks the feed.
        f.server.clearRequests();
        f.makeClient();
        f.client->initialize();
        QTRY_COMPARE(rssEnds(), 1);
        QCOMPARE(f.server.requestCount("/api/v2/assets"), 0);
    }
}

// A page cap of 0 means that the server does not limit its pages. The next offset follows from the
// elements received, not from the 500 asked for.
void TestTrovexCatalog::shortCatalogCompletes_data()
{
    QTest::addColumn<int>("totalAssets");
    QTest::addColumn<int>("pageCap");
    QTest::addColumn<QList<int>>("offsets");
    QTest::addColumn<int>("rows");
    // A short page does not end the sync: only an empty one does.
    QTest::newRow("short third page") << 1200 << 0 << QList<int>{0, 500, 1000, 1200} << 1200;
    QTest::newRow("empty page after 1000") << 1000 << 0 << QList<int>{0, 500, 1000} << 1000;
    QTest::newRow("empty catalog") << 0 << 0 << QList<int>{0} << 0;
    // A service that caps its pages lower is paged on to its end, each page
    // starting where the one before ended.
    QTest::newRow("pages of 300 then 0") << 300 << 300 << QList<int>{0, 300} << 300;
    // Traced: pages of 300, 300, 300 and 100 elements lead to offsets 300, 600, 900 and 1000, and
    // the empty page at 1000 ends the sync.
    QTest::newRow("capped at 300") << 1000 << 300 << QList<int>{0, 300, 600, 900, 1000} << 1000;
    // Here the number of pages ends the sync: six pages of 300 give 1800 rows and no seventh is
    // requested, although the server has 5000 assets.
    QTest::newRow("capped, six pages") << 5000 << 300 << QList<int>{0, 300, 600, 900, 1200, 1500}
                                       << 1800;
}

void TestTrovexCatalog::shortCatalogCompletes()
{
    QFETCH(int, totalAssets);
    QFETCH(int, pageCap);
    QFETCH(QList<int>, offsets);
    QFETCH(int, rows);

    Fixture f;
    QVERIFY(f.setUp());
    f.catalog.totalAssets = totalAssets;
    f.catalog.pageCap = pageCap;
    f.client->initialize();
    QTRY_COMPARE_WITH_TIMEOUT(f.client->status(), QStringLiteral("Online catalog ready"), 20000);
    QCOMPARE(f.pageOffsets(), offsets);
    QCOMPARE(f.client->model()->rowCount(), rows);
    // Even an empty catalog counts as a complete sync: its time is written and the log reports 0
    // assets.
    QVERIFY(!f.database->syncState("full_sync_at").isEmpty());
    QVERIFY(logHas(QStringLiteral("[OnlineSync] full catalog sync complete: %1 assets").arg(rows)));
    QVERIFY(!f.client->isUpdating());
}

void TestTrovexCatalog::databaseFailureKeepsEarlierPages()
{
    // Unsupported-only, duplicate and huge-id pages along the way.
    Fixture f;
    QVERIFY(f.setUp());
    // Ids 501 to 1000, the whole second page, belong to a creator the registry does not support.
    // Of the others, odd ids name their creator by slug and even ones by the creator's numeric id
    // in text form.
    f.catalog.creatorOf = [](qint64 id) {
        if (id > 500 && id <= 1000)
            return QStringLiteral("other-site");
        return id % 2 ? QStringLiteral("polyhaven") : QStringLiteral("2"); // ambientcg by its id
    };
    QJsonArray repeated;
    for (int i = 1; i <= 500; ++i)
        repeated.append(assetJson(i, f.catalog.creatorOf(i)));
    // 2^53 can still be held exactly by a double, the usual form of a JSON number. It is the one
    // new asset on this page, so the total goes from 500 to 501.
    repeated.append(assetJson(qint64(1) << 53, "polyhaven"));
    f.catalog.pageOverride.insert(1000, FakeHttpsServer::Response::json(QJsonDocument(repeated).toJson()));

    QStringList statuses;
    QObject::connect(f.client.get(), &TrovexCatalog::statusChanged, f.client.get(),
                     [&] { statuses.append(f.client->status()); });
    // Break the asset table while the third page is on its way.
    QObject::connect(&f.server, &FakeHttpsServer::requestReceived, f.client.get(),
                     [&](const FakeHttpsServer::Request &request) {
                         // By offset 1500 three pages have been stored. The trigger makes further
                         // inserts fail but leaves existing rows readable, so the test can tell a
                         // failed page from lost data.
                         if (QUrlQuery(request.query).queryItemValue("offset") == "1500") {
                             QSqlQuery(QSqlDatabase::database(f.database->connectionName()))
                                 .exec("CREATE TRIGGER stop_inserts BEFORE INSERT ON online_assets BEGIN "
                                       "SELECT RAISE(ABORT, 'disk is gone'); END");
                         }
                     });
    f.client->initialize();
    QTRY_VERIFY_WITH_TIMEOUT(!f.client->isUpdating(), 20000);
    // The unsupported-only second page still advances (its progress text repeats).
    QCOMPARE(statuses.mid(0, 3), (QStringList{"Syncing online catalog...",
                                               "Syncing online catalog... 500 / 3000",
                                               "Syncing online catalog... 501 / 3000"}));
    QVERIFY2(f.client->status().contains("disk is gone"), qPrintable(f.client->status()));
    // The page at 1000 held 501 elements, yet the next offset is 1500 and not 1501: a page longer
    // than requested moves the offset by no more than the page size.
    QCOMPARE(f.pageOffsets(), (QList<int>{0, 500, 1000, 1500}));
    QCOMPARE(f.client->model()->rowCount(), 501);
    QVERIFY(f.database->syncState("full_sync_at").isEmpty());
    // The ambientCG asset named by the creator's id shows under its slug.
    QCOMPARE(f.client->model()->asset(2).creatorSlug, QStringLiteral("ambientcg"));
    QCOMPARE(f.client->model()->asset(2).creatorName, QStringLiteral("ambientCG"));
}

void TestTrovexCatalog::metadataPartialFailure()
{
    Fixture f;
    QVERIFY(f.setUp());
    // Types only supply labels, so losing them does not hold up the sync. Losing the creators
    // does, as oversizedCreatorsAtFirstStart() shows.
    f.server.route("/api/v2/types", FakeHttpsServer::Response::withStatus(500));
    QSignalSpy metadata(f.client.get(), &TrovexCatalog::metadataChanged);
    f.client->initialize();
    QTRY_COMPARE_WITH_TIMEOUT(f.client->status(), QStringLiteral("Online catalog ready"), 20000);
    QCOMPARE(metadata.count(), 1);
    QCOMPARE(f.database->creators().size(), 3);
    QCOMPARE(f.database->types().size(), 0);
    // One of two lists is not a complete refresh. The time stays empty, so the next start asks for
    // both again.
    QVERIFY(f.database->syncState("metadata_refreshed_at").isEmpty());
    QVERIFY(logHas("Trovex types:"));
    QCOMPARE(f.client->model()->rowCount(), 3000);
    // Without types the built-in label stands in.
    QCOMPARE(f.client->model()->asset(1).assetTypeName, QStringLiteral("HDRI"));
}

void TestTrovexCatalog::emptyCreatorsKeepPrevious()
{
    Fixture f;
    QVERIFY(f.setUp());
    f.seed(10, timestampAgo(8 * 86400));
    f.server.route("/api/v2/creators", FakeHttpsServer::Response::json("[]"));
    f.client->initialize();
    QTRY_COMPARE(rssEnds(), 1);
    // An empty answer is refused and not stored, since without creators every cached asset would
    // lose its supported creator and vanish from the list.
    QCOMPARE(f.database->creators().size(), 3);
    // The database keeps all three creators, while the client offers just the two that the
    // registry supports.
    QCOMPARE(f.client->creators().size(), 2);
    QVERIFY(!TrovexCatalog::isRecentTimestamp(f.database->syncState("metadata_refreshed_at"), 3600));
}

namespace {

// A metadata answer of `count` elements: creators (polyhaven and ambientcg
// last) or types.
QByteArray metadataOf(const QString &path, int count)
{
    QJsonArray array;
    if (path.endsWith(QLatin1String("creators"))) {
        // Fillers take all places but the last two, so a count of 3 gives site-0, polyhaven and
        // ambientcg; a creator count below 2 would still yield two. Filler ids start at 100 to
        // stay clear of ids 1 and 2, which makes site-2 the creator with id 102.
        for (int i = 0; i < count - 2; ++i)
            array.append(QJsonObject{{"slug", QStringLiteral("site-%1").arg(i)},
                                     {"name", QStringLiteral("Site %1").arg(i)},
                                     {"id", 100 + i}});
        array.append(QJsonObject{{"slug", "polyhaven"}, {"name", "Poly Haven"}, {"id", 1}});
        array.append(QJsonObject{{"slug", "ambientcg"}, {"name", "ambientCG"}, {"id", 2}});
    } else {
        for (int i = 0; i < count; ++i)
            array.append(QJsonObject{{"slug", QStringLiteral("type-%1").arg(i)}, {"name", "A type"}});
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace

// Each list is tried at exactly its cap and one past it, which pins the comparison: the cap itself
// is still accepted.
void TestTrovexCatalog::oversizedMetadata_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("creators at the cap") << "/api/v2/creators" << TrovexCatalog::MaxCreators << true;
    QTest::newRow("creators past the cap") << "/api/v2/creators" << TrovexCatalog::MaxCreators + 1 << false;
    QTest::newRow("200,000 creators") << "/api/v2/creators" << 200000 << false;
    QTest::newRow("types at the cap") << "/api/v2/types" << TrovexCatalog::MaxTypes << true;
    QTest::newRow("types past the cap") << "/api/v2/types" << TrovexCatalog::MaxTypes + 1 << false;
}

void TestTrovexCatalog::oversizedMetadata()
{
    QFETCH(QString, path);
    QFETCH(int, count);
    QFETCH(bool, accepted);

    Fixture f;
    QVERIFY(f.setUp());
    // Metadata eight days old makes initialize() request both lists again; with fresh metadata the
    // prepared answer would not be fetched.
    f.seed(10, timestampAgo(8 * 86400));
    f.server.route(path, FakeHttpsServer::Response::json(metadataOf(path, count)));
    QSignalSpy metadata(f.client.get(), &TrovexCatalog::metadataChanged);
    f.client->initialize();
    QTRY_COMPARE_WITH_TIMEOUT(rssEnds(), 1, 20000);

    const bool creators = path.endsWith(QLatin1String("creators"));
    const int stored = creators ? int(f.database->creators().size()) : int(f.database->types().size());
    const int previous = creators ? 3 : 2;
    // A list past the cap is refused as a whole and not cut to size, so the count falls back to
    // the three creators or two types stored before.
    QCOMPARE(stored, accepted ? count : previous);
    // The other list came in either way.
    QCOMPARE(metadata.count(), accepted ? 2 : 1);
    const QString prefix = creators ? QStringLiteral("Trovex creators: ") : QStringLiteral("Trovex types: ");
    QCOMPARE(logHas(prefix + (creators ? QStringLiteral("Trovex creators response holds more than 10000 creators.")
                                       : QStringLiteral("Trovex types response holds more than 1000 types."))),
             !accepted);
    // One refused list leaves the refresh time old, even though the other list was stored.
    QCOMPARE(TrovexCatalog::isRecentTimestamp(f.database->syncState("metadata_refreshed_at"), 3600), accepted);
    // The stored assets stay shown under the creators the client knows.
    QCOMPARE(f.client->model()->rowCount(), 10);
    // The two supported creators stand last in the long answer, so a list that was quietly
    // shortened would lose them and fail here.
    QCOMPARE(f.client->creators().size(), 2);
}

void TestTrovexCatalog::oversizedCreatorsAtFirstStart()
{
    // With no creator known, the refused answer is the reason the sync waits.
    Fixture f;
    QVERIFY(f.setUp());
    f.server.route("/api/v2/creators",
                   FakeHttpsServer::Response::json(metadataOf("/creators", TrovexCatalog::MaxCreators + 1)));
    f.client->initialize();
    QTRY_COMPARE_WITH_TIMEOUT(f.client->status(),
                              QStringLiteral("Online catalog sync paused: "
                                             "The catalog service returned an invalid response."),
                              20000);
    QVERIFY(f.database->creators().isEmpty());
    // Asset requests name the supported creators in their query, so with none known no page is
    // requested.
    QCOMPARE(f.server.requestCount("/api/v2/assets"), 0);
    QVERIFY(!f.client->isUpdating());
}

void TestTrovexCatalog::largeCatalogMatchesByLookup()
{
    // A catalog with as many creators as it may hold, the supported ones
    // last, and 3,000 stored assets half of whose creators are unknown: a
    // model reload that walked the creators per asset took seconds here.
    Fixture f;
    QVERIFY(f.setUp());
    // Stores the given number of creators and builds a new client to read them. The client's first
    // load happens before the clock starts, so the three reloads alone are measured.
    const auto reloadMs = [&f](int creatorCount) {
        f.database->replaceCreators(
            TrovexCatalog::parseCreators(QJsonDocument::fromJson(metadataOf("/creators", creatorCount))));
        f.makeClient();
        f.client->initialize();
        // Processor time of the process, not the clock's: the work the
        // reloads cost, however busy the machine is.
        const auto cpuMs = [] {
            timespec now{};
            ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
            // Whole milliseconds from seconds and nanoseconds: 2 s and 345,678,901 ns give 2345.
            return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        };
        const qint64 start = cpuMs();
        for (int i = 0; i < 3; ++i)
            f.client->reloadModel();
        return cpuMs() - start;
    };
    f.seed(0, timestampAgo(60));
    // With fresh metadata and a recent feed check, start-up sends nothing, so no network work
    // enters the measured time.
    f.database->setSyncState("rss_checked_at", timestampAgo(10));
    QList<OnlineCatalogAsset> assets;
    // Odd ids match Poly Haven despite the capitals, which gives the 1500 visible rows. Each even
    // id has a creator name of its own, so remembering one failed lookup does not help with the
    // next.
    for (int i = 1; i <= 3000; ++i)
        assets.append(storedAsset(i, i % 2 ? QStringLiteral("POLYHAVEN") : QStringLiteral("gone-%1").arg(i)));
    f.database->upsertAssets(assets);
    const qint64 few = reloadMs(3);
    const qint64 many = reloadMs(TrovexCatalog::MaxCreators);
    QCOMPARE(f.client->model()->rowCount(), 1500);
    QCOMPARE(f.client->model()->asset(1).creatorName, QStringLiteral("Poly Haven"));
    // An asset named by a creator's id matches it as before.
    QVERIFY(f.client->isSupportedAsset(storedAsset(1, "2")));
    // Id 102 does belong to a creator in the long list, site-2, but the registry does not support
    // it. Finding the creator is therefore not enough.
    QVERIFY(!f.client->isSupportedAsset(storedAsset(1, "102")));
    const QString figures = QStringLiteral("3 reloads: %1 ms of processor time with 10,000 creators, %2 ms with 3").arg(many).arg(few);
    qInfo().noquote() << figures;
    // The factor allows for ordinary variation and the constant for very small readings: if the
    // short list takes 20 ms, the long one may take up to 379 ms.
    QVERIFY2(many < 4 * few + 300, qPrintable(figures));
    QCOMPARE(f.server.requests().size(), 0);
}

void TestTrovexCatalog::supportAndLists()
{
    Fixture f;
    QVERIFY(f.setUp());
    f.seed(0, QString());
    // Of these five, the first matches by slug regardless of case and the third by Poly Haven's
    // numeric id. The other three match no supported creator, which leaves two rows.
    QList<OnlineCatalogAsset> assets{storedAsset(1, "POLYHAVEN"), storedAsset(2, "other-site"),
                                     storedAsset(3, "1"), storedAsset(4, "0"), storedAsset(5, "unknown")};
    f.database->upsertAssets(assets);
    // The empty time passed to seed() would make start-up fetch the metadata. This time and the
    // feed time below keep the whole test off the network.
    f.database->setSyncState("metadata_refreshed_at", timestampAgo(10));
    f.database->setSyncState("rss_checked_at", timestampAgo(10));
    f.client->initialize();
    QCOMPARE(f.client->model()->rowCount(), 2);
    QCOMPARE(f.client->model()->asset(1).creatorSlug, QStringLiteral("polyhaven"));
    QCOMPARE(f.client->model()->asset(3).creatorName, QStringLiteral("Poly Haven"));
    QCOMPARE(f.client->model()->asset(3).assetTypeName, QStringLiteral("HDRI"));

    const QVariantList creators = f.client->creators();
    QCOMPARE(creators.size(), 2);
    // This list has ambientcg first, while the page query names polyhaven first: the order offered
    // to users is not the registry's.
    QCOMPARE(creators.at(0).toMap().value("slug").toString(), QStringLiteral("ambientcg"));
    QCOMPARE(creators.at(1).toMap().value("name").toString(), QStringLiteral("Poly Haven"));
    QCOMPARE(f.client->types().size(), 2);
    QVERIFY(logHas("[OnlineSync] RSS check skipped: recent successful check"));
    QCOMPARE(f.server.requests().size(), 0);
}

void TestTrovexCatalog::vanishedCreatorHidesItsAssets()
{
    Fixture f;
    QVERIFY(f.setUp());
    f.seed(10, timestampAgo(8 * 86400));
    f.server.route("/api/v2/creators",
                   FakeHttpsServer::Response::json(R"([{"slug": "polyhaven", "name": "Poly Haven", "id": 1}])"));
    QSignalSpy metadata(f.client.get(), &TrovexCatalog::metadataChanged);
    f.client->initialize();
    // The cached rows are all shown at first, because the new creator list has not arrived yet.
    QCOMPARE(f.client->model()->rowCount(), 10);
    QTRY_COMPARE(rssEnds(), 1);
    QCOMPARE(metadata.count(), 2);
    // Half of the seeded assets belong to ambientcg, which the new list no longer holds. The model
    // has to be reloaded when the creators change, or the ten old rows would stay on screen.
    QCOMPARE(f.client->model()->rowCount(), 5);
    QCOMPARE(f.client->creators().size(), 1);
    QVERIFY(logHas("Online provider registry: creator 'ambientcg'"));
    // Stored assets stay: a creator that comes back shows them again.
    QCOMPARE(f.database->assetCount(), 10);
}

void TestTrovexCatalog::refreshReadsVisibleRows()
{
    Fixture f;
    QVERIFY(f.setUp());
    f.seed(10, timestampAgo(60));
    f.database->setSyncState("rss_checked_at", timestampAgo(10));
    f.client->initialize();
    // An empty search result shows no rows: refresh then fills the catalog.
    f.client->model()->setSearchSnapshot({});
    QCOMPARE(f.client->model()->rowCount(), 0);
    // The choice rests on the rows the model shows, now none, and not on the ten still in the
    // database. That starts a full sync, which also fetches the creators again although they are
    // recent.
    f.client->refresh();
    QVERIFY(f.client->isUpdating());
    QTRY_VERIFY_WITH_TIMEOUT(!f.client->isUpdating(), 20000);
    QCOMPARE(f.client->status(), QStringLiteral("Online catalog ready"));
    QCOMPARE(f.client->model()->rowCount(), 3000);
    QCOMPARE(f.server.requestCount("/api/v2/creators"), 1);
    QCOMPARE(f.server.requestCount("/api/v2/assets"), 6);
    QCOMPARE(f.server.requestCount("/api/v2/assets-rss"), 0);
}

void TestTrovexCatalog::rssNewItems()
{
    Fixture f;
    QVERIFY(f.setUp());
    f.seed(10, timestampAgo(60));
    const QList<FeedItem> items = twentyItems();
    f.client->initialize();
    QTRY_COMPARE(rssEnds(), 1); // empty feed first
    // Marks the first fifteen of twenty items as seen, which leaves ids 9016 to 9020 as the new
    // ones.
    for (int i = 0; i < 15; ++i)
        f.database->markRssSeen(items.at(i).guid);
    QList<FeedItem> withExtras = items;
    withExtras.append({9100, "Other Site", "guid-9100"}); // unsupported: never marked
    withExtras.append({9101, "Poly Haven", ""});          // no guid: ignored
    f.feed = feedXml(withExtras);

    QSignalSpy changed(f.client.get(), &TrovexCatalog::catalogChanged);
    // With rows visible, refresh() checks the feed. It runs even though a check has just ended, so
    // it is not held back by the interval.
    f.client->refresh();
    QTRY_COMPARE(rssEnds(), 2);
    // Neither extra item counts as unseen, so the five are exactly the unmarked supported items;
    // with the ten seeded rows they make 15.
    QVERIFY(logHas("[OnlineSync] RSS: 5 unseen, 5 accepted"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(f.client->model()->rowCount(), 15);
    QCOMPARE(f.client->status(), QStringLiteral("Online catalog ready"));
    // "AMBIENTCG" resolves to the known creator by display name.
    QCOMPARE(f.client->model()->asset(9020).creatorSlug, QStringLiteral("ambientcg"));
    QCOMPARE(f.client->model()->asset(9020).creatorName, QStringLiteral("ambientCG"));
    QVERIFY(!f.database->hasSeenRss("guid-9100"));
    // Accepted items are marked as seen, which is why the next refresh finds nothing new and does
    // not report a catalog change.
    QVERIFY(f.database->hasSeenRss("guid-9016"));
    QVERIFY(!f.database->syncState("rss_success_at").isEmpty());

    f.client->refresh();
    QTRY_COMPARE(rssEnds(), 3);
    // Two such lines are expected, one from the empty feed at start-up and one from the repeat of
    // a feed already applied.
    QCOMPARE(logCount("[OnlineSync] RSS: 0 unseen, 0 accepted"), 2);
    QCOMPARE(changed.count(), 1);
}

void TestTrovexCatalog::rssCap()
{
    Fixture f;
    QVERIFY(f.setUp());
    // Two below the cap of 3000: of five new items two fit and three are skipped. The skipped ones
    // are marked as seen too, so later checks do not count them as new again.
    f.seed(2998, timestampAgo(60));
    // Keeps start-up from checking the feed, so the refresh below is the first check and the count
    // of finished checks is 1.
    f.database->setSyncState("rss_checked_at", timestampAgo(10));
    f.client->initialize();
    QList<FeedItem> items = twentyItems().mid(0, 5);
    f.feed = feedXml(items);
    f.client->refresh();
    QTRY_COMPARE(rssEnds(), 1);
    QVERIFY(logHas("[OnlineSync] RSS: 5 unseen, 2 accepted"));
    QVERIFY(logHas("[OnlineSync] RSS skipped at development cap: 3"));
    for (const FeedItem &item : items)
        QVERIFY(f.database->hasSeenRss(item.guid));
    QCOMPARE(f.client->model()->rowCount(), 3000);
}

void TestTrovexCatalog::rssNotXml()
{
    Fixture f;
    QVERIFY(f.setUp());
    f.seed(10, timestampAgo(60));
    f.feed = "{\"this is\": \"not a feed\"}";
    QSignalSpy status(f.client.get(), &TrovexCatalog::statusChanged);
    f.client->initialize();
    QTRY_COMPARE(rssEnds(), 1);
    QVERIFY(logHas("[OnlineSync] RSS failed:"));
    // The time of the last success is kept apart from the time of the last check, so a failed
    // check can be told from a good one.
    QVERIFY(f.database->syncState("rss_success_at").isEmpty());
    // The feed error goes to the log alone; the status users see stays as it was.
    QCOMPARE(status.count(), 1); // only start-up's "Online catalog ready"

    // A feed broken after two items still applies them.
    QByteArray broken = feedXml(twentyItems().mid(0, 2));
    // Cuts by length without looking at the text, so the feed has to end with exactly these two
    // tags. The item added next then lies inside the channel, and its damaged end tag stops the
    // parser after two whole items.
    broken.chop(int(qstrlen("</channel></rss>")));
    f.feed = broken + "<item><title>Cut</ti<<<";
    f.client->refresh();
    QTRY_COMPARE(rssEnds(), 2);
    QVERIFY(logHas("[OnlineSync] RSS: 2 unseen, 2 accepted"));
}

void TestTrovexCatalog::rssThrottle()
{
    Fixture f;
    QVERIFY(f.setUp());
    f.seed(10, timestampAgo(60));
    // Ten minutes is inside the interval, and the 901 seconds used further down are outside it.
    f.database->setSyncState("rss_checked_at", timestampAgo(600));
    f.client->initialize();
    QVERIFY(logHas("[OnlineSync] RSS check skipped: recent successful check"));
    QCOMPARE(f.server.requests().size(), 0);

    // A failed check still blocks unforced checks: its start time was written.
    f.server.route("/api/v2/assets-rss", FakeHttpsServer::Response::withStatus(500));
    // The argument true skips the interval test but not the test for a check already running, so
    // the second call adds no request.
    f.client->startRssUpdate(true);
    f.client->startRssUpdate(true); // a second start while one runs does nothing
    QTRY_COMPARE(rssEnds(), 1);
    QCOMPARE(f.server.requestCount("/api/v2/assets-rss"), 1);
    QVERIFY(TrovexCatalog::isRecentTimestamp(f.database->syncState("rss_checked_at"), 60));
    QCOMPARE(f.client->status(), QStringLiteral("Online catalog ready"));
    // Removes the earlier skip message so that the next search finds a new one. It also sets
    // rssEnds() back to zero, so the last wait expects 1 although two requests were sent.
    logLines().clear();
    f.client->startRssUpdate(false);
    QVERIFY(logHas("[OnlineSync] RSS check skipped: recent successful check"));

    // Past the interval an unforced check runs.
    f.database->setSyncState("rss_checked_at", timestampAgo(901));
    f.client->startRssUpdate(false);
    QTRY_COMPARE(rssEnds(), 1);
    QCOMPARE(f.server.requestCount("/api/v2/assets-rss"), 2);
}

void TestTrovexCatalog::busyGuards()
{
    Fixture f;
    QVERIFY(f.setUp());
    // A slow answer keeps the first page open while the calls below are made. Its body is an empty
    // array, so the sync ends normally after this one request.
    f.catalog.pageOverride.insert(0, FakeHttpsServer::Response::trickle("[]", 1, 300));
    f.client->initialize();
    QTRY_COMPARE(f.server.requestCount("/api/v2/assets"), 1);
    QVERIFY(f.client->isUpdating());
    f.client->rebuild();
    f.client->refresh();
    // An accepted rebuild() would have changed the text to "Rebuilding online catalog...". The
    // unchanged status shows that both calls were dropped, and the request counts below show that
    // they were not queued either.
    QCOMPARE(f.client->status(), QStringLiteral("Syncing online catalog..."));
    QTRY_COMPARE(f.client->status(), QStringLiteral("Online catalog ready"));
    QCOMPARE(f.server.requestCount("/api/v2/creators"), 1);
    QCOMPARE(f.server.requestCount("/api/v2/assets"), 1);
}

void TestTrovexCatalog::rebuildClearsAndRestarts()
{
    Fixture f;
    QVERIFY(f.setUp());
    f.seed(10, timestampAgo(60));
    f.database->setSyncState("rss_checked_at", timestampAgo(10));
    f.database->markRssSeen("guid-old");
    // Differs from the ten seeded rows and from the usual 3000, so the final 700 can come from
    // nowhere but the new sync.
    f.catalog.totalAssets = 700;
    f.client->initialize();
    QCOMPARE(f.client->model()->rowCount(), 10);
    QSignalSpy changed(f.client.get(), &TrovexCatalog::catalogChanged);
    f.client->rebuild();
    // The clearing is done before rebuild() returns: no rows are shown, one change is signalled
    // and the seen feed items are forgotten, all before an answer has arrived.
    QCOMPARE(f.client->status(), QStringLiteral("Rebuilding online catalog..."));
    QCOMPARE(f.client->model()->rowCount(), 0);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!f.database->hasSeenRss("guid-old"));
    QVERIFY(f.client->isUpdating());
    QTRY_COMPARE_WITH_TIMEOUT(f.client->status(), QStringLiteral("Online catalog ready"), 20000);
    QCOMPARE(f.client->model()->rowCount(), 700);
    QCOMPARE(f.database->creators().size(), 3);
}

void TestTrovexCatalog::destroyedWhileParsing()
{
    Fixture f;
    QVERIFY(f.setUp());
    // Hold every pool thread so the page's parse stays queued.
    QThreadPool *pool = QThreadPool::globalInstance();
    QSemaphore release;
    const int threads = pool->maxThreadCount();
    // One blocker for each pool thread, each waiting for one permit. They refer to the local
    // semaphore, so the pool has to be drained before this function returns.
    for (int i = 0; i < threads; ++i)
        pool->start([&release] { release.acquire(); });

    f.client->initialize();
    // A future watcher among the client's children shows that the page has arrived and its parse
    // has been handed to the pool, the moment this test needs.
    QTRY_VERIFY_WITH_TIMEOUT(!f.client->findChildren<QFutureWatcherBase *>().isEmpty(), 20000);
    // Destroys the client, and its child watcher with it, while the parse is still queued. The
    // parse then runs with no client left, so it must not use the client's members.
    f.client.reset();
    release.release(threads);
    QVERIFY(pool->waitForDone(20000));
    // Delivers what the finished parse may have posted. A result still bound to the destroyed
    // client would be handled here, so the checks on stored rows and requests come afterwards.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(f.database->assetCount(), 0);
    QCOMPARE(f.server.requestCount("/api/v2/assets"), 1);
}

QTEST_GUILESS_MAIN(TestTrovexCatalog)
#include "tst_trovexcatalog.moc"
