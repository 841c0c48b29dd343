/*
 * Drives the Sketchfab search provider against a local HTTPS server whose answers each test sets
 * in advance. A query passes through a debounce, then a request, then the model, the status text
 * and the cache file, and the tests check these stages through signals, request counts and the
 * file itself. Held answers freeze a request midway, so that cancelling, replacing or destroying
 * can be tested at a known point. Time comes from clockMs through setClock(), which makes cache
 * ages exact. The server is shared by all tests, while network, downloads and provider are new for
 * each one.
 */
#include "online/DownloadManager.h"
#include "online/OnlineNetworkService.h"
#include "online/sketchfab/SketchfabProvider.h"

#include "FakeHttpsServer.h"
#include "OnlineTestEnvironment.h"
#include "TestFiles.h"
#include "TestPictures.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using Response = FakeHttpsServer::Response;

using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

const QUrl site(QStringLiteral("https://sketchfab.test"));
// The test clock's starting time in milliseconds. The broken cache files further down carry this
// same number, so they are turned down for their contents and not for their age.
constexpr qint64 startMs = 1'800'000'000'000;
const QString searching = QStringLiteral("Searching Sketchfab\u2026");
const QString cachedStatus = QStringLiteral("Sketchfab cached results");
const QString noneFound = QStringLiteral("No free downloadable Sketchfab models found.");

// Decodes percent-encoding fully, so tests can compare with the text as it was typed.
QString queryItem(const FakeHttpsServer::Request &request, const QString &name)
{
    return QUrlQuery(request.query).queryItemValue(name, QUrl::FullyDecoded);
}

// Lists the rows in model order, so comparing the result checks order and duplicates as well as
// contents.
QStringList uidsOf(const SketchfabSearchModel *model)
{
    QStringList uids;
    for (const SketchfabAsset &asset : model->assets())
        uids.append(asset.uid);
    return uids;
}

} // namespace

class TestSketchfabProvider : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void frame();
    void typingSearchesOnceWithTheQueryEncoded();
    void olderQueryAnswerDropped();
    void cacheSharedAcrossCapitalsAndBlanks();
    void cacheFreshness_data();
    void cacheFreshness();
    void unchangedQueryOnlyEmitsModelChanged();
    void shortQueries_data();
    void shortQueries();
    void hostilePages_data();
    void hostilePages();
    void unusableCacheFiles_data();
    void unusableCacheFiles();
    void nextPageRefused_data();
    void nextPageRefused();
    void nextPageWhileInFlight();
    void nextPageAppendsOnlyNewRows();
    void failureAfterStaleCacheKeepsRows_data();
    void failureAfterStaleCacheKeepsRows();
    void serverThatNeverAnswers();
    void cancelCurrentSearch();
    void selection();
    void thumbnailNotFetched();
    void selectedDetails();
    void addSearchAsset();
    void destroyedMidRequest();

private:
    // One model of a search page in the API's shape: tags as objects.
    QJsonObject modelJson(const QString &uid) const;
    // The default for next is a JSON null, which stands for the last page.
    QJsonObject page(const QStringList &uids, const QJsonValue &next = QJsonValue::Null) const;
    void answerFirstPage(const QString &query, const Response &response);
    void answerCursor(const QString &cursor, const Response &response);
    // Sets the query and waits for its first page to be applied.
    void searchAndWait(const QString &query);
    // First pages and cursor pages share this path, so the count covers both.
    int searchRequests() const { return server.requestCount(QStringLiteral("/v3/search")); }
    QString cursorUrl(const QString &cursor) const;

    QTemporaryDir home;
    FakeHttpsServer server;
    QHash<QString, Response> answers; // "q:<query>" or "cursor:<value>"
    // The provider's clock reads this on each call, so changing it takes effect at once.
    qint64 clockMs = startMs;
    // Members are destroyed in reverse order, so the provider, which is given references to the
    // other two, goes first. cleanup() keeps the same order by hand.
    std::unique_ptr<OnlineNetworkService> network;
    std::unique_ptr<DownloadManager> downloads;
    std::unique_ptr<SketchfabProvider> provider;
};

// Builds a result that the provider accepts: downloadable, with an https viewer address and a
// picture on the test server. Tests that expect a rejection write their own JSON instead.
QJsonObject TestSketchfabProvider::modelJson(const QString &uid) const
{
    return {
        {"uid", uid},
        {"name", "Model " + uid},
        {"viewerUrl", "https://sketchfab.test/3d-models/model-" + uid},
        {"description", "About " + uid},
        {"user", QJsonObject{{"username", "ann"}, {"displayName", "Ann B"},
                             {"profileUrl", "https://sketchfab.test/ann"}}},
        {"thumbnails", QJsonObject{{"images", QJsonArray{
            QJsonObject{{"url", server.url("/img/" + uid + ".png").toString()}, {"width", 256}, {"height", 144}}}}}},
        {"tags", QJsonArray{QJsonObject{{"name", "chair"}, {"slug", "chair"}, {"uri", "https://api.test/v3/tags/chair"}}}},
        {"license", QJsonObject{{"label", "CC Attribution"}}},
        {"isDownloadable", true},
    };
}

QJsonObject TestSketchfabProvider::page(const QStringList &uids, const QJsonValue &next) const
{
    QJsonArray results;
    for (const QString &uid : uids)
        results.append(modelJson(uid));
    return {{"results", results}, {"next", next}, {"previous", QJsonValue::Null}};
}

// Stored answers are looked up when a request arrives, so a test may replace one between two
// requests.
void TestSketchfabProvider::answerFirstPage(const QString &query, const Response &response)
{
    answers.insert("q:" + query, response);
}

void TestSketchfabProvider::answerCursor(const QString &cursor, const Response &response)
{
    answers.insert("cursor:" + cursor, response);
}

// Points at the test server itself, because the provider follows a next link only on the host and
// port of its API base.
QString TestSketchfabProvider::cursorUrl(const QString &cursor) const
{
    return server.url("/v3/search?type=models&q=chair&cursor=" + cursor).toString();
}

// Needs a query with no fresh cache file, since otherwise no request goes out and the wait fails.
// A failed check returns from this helper only, and the calling test carries on to its own checks.
void TestSketchfabProvider::searchAndWait(const QString &query)
{
    QSignalSpy changed(provider.get(), &SketchfabProvider::modelChanged);
    const int before = searchRequests();
    provider->setQuery(query);
    // The request has to be awaited first. During the debounce isSearching() is still false, so
    // waiting on that alone would end before anything was sent.
    QTRY_COMPARE(searchRequests(), before + 1);
    QTRY_VERIFY(!provider->isSearching());
    QVERIFY(!changed.isEmpty());
}

// Runs once for the whole class. The home and cache folders must be redirected before a provider
// is made, since its paths come from them.
void TestSketchfabProvider::initTestCase()
{
    OnlineTestEnvironment::isolateHome(home);
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + "/cache"));
    // init() deletes the cache folder with everything in it, so the run stops here if the folder
    // lies outside the temporary home.
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::CacheLocation).startsWith(home.path()));

    OnlineTestEnvironment::startTrustedServer(server);

    // A request with a cursor is looked up by the cursor alone, any other by its query. A key with
    // no stored answer gets a valid empty page, not an error.
    server.route(QStringLiteral("/v3/search"), [this](const FakeHttpsServer::Request &request) {
        const QString cursor = queryItem(request, "cursor");
        const QString key = cursor.isEmpty() ? "q:" + queryItem(request, "q") : "cursor:" + cursor;
        return answers.value(key, Response::json(QJsonDocument(page({})).toJson()));
    });
    server.route(QStringLiteral("/img/a.png"), Response().header("Content-Type", "image/png"));
    for (const char *uid : {"a", "b", "c", "d"}) {
        Response picture;
        picture.body = TestPictures::encoded("PNG");
        picture.header("Content-Type", "image/png");
        server.route(QStringLiteral("/img/%1.png").arg(QLatin1String(uid)), picture);
    }
}

// Clears what outlives a test: the folders on disk, the stored answers, the server's request log
// and the clock. Request counts in the tests rely on starting from zero.
void TestSketchfabProvider::init()
{
    QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).removeRecursively();
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    answers.clear();
    server.clearRequests();
    clockMs = startMs;
    network = std::make_unique<OnlineNetworkService>();
    downloads = std::make_unique<DownloadManager>();
    // The test server takes the place of the API, while the site base stays a made-up address that
    // only serves to complete model data.
    provider = std::make_unique<SketchfabProvider>(*network, *downloads, nullptr, server.url("/"), site);
    provider->setClock([this] { return clockMs; });
}

// The provider goes before the services it uses. Answers still held are released last, so the next
// test starts with a held count of zero.
void TestSketchfabProvider::cleanup()
{
    provider.reset();
    downloads.reset();
    network.reset();
    server.releaseHeld();
}

void TestSketchfabProvider::frame()
{
    QCOMPARE(provider->status(), QString());
    QCOMPARE(provider->query(), QString());
    QVERIFY(!provider->isConnected());
    QCOMPARE(provider->connectedUser(), QString());
    QCOMPARE(provider->searchModel()->parent(), provider.get());
    QCOMPARE(provider->now(), startMs);
    // Nothing of the login is written at start.
    QVERIFY(!QFileInfo::exists(QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                   .filePath("sketchfab-auth.dat")));

    // Built without the optional arguments to check the real addresses. It only composes a URL and
    // sends nothing.
    SketchfabProvider defaults(*network, *downloads);
    QCOMPARE(defaults.apiBase(), QUrl("https://api.sketchfab.com"));
    QCOMPARE(defaults.siteBase(), QUrl("https://sketchfab.com"));
    const QUrl request = defaults.searchUrl("chair");
    QCOMPARE(request.toString(QUrl::FullyEncoded),
             QString("https://api.sketchfab.com/v3/search?type=models&q=chair&downloadable=true&archives_flavours=true"));
}

// The text is full of characters that have a meaning in a URL. Unencoded, the & would end the
// value, the # would cut off the rest and the + could be read as a blank.
void TestSketchfabProvider::typingSearchesOnceWithTheQueryEncoded()
{
    const QString text = QStringLiteral("c++ & é=1#x");
    answerFirstPage(text, Response::json(QJsonDocument(page({"a", "b"}, cursorUrl("2"))).toJson()));
    QAbstractItemModelTester tester(provider->searchModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QStringList statuses;
    connect(provider.get(), &SketchfabProvider::statusChanged, this,
            [&] { statuses.append(provider->status()); });

    // Typing: every change within the debounce restarts it.
    provider->setQuery("c");
    provider->setQuery("c+");
    // Blanks around the text are trimmed, as the q value checked below shows.
    provider->setQuery(" " + text + " ");
    QCOMPARE(searchRequests(), 0);
    QVERIFY(provider->isSearchScheduled());
    QTRY_COMPARE(searchRequests(), 1);
    QTRY_VERIFY(!provider->isSearching());

    QCOMPARE(searchRequests(), 1);
    QVERIFY(!provider->isSearchScheduled());
    const FakeHttpsServer::Request request = server.lastRequest();
    QCOMPARE(queryItem(request, "q"), text);
    const QList<QPair<QString, QString>> items = QUrlQuery(request.query).queryItems(QUrl::FullyDecoded);
    QCOMPARE(items.size(), 4);
    QCOMPARE(items.at(0), qMakePair(QString("type"), QString("models")));
    QCOMPARE(items.at(1).first, QString("q"));
    QCOMPARE(items.at(2), qMakePair(QString("downloadable"), QString("true")));
    QCOMPARE(items.at(3), qMakePair(QString("archives_flavours"), QString("true")));
    // Checks the raw bytes on the wire, since the decoded values above would not show how they
    // were encoded. A plus becomes %2B, a blank %20 and the é its two UTF-8 bytes.
    QVERIFY2(request.target.contains("q=c%2B%2B%20%26%20%C3%A9%3D1%23x&"), request.target);

    QCOMPARE(uidsOf(provider->searchModel()), (QStringList{"a", "b"}));
    QCOMPARE(provider->status(), QString());
    QCOMPARE(provider->nextPageUrl(), cursorUrl("2"));
    // "c" alone is too short and sets the first text. "c+" is long enough but only starts the
    // debounce, so that text stays until the request goes out, and success then clears it.
    QCOMPARE(statuses, (QStringList{"Enter at least 2 characters.", searching, QString()}));

    // The first page went into the cache in its compact form.
    const QByteArray cached = readFile(provider->cachePath(text));
    QVERIFY(!cached.contains('\n'));
    const QJsonObject object = QJsonDocument::fromJson(cached).object();
    QCOMPARE(object.value("timestampMs").toInteger(), startMs);
    QCOMPARE(object.value("nextUrl").toString(), cursorUrl("2"));
    QCOMPARE(object.value("assets").toArray().size(), 2);
    // The file holds the same form that toJson() gives for the model's row, not the server's
    // reply.
    QCOMPARE(object.value("assets").toArray().at(0).toObject(),
             SketchfabProvider::toJson(provider->searchModel()->asset("a")));
    QCOMPARE(QFileInfo(provider->cachePath(text)).dir().dirName(), QString("sketchfab-search"));
}

void TestSketchfabProvider::olderQueryAnswerDropped()
{
    answerFirstPage("chair", Response::heldUntilReleased(Response::json(QJsonDocument(page({"a"})).toJson())));
    answerFirstPage("table", Response::json(QJsonDocument(page({"b", "c"})).toJson()));

    provider->setQuery("chair");
    // Waits until the server holds the request, so the new query really interrupts one in flight
    // and not just a debounce.
    QTRY_COMPARE(server.heldCount(), 1);
    QVERIFY(provider->isSearching());
    QSignalSpy statuses(provider.get(), &SketchfabProvider::statusChanged);

    // A new query cancels the old request; its failure says nothing.
    provider->setQuery("table");
    QVERIFY(!provider->isSearching());
    // The spy was made after the search had begun, so zero means that the cancelled request
    // changed no status, not even to an error.
    QCOMPARE(statuses.count(), 0);
    server.releaseHeld();
    QTRY_COMPARE(searchRequests(), 2);
    QTRY_VERIFY(!provider->isSearching());
    QCOMPARE(uidsOf(provider->searchModel()), (QStringList{"b", "c"}));
    QCOMPARE(provider->status(), QString());
    // Only the answered query was cached.
    QVERIFY(!QFileInfo::exists(provider->cachePath("chair")));
    QVERIFY(QFileInfo::exists(provider->cachePath("table")));
}

void TestSketchfabProvider::cacheSharedAcrossCapitalsAndBlanks()
{
    answerFirstPage("Old Chair", Response::json(QJsonDocument(page({"a", "b"})).toJson()));
    searchAndWait("Old Chair");
    // The file path ignores capitals, while query() below keeps them as typed and only trims the
    // blanks.
    QCOMPARE(provider->cachePath("old chair"), provider->cachePath("OLD CHAIR"));

    // An empty query clears the rows but leaves the cache file, so the rows that come back below
    // must be read from disk.
    provider->setQuery("");
    QCOMPARE(provider->searchModel()->rowCount(), 0);
    // One minute is well within the cache's lifetime, so the file still counts as fresh.
    clockMs += 60'000;
    QSignalSpy changed(provider.get(), &SketchfabProvider::modelChanged);
    provider->setQuery("  OLD chair\t");
    QCOMPARE(provider->query(), QString("OLD chair"));
    // Cached rows are applied inside setQuery() itself, which is why no waiting is needed here.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(uidsOf(provider->searchModel()), (QStringList{"a", "b"}));
    QCOMPARE(provider->status(), cachedStatus);
    QVERIFY(!provider->isSearchScheduled());
    QVERIFY(!provider->isSearching());
    QCOMPARE(searchRequests(), 1);

    // Another instance reads the same folder.
    SketchfabProvider second(*network, *downloads, nullptr, server.url("/"), site);
    second.setClock([this] { return clockMs; });
    second.setQuery("old CHAIR");
    QCOMPARE(second.status(), cachedStatus);
    QCOMPARE(second.searchModel()->rowCount(), 2);
}

// Cached results stay fresh for 12 hours: 12 * 3600 * 1000 is 43200000 ms. That value itself is
// already stale, and so is a file dated after the current time, even by 1 ms.
void TestSketchfabProvider::cacheFreshness_data()
{
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("fresh");
    QTest::newRow("just written") << qint64(0) << true;
    QTest::newRow("43199999 ms") << qint64(43199999) << true;
    QTest::newRow("43200000 ms") << qint64(43200000) << false;
    QTest::newRow("a week") << qint64(7) * 24 * 3600 * 1000 << false;
    QTest::newRow("1 ms in the future") << qint64(-1) << false;
    QTest::newRow("a year in the future") << qint64(-365) * 24 * 3600 * 1000 << false;
}

void TestSketchfabProvider::cacheFreshness()
{
    QFETCH(qint64, age);
    QFETCH(bool, fresh);

    const QList<SketchfabAsset> cached = SketchfabProvider::normalizeSearch(page({"a", "b"}), site);
    // Saved while the clock stands at startMs, which becomes the file's time. Only then is the
    // clock moved, so the provider sees exactly the age of the row.
    provider->saveCachedQuery("chair", cached, cursorUrl("old"));
    clockMs = startMs + age;
    // Held back so that the old rows can be checked while the refresh is under way.
    answerFirstPage("chair", Response::heldUntilReleased(
                                 Response::json(QJsonDocument(page({"c"}, cursorUrl("new"))).toJson())));

    QSignalSpy changed(provider.get(), &SketchfabProvider::modelChanged);
    provider->setQuery("chair");
    // The cached rows show at once either way.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(uidsOf(provider->searchModel()), (QStringList{"a", "b"}));
    QCOMPARE(provider->nextPageUrl(), cursorUrl("old"));
    // Freshness decides only whether a search follows, not whether the cached rows are shown.
    QCOMPARE(provider->isSearchScheduled(), !fresh);
    if (fresh) {
        QCOMPARE(provider->status(), cachedStatus);
        QCOMPARE(searchRequests(), 0);
        return;
    }
    // Stale rows do not carry the cached status, and the searching text comes only once the
    // debounce has ended and the request is out.
    QCOMPARE(provider->status(), QString());
    QTRY_COMPARE(server.heldCount(), 1);
    QCOMPARE(provider->status(), searching);
    QCOMPARE(uidsOf(provider->searchModel()), (QStringList{"a", "b"}));
    server.releaseHeld();
    QTRY_COMPARE(changed.count(), 2);
    // The refreshed page replaces the old rows instead of being added to them.
    QCOMPARE(uidsOf(provider->searchModel()), (QStringList{"c"}));
    QCOMPARE(provider->nextPageUrl(), cursorUrl("new"));
    // The refreshed page replaces the file, dated now.
    const SketchfabCachedQuery reread = provider->cachedQuery("chair");
    // This holds for a file from the future too: with an age of -1 the new time is startMs - 1,
    // earlier than the one it replaces.
    QCOMPARE(reread.timestampMs, clockMs);
    QCOMPARE(reread.nextUrl, cursorUrl("new"));
    QCOMPARE(reread.assets.size(), 1);
}

// Blanks are trimmed before the comparison, so "  chair " counts as the query already shown. The
// caller still gets its modelChanged, but rows, status and requests stay untouched.
void TestSketchfabProvider::unchangedQueryOnlyEmitsModelChanged()
{
    answerFirstPage("chair", Response::json(QJsonDocument(page({"a"})).toJson()));
    searchAndWait("chair");
    QSignalSpy changed(provider.get(), &SketchfabProvider::modelChanged);
    QSignalSpy statuses(provider.get(), &SketchfabProvider::statusChanged);
    QSignalSpy resets(provider->searchModel(), &QAbstractItemModel::modelReset);

    provider->setQuery("  chair ");
    QCOMPARE(changed.count(), 1);
    QCOMPARE(statuses.count(), 0);
    QCOMPARE(resets.count(), 0);
    QVERIFY(!provider->isSearchScheduled());
    QVERIFY(!provider->isSearching());
    QCOMPARE(searchRequests(), 1);
}

// The limit counts characters after trimming, not bytes: é takes two bytes in UTF-8 and is still
// one character.
void TestSketchfabProvider::shortQueries_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("status");
    QTest::newRow("empty") << "" << "Search Sketchfab";
    QTest::newRow("blanks") << " \t\n " << "Search Sketchfab";
    QTest::newRow("one letter") << "a" << "Enter at least 2 characters.";
    QTest::newRow("one letter padded") << "  é  " << "Enter at least 2 characters.";
}

void TestSketchfabProvider::shortQueries()
{
    QFETCH(QString, text);
    QFETCH(QString, status);

    // The first page brings rows and a next link, so the test can see that a short query clears
    // both.
    answerFirstPage("chair", Response::json(QJsonDocument(page({"a", "b"}, cursorUrl("2"))).toJson()));
    searchAndWait("chair");
    QCOMPARE(provider->searchModel()->rowCount(), 2);

    // Typed while the debounce of a longer query runs: that timer fires for nothing.
    provider->setQuery("chairs");
    QVERIFY(provider->isSearchScheduled());
    QSignalSpy changed(provider.get(), &SketchfabProvider::modelChanged);
    // The rows, status and next link change inside the call, without waiting for the debounce.
    provider->setQuery(text);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(provider->searchModel()->rowCount(), 0);
    QCOMPARE(provider->status(), status);
    QCOMPARE(provider->nextPageUrl(), QString());
    QTRY_VERIFY(!provider->isSearchScheduled());
    QVERIFY(!provider->isSearching());
    // The one request is that of "chair". Neither "chairs" nor the short text was sent.
    QCOMPARE(searchRequests(), 1);
    // No page to ask for below two characters.
    provider->fetchNextPage();
    QVERIFY(!provider->isSearching());
}

// These bodies are valid JSON with the wrong shape or with unacceptable results, and they count as
// an empty page. Text that is not JSON at all is a failed search and is covered by the failure
// table further down.
void TestSketchfabProvider::hostilePages_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("results missing") << QByteArray(R"({"next":null})");
    QTest::newRow("results an object") << QByteArray(R"({"results":{"uid":"a"}})");
    QTest::newRow("results a number") << QByteArray(R"({"results":3})");
    QTest::newRow("non-object elements") << QByteArray(R"({"results":[1,"a",null,[],true]})");
    // The first result is a paid model and the second has a plain http address. Either is reason
    // enough to drop it.
    QTest::newRow("every result rejected")
        << QByteArray(R"({"results":[{"uid":"a","name":"A","viewerUrl":"https://x.test/a","isDownloadable":true,"isPaid":true},)"
                      R"({"uid":"b","name":"B","viewerUrl":"http://x.test/b","isDownloadable":true}]})");
    QTest::newRow("a JSON array") << QByteArray("[1,2]");
    QTest::newRow("next of the wrong type") << QByteArray(R"({"results":[],"next":{"url":"https://x"}})");
}

void TestSketchfabProvider::hostilePages()
{
    QFETCH(QByteArray, body);
    answerFirstPage("chair", Response::json(body));
    searchAndWait("chair");
    QCOMPARE(provider->searchModel()->rowCount(), 0);
    QCOMPARE(provider->status(), noneFound);
    // A next link that is not a string is treated like a missing one.
    QCOMPARE(provider->nextPageUrl(), QString());
    // An empty page counts as no cache: the next time asks again.
    QVERIFY(provider->cachedQuery("chair").assets.isEmpty());
}

// Each file must read as holding no assets, whatever part of it is broken.
void TestSketchfabProvider::unusableCacheFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("not JSON") << QByteArray("{\"timestampMs\":");
    QTest::newRow("an array") << QByteArray("[1,2,3]");
    QTest::newRow("assets not an array") << QByteArray(R"({"timestampMs":1800000000000,"assets":{"uid":"a"}})");
    // The four entries fail one rule each: not downloadable, an empty uid, a plain http address,
    // and a number in place of an object.
    QTest::newRow("every asset rejected")
        << QByteArray(R"({"timestampMs":1800000000000,"nextUrl":"","assets":[)"
                      R"({"uid":"a","name":"A","sourceUrl":"https://x.test/a","downloadable":false},)"
                      R"({"uid":"","name":"B","sourceUrl":"https://x.test/b","downloadable":true},)"
                      R"({"uid":"c","name":"C","sourceUrl":"http://x.test/c","downloadable":true},7]})");
    QTest::newRow("empty file") << QByteArray();
}

void TestSketchfabProvider::unusableCacheFiles()
{
    QFETCH(QByteArray, contents);
    // Written straight to the path the provider will read, before the query is set.
    QVERIFY(writeFile(provider->cachePath("chair"), contents));
    answerFirstPage("chair", Response::json(QJsonDocument(page({"d"})).toJson()));

    const SketchfabCachedQuery cached = provider->cachedQuery("chair");
    QVERIFY(cached.assets.isEmpty());

    QSignalSpy changed(provider.get(), &SketchfabProvider::modelChanged);
    provider->setQuery("chair");
    // Nothing shown from the file; the search runs and rewrites it.
    QCOMPARE(changed.count(), 0);
    QVERIFY(provider->isSearchScheduled());
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(uidsOf(provider->searchModel()), QStringList{"d"});
    // The search has replaced the broken file with one that reads back properly.
    QCOMPARE(provider->cachedQuery("chair").assets.size(), 1);
}

// May use the server, since initTestCase() has already started it, but not the provider, which
// init() makes only after this has run. A next link has to be a full https URL with the host and
// port of the API base, and each row breaks that in one way or has no link.
void TestSketchfabProvider::nextPageRefused_data()
{
    QTest::addColumn<QString>("next"); // "<null>" for a JSON null
    QTest::newRow("no next page") << "<null>";
    QTest::newRow("empty text") << "";
    QTest::newRow("plain http on the API host")
        << QString(server.url("/v3/search?cursor=2").toString()).replace("https://", "http://");
    QTest::newRow("another host") << server.otherHostUrl("/v3/search?cursor=2").toString();
    QTest::newRow("another port") << QString("https://127.0.0.1:1/v3/search?cursor=2");
    QTest::newRow("not a URL") << QString("https://[127.0.0.1/v3/search");
    QTest::newRow("relative") << QString("/v3/search?cursor=2");
}

// A refusal is silent: no request, no status change, and the rows stay.
void TestSketchfabProvider::nextPageRefused()
{
    QFETCH(QString, next);
    const QJsonValue nextValue = next == "<null>" ? QJsonValue(QJsonValue::Null) : QJsonValue(next);
    answerFirstPage("chair", Response::json(QJsonDocument(page({"a"}, nextValue)).toJson()));
    // Several links name cursor 2. If one were followed, this page would add a row "b" and the
    // last check would show it.
    answerCursor("2", Response::json(QJsonDocument(page({"b"})).toJson()));
    searchAndWait("chair");
    QSignalSpy statuses(provider.get(), &SketchfabProvider::statusChanged);

    provider->fetchNextPage();
    QVERIFY(!provider->isSearching());
    QCOMPARE(statuses.count(), 0);
    // Counts requests to any path, so a stray one outside the search path would show as well.
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(uidsOf(provider->searchModel()), QStringList{"a"});
}

void TestSketchfabProvider::nextPageWhileInFlight()
{
    answerFirstPage("chair", Response::json(QJsonDocument(page({"a"}, cursorUrl("2"))).toJson()));
    answerCursor("2", Response::heldUntilReleased(Response::json(QJsonDocument(page({"b"})).toJson())));
    searchAndWait("chair");

    provider->fetchNextPage();
    // A next page is requested at once, without the debounce that a typed query goes through.
    QVERIFY(provider->isSearching());
    QCOMPARE(provider->status(), searching);
    QTRY_COMPARE(server.heldCount(), 1);
    // While a page is on its way further calls are ignored, not queued. The final count of 2 is
    // the first page plus one cursor request.
    provider->fetchNextPage();
    provider->fetchNextPage();
    server.releaseHeld();
    QTRY_VERIFY(!provider->isSearching());
    QCOMPARE(searchRequests(), 2);
    QCOMPARE(uidsOf(provider->searchModel()), (QStringList{"a", "b"}));
}

void TestSketchfabProvider::nextPageAppendsOnlyNewRows()
{
    answerFirstPage("chair", Response::json(QJsonDocument(page({"a", "b"}, cursorUrl("2"))).toJson()));
    // Against the rows a and b, the page b, c, a, d leaves only c and d. They go to the end in the
    // page's order, and the known rows keep their places.
    answerCursor("2", Response::json(QJsonDocument(page({"b", "c", "a", "d"}, cursorUrl("3"))).toJson()));
    searchAndWait("chair");
    const QByteArray firstPageCache = readFile(provider->cachePath("chair"));
    QAbstractItemModelTester tester(provider->searchModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Views keep their scroll position and selection when rows are inserted but lose them on a
    // reset, so the test tells the two apart.
    QSignalSpy inserted(provider->searchModel(), &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(provider->searchModel(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(provider.get(), &SketchfabProvider::modelChanged);

    // With the clock moved on, a cache file written again would carry another time, and the byte
    // comparison below would catch it.
    clockMs += 1000;
    provider->fetchNextPage();
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(uidsOf(provider->searchModel()), (QStringList{"a", "b", "c", "d"}));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(resets.count(), 0);
    QCOMPARE(provider->status(), QString());
    QCOMPARE(provider->nextPageUrl(), cursorUrl("3"));
    QCOMPARE(queryItem(server.lastRequest(), "cursor"), QString("2"));
    // The cache keeps the first page only.
    QCOMPARE(readFile(provider->cachePath("chair")), firstPageCache);

    // A page of nothing but repeats changes no row.
    answerCursor("3", Response::json(QJsonDocument(page({"d", "a"})).toJson()));
    provider->fetchNextPage();
    // modelChanged is emitted even when no row was added, because the page still moved the next
    // link, here to nothing.
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(provider->searchModel()->rowCount(), 4);
    QCOMPARE(provider->nextPageUrl(), QString());
}

void TestSketchfabProvider::failureAfterStaleCacheKeepsRows_data()
{
    // Two values are not real outcomes of their own: 200 sends a body that is not JSON, and 0
    // drops the connection.
    QTest::addColumn<QVariant>("answer"); // a Response, stored as its status
    QTest::addColumn<QString>("status");
    QTest::newRow("503") << QVariant(503) << "Sketchfab search unavailable: The service is temporarily unavailable.";
    QTest::newRow("429") << QVariant(429) << "Sketchfab search unavailable: The rate limit was reached.";
    QTest::newRow("404") << QVariant(404) << "Sketchfab search unavailable: The item was not found.";
    QTest::newRow("invalid JSON") << QVariant(200) << "Sketchfab search unavailable: The service returned an invalid response.";
    QTest::newRow("connection dropped") << QVariant(0) << "Sketchfab search unavailable: The service is offline.";
}

void TestSketchfabProvider::failureAfterStaleCacheKeepsRows()
{
    QFETCH(QVariant, answer);
    QFETCH(QString, status);
    const int code = answer.toInt();
    Response response = code == 200 ? Response::json("{not json") : code == 0 ? Response::connectionDrop()
                                                                               : Response::withStatus(code);
    answerFirstPage("chair", response);
    // Saved at startMs and then aged by exactly 43200000 ms, the first age that is stale. The rows
    // are shown and a search still follows.
    provider->saveCachedQuery("chair", SketchfabProvider::normalizeSearch(page({"a", "b"}), site), cursorUrl("2"));
    const QByteArray cacheBefore = readFile(provider->cachePath("chair"));
    clockMs += 43200000;

    QSignalSpy changed(provider.get(), &SketchfabProvider::modelChanged);
    provider->setQuery("chair");
    // The request count is not checked: the network layer may resend a
    // request whose kept-alive connection dropped.
    QTRY_COMPARE(provider->status(), status);
    QVERIFY(!provider->isSearching());
    // The single signal came from the cached rows. The failure reports itself through the status
    // only, leaving the rows, the next link and the file as they were.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(uidsOf(provider->searchModel()), (QStringList{"a", "b"}));
    QCOMPARE(provider->nextPageUrl(), cursorUrl("2"));
    QCOMPARE(readFile(provider->cachePath("chair")), cacheBefore);
}

void TestSketchfabProvider::serverThatNeverAnswers()
{
    // Shortens the network layer's timeout to 300 ms for this test. init() makes a new service for
    // the next one, so the value does not carry over.
    network->setRequestTimeout(300);
    answerFirstPage("chair", Response::hangForever());
    provider->setQuery("chair");
    QTRY_COMPARE_WITH_TIMEOUT(provider->status(),
                              QString("Sketchfab search unavailable: The request timed out."), 10000);
    QVERIFY(!provider->isSearching());
    // Nothing was cached for this query, so there are no older rows to keep.
    QCOMPARE(provider->searchModel()->rowCount(), 0);
}

void TestSketchfabProvider::cancelCurrentSearch()
{
    answerFirstPage("chair", Response::json(QJsonDocument(page({"a"}, cursorUrl("2"))).toJson()));
    answerCursor("2", Response::heldUntilReleased(Response::json(QJsonDocument(page({"b"})).toJson())));
    searchAndWait("chair");
    provider->fetchNextPage();
    // The request must have reached the server before it is cancelled.
    QTRY_COMPARE(server.heldCount(), 1);

    QSignalSpy statuses(provider.get(), &SketchfabProvider::statusChanged);
    QSignalSpy changed(provider.get(), &SketchfabProvider::modelChanged);
    provider->cancelCurrentSearch();
    QVERIFY(!provider->isSearching());
    server.releaseHeld();
    QTRY_COMPARE(server.heldCount(), 0);
    QCOMPARE(statuses.count(), 0);
    QCOMPARE(changed.count(), 0);
    // Cancelling emits nothing and leaves the status text alone, so it still reads as searching
    // although isSearching() is false. A caller that shows the status has to know this.
    QCOMPARE(provider->status(), searching);
    QCOMPARE(uidsOf(provider->searchModel()), QStringList{"a"});
    // The page can be asked for again.
    QCOMPARE(provider->nextPageUrl(), cursorUrl("2"));
    // Replaces the held answer with an immediate one for the second attempt at the same cursor.
    answerCursor("2", Response::json(QJsonDocument(page({"b"})).toJson()));
    provider->fetchNextPage();
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(uidsOf(provider->searchModel()), (QStringList{"a", "b"}));
}

void TestSketchfabProvider::selection()
{
    answerFirstPage("chair", Response::json(QJsonDocument(page({"a", "b", "c"})).toJson()));
    searchAndWait("chair");

    QStringList events;
    connect(provider.get(), &SketchfabProvider::selectionChanged, this, [&] {
        // Notes whether a picture was being fetched when the signal fired. This shows that
        // selectAsset() starts the fetch before it emits selectionChanged.
        const bool fetching = network->activeThumbnailRequestCount() + network->queuedThumbnailCount() > 0;
        events.append(fetching ? "selection (fetching)" : "selection");
    });
    connect(provider.get(), &SketchfabProvider::variantsChanged, this, [&] { events.append("variants"); });
    QSignalSpy thumbnails(provider.get(), &SketchfabProvider::thumbnailSourceChanged);

    provider->selectAsset("b");
    QCOMPARE(provider->selectedUid(), QString("b"));
    QCOMPARE(events, (QStringList{"selection (fetching)", "variants"}));
    QTRY_COMPARE(thumbnails.count(), 1);
    // The picture is handed out as an image provider address whose id is derived from the provider
    // name and the uid, not as the remote URL.
    const QString source = "image://online/" + OnlineNetworkService::thumbnailId("sketchfab:b");
    QCOMPARE(thumbnails.first().at(0).toString(), QString("b"));
    QCOMPARE(thumbnails.first().at(1).toString(), source);
    QCOMPARE(events.size(), 3); // the selected row's new picture is a selection change
    QCOMPARE(provider->searchModel()->asset("b").thumbnailUrl, source);
    QCOMPARE(provider->selectedDetails().value("thumbnailUrl").toString(), source);

    // Selecting it again does nothing.
    events.clear();
    provider->selectAsset("b");
    QVERIFY(events.isEmpty());

    // A row that is not selected gets its picture without a selection signal.
    QCOMPARE(server.requestCount("/img/c.png"), 0);
    provider->requestThumbnail("c");
    QTRY_COMPARE(thumbnails.count(), 2);
    QCOMPARE(events.size(), 0);
    // Rows of a new page carry the remote URL again; the picture already on
    // disk answers at once, before the selection signals.
    provider->searchModel()->setAssets(SketchfabProvider::normalizeSearch(page({"a", "b", "c"}), site));
    provider->selectAsset("c");
    // The first "selection" comes from the picture, because c already counts as selected when it
    // arrives. The second, together with "variants", is the selection itself. None says fetching,
    // since nothing had to be loaded.
    QCOMPARE(events, (QStringList{"selection", "selection", "variants"}));
    QCOMPARE(thumbnails.count(), 3);
    // Still one request for this picture, although the model had gone back to the remote URL.
    QCOMPARE(server.requestCount("/img/c.png"), 1);
}

void TestSketchfabProvider::thumbnailNotFetched()
{
    answerFirstPage("chair", Response::json(QJsonDocument(page({"a", "b"})).toJson()));
    searchAndWait("chair");
    // A row that already has its local picture address needs no fetch.
    provider->searchModel()->setThumbnailSource("a", "image://online/abc");
    SketchfabAsset plain = provider->searchModel()->asset("b");
    plain.uid = "p";
    // A picture address with plain http is not fetched.
    plain.thumbnailUrl = "http://127.0.0.1/img/b.png";
    provider->addSearchAsset(plain);

    QSignalSpy thumbnails(provider.get(), &SketchfabProvider::thumbnailSourceChanged);
    QStringList events;
    connect(provider.get(), &SketchfabProvider::selectionChanged, this, [&] { events.append("selection"); });
    connect(provider.get(), &SketchfabProvider::variantsChanged, this, [&] { events.append("variants"); });
    // Covers a picture already local, a plain http address, an unknown uid and an empty uid. None
    // of them may start a request or emit a signal.
    for (const char *uid : {"a", "p", "nobody", ""})
        provider->requestThumbnail(QString::fromLatin1(uid));
    provider->selectAsset("nobody");
    // Selecting a uid that is not in the model still emits both signals.
    QCOMPARE(events, (QStringList{"selection", "variants"}));
    QCOMPARE(network->activeThumbnailRequestCount() + network->queuedThumbnailCount(), 0);
    QCOMPARE(thumbnails.count(), 0);
    QCOMPARE(server.requests().size(), 1);
}

void TestSketchfabProvider::selectedDetails()
{
    const QStringList keys{"catalogAssetId", "providerAssetId", "provider", "name", "creatorName", "creatorUrl",
                           "assetType", "assetTypeSlug", "thumbnailUrl", "originalUrl", "description", "tags",
                           "license", "licenseUrl", "nativeDownload", "attribution"};
    // These five have the same value for any asset and are filled in even when nothing is
    // selected.
    const QStringList constants{"provider", "assetType", "assetTypeSlug", "nativeDownload", "attribution"};
    QVariantMap details = provider->selectedDetails();
    // Together with the loop below this fixes the exact set of keys: 16 entries, and each of the
    // 16 names is present. Code that reads the map can rely on a key being there, if only with an
    // empty value.
    QCOMPARE(details.size(), 16);
    for (const QString &key : keys) {
        QVERIFY2(details.contains(key), qPrintable(key));
        if (key == "tags")
            QVERIFY(details.value(key).toStringList().isEmpty());
        else if (!constants.contains(key))
            QVERIFY2(details.value(key).toString().isEmpty(), qPrintable(key));
    }
    QCOMPARE(details.value("provider").toString(), QString("Sketchfab"));
    QCOMPARE(details.value("assetType").toString(), QString("3D Model"));
    QCOMPARE(details.value("assetTypeSlug").toString(), QString("3d-model"));
    QCOMPARE(details.value("nativeDownload").toString(), QString("sketchfab"));
    QCOMPARE(details.value("attribution").toString(), QString("Sketchfab"));

    SketchfabAsset asset = SketchfabProvider::normalizeAsset(modelJson("a"), site);
    // Set by hand, so the check covers how the details pass on tags and not how they are parsed.
    asset.tags = QStringList{"wood", "old"};
    asset.licenseUrl = "https://creativecommons.org/licenses/by/4.0/";
    provider->addSearchAsset(asset);
    provider->selectAsset("a");
    details = provider->selectedDetails();
    QCOMPARE(details.size(), 16);
    QCOMPARE(details.value("catalogAssetId").toString(), QString("a"));
    QCOMPARE(details.value("providerAssetId").toString(), QString("a"));
    QCOMPARE(details.value("name").toString(), QString("Model a"));
    // The display name is preferred to the user name, which is "ann" in this model.
    QCOMPARE(details.value("creatorName").toString(), QString("Ann B"));
    QCOMPARE(details.value("creatorUrl").toString(), QString("https://sketchfab.test/ann"));
    QCOMPARE(details.value("originalUrl").toString(), QString("https://sketchfab.test/3d-models/model-a"));
    QCOMPARE(details.value("description").toString(), QString("About a"));
    QCOMPARE(details.value("tags").toStringList(), (QStringList{"wood", "old"}));
    QCOMPARE(details.value("license").toString(), QString("CC Attribution"));
    QCOMPARE(details.value("licenseUrl").toString(), asset.licenseUrl);
}

// Adds a row from outside a search. A uid already present and an empty uid are ignored, and the
// provider emits neither modelChanged nor selectionChanged, so the caller must announce the new
// row if it has to.
void TestSketchfabProvider::addSearchAsset()
{
    QSignalSpy changed(provider.get(), &SketchfabProvider::modelChanged);
    QSignalSpy selection(provider.get(), &SketchfabProvider::selectionChanged);
    SketchfabAsset asset = SketchfabProvider::normalizeAsset(modelJson("a"), site);
    provider->addSearchAsset(asset);
    provider->addSearchAsset(asset);
    SketchfabAsset blank = asset;
    blank.uid.clear();
    provider->addSearchAsset(blank);
    QCOMPARE(uidsOf(provider->searchModel()), QStringList{"a"});
    QCOMPARE(changed.count(), 0);
    QCOMPARE(selection.count(), 0);
}

// Two kinds of request are open when the provider goes: a thumbnail and a next page. The network
// service outlives it, so callbacks that arrive later must not reach the deleted object.
void TestSketchfabProvider::destroyedMidRequest()
{
    answerFirstPage("chair", Response::json(QJsonDocument(page({"a"}, cursorUrl("2"))).toJson()));
    answerCursor("2", Response::heldUntilReleased(Response::json(QJsonDocument(page({"b"})).toJson())));
    // This answer would not decode as a picture, which does not matter, as nobody is left to show
    // it.
    server.route("/img/held.png", Response::heldUntilReleased(Response::json("x")));
    searchAndWait("chair");

    SketchfabAsset held = provider->searchModel()->asset("a");
    held.uid = "held";
    held.thumbnailUrl = server.url("/img/held.png").toString();
    provider->addSearchAsset(held);
    provider->selectAsset("held");
    provider->fetchNextPage();
    // Both requests have to be at the server, or the test would destroy a provider with less in
    // flight.
    QTRY_COMPARE(server.heldCount(), 2);

    // Both answers arrive after the provider is gone.
    provider.reset();
    server.releaseHeld();
    QTRY_COMPARE(network->activeThumbnailRequestCount(), 0);

    // A provider whose debounce is running goes away quietly too.
    provider = std::make_unique<SketchfabProvider>(*network, *downloads, nullptr, server.url("/"), site);
    provider->setQuery("table");
    provider.reset();
    // Gives a leftover debounce timer the chance to fire. Its request for "table" would be the
    // third, while the count must stay at the first page and the one cursor page.
    QTest::qWait(400);
    QCOMPARE(searchRequests(), 2);
}

QTEST_MAIN(TestSketchfabProvider)
#include "tst_sketchfabprovider.moc"
