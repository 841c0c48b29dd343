/*
 * Exercises the thumbnail cache of a network service against a local HTTPS server. A test sets up
 * a route, calls cacheImage with a key, a URL and a callback, and then checks the answers, the
 * server's request record, the cache folder and the captured log. An answer is either an image
 * source built from a hash of the key or an empty string for failure. Held routes keep a fetch
 * running until the test releases it, so joining, queueing and deletion can be checked at a known
 * moment. The cache folder, log and request record outlive a single test, so init() clears them
 * before each one.
 */
#include "online/OnlineNetworkService.h"

#include "FakeHttpsServer.h"
#include "TestCertificates.h"
#include "TestPictures.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Lets a Response be a column type in the QtTest data table, as fetchOutcomes_data() uses it.
Q_DECLARE_METATYPE(FakeHttpsServer::Response)

using Response = FakeHttpsServer::Response;

namespace {

// Filled by the message handler and emptied by init(), so a count covers the current test only.
QStringList capturedLog;
QtMessageHandler previousHandler = nullptr;

// Keeps debug, info and warning lines for logCount() and passes each message on, so that it still
// reaches the test's own output.
void captureMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg)
        capturedLog.append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

// Matches by prefix because a line may end in text that is not fixed, such as the wording of a
// network error.
int logCount(const QString &prefix)
{
    int count = 0;
    for (const QString &line : std::as_const(capturedLog))
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

// The answers one or more cacheImage calls received, in arrival order.
struct Answers
{
    QList<std::pair<QString, QString>> received; // (caller tag, source)

    OnlineNetworkService::ImageCallback callback(const QString &tag)
    {
        // The callback holds a pointer to this object, so the object must stay in place until the
        // last answer has come.
        return [this, tag](const QString &source) { received.append({tag, source}); };
    }
    QStringList tags() const
    {
        QStringList list;
        for (const auto &[tag, source] : received)
            list.append(tag);
        return list;
    }
};

Response picture(const QByteArray &bytes, const QByteArray &type = "image/png")
{
    Response response;
    response.body = bytes;
    // An empty type adds no header at all, which is how the "no content type" row is made.
    if (!type.isEmpty())
        response.header("Content-Type", type);
    return response;
}

// Describes the whole string, with 64 lowercase hex digits for a 256-bit hash. Unlike $, \z does
// not let a trailing newline through.
const QRegularExpression sourcePattern(QStringLiteral("\\Aimage://online/[0-9a-f]{64}\\z"));

} // namespace

class TestOnlineThumbnailCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void callsForOneKeyShareOneFetch();
    void firstUrlOfAKeyIsFetched();
    void sixFetchesRunAtOnceOldestFirst();
    void cacheHitAnswersBeforeReturning();
    void refusedUrlsAnswerEmptyAtOnce_data();
    void refusedUrlsAnswerEmptyAtOnce();
    void fetchOutcomes_data();
    void fetchOutcomes();
    void blockedCacheFolderFailsTheFetch();
    void destroyedServiceCallsNothing();
    void callbackMayDeleteTheService();
    void thousandsOfQueuedKeys();

private:
    QString cacheFile(const QString &key) const
    {
        // Rebuilds the path the service is expected to use: the hash of the key plus .img,
        // whatever the picture's format.
        return QDir(OnlineNetworkService::thumbnailCacheDirectory())
            .filePath(OnlineNetworkService::thumbnailId(key) + QStringLiteral(".img"));
    }

    // Holds the cache for the whole run and is deleted with the test object.
    QTemporaryDir home;
    FakeHttpsServer server;
    QByteArray png;
};

void TestOnlineThumbnailCache::initTestCase()
{
    QVERIFY(home.isValid());
    // XDG_CACHE_HOME, where set, takes the place of HOME for cache paths, so it is unset as well.
    // Both must be done before the first use of the cache folder.
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_CACHE_HOME");
    QStandardPaths::setTestModeEnabled(true);
    // init() deletes this folder with all its contents, so the run must stop here if the folder
    // lies outside the temporary home.
    QVERIFY(OnlineNetworkService::thumbnailCacheDirectory().startsWith(home.path()));

    const TestCertificates &certificates = TestCertificates::instance();
    QVERIFY2(certificates.isValid(), qPrintable(certificates.error()));
    // Has to come before the first fetch, since Qt by default fails a request whose certificate it
    // cannot trace to a trusted authority.
    TestCertificates::trustTestCa();
    QVERIFY2(server.listen(), qPrintable(server.errorString()));
    server.installStandardRoutes();

    png = TestPictures::encoded("PNG");
    QVERIFY(!png.isEmpty());
    // One picture on two routes: /png answers at once, /held-png only after releaseHeld().
    server.route(QStringLiteral("/png"), picture(png));
    server.route(QStringLiteral("/held-png"), Response::heldUntilReleased(picture(png)));

    previousHandler = qInstallMessageHandler(captureMessages);
}

void TestOnlineThumbnailCache::init()
{
    // Lets go of requests that the previous test left held, before the request record is cleared.
    server.releaseHeld();
    server.clearRequests();
    capturedLog.clear();
    QDir(OnlineNetworkService::thumbnailCacheDirectory()).removeRecursively();
    // removeRecursively() only deals with folders. blockedCacheFolderFailsTheFetch() leaves a
    // plain file at this path, which would block caching in the tests after it.
    QFile::remove(OnlineNetworkService::thumbnailCacheDirectory());
}

void TestOnlineThumbnailCache::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
}

void TestOnlineThumbnailCache::callsForOneKeyShareOneFetch()
{
    OnlineNetworkService service;
    Answers answers;
    const QUrl url = server.url(QStringLiteral("/held-png"));
    // The first call starts the fetch and the second joins it, yet both return 0.
    for (const QString &tag : {QStringLiteral("first"), QStringLiteral("second")})
        QCOMPARE(service.cacheImage(QStringLiteral("shared"), url, answers.callback(tag)), 0);
    // Once the server holds the request, the fetch is known to be running, so the third call joins
    // it at that stage and not before it was sent.
    QTRY_COMPARE(server.heldCount(), 1);
    // Joins the running fetch.
    service.cacheImage(QStringLiteral("shared"), url, answers.callback(QStringLiteral("third")));
    QVERIFY(answers.received.isEmpty());

    server.releaseHeld();
    // One reply answers all three callers, in the order of their calls.
    QTRY_COMPARE(answers.received.size(), 3);
    QCOMPARE(answers.tags(), QStringList({"first", "second", "third"}));
    const QString source = answers.received.first().second;
    QVERIFY2(sourcePattern.match(source).hasMatch(), qPrintable(source));
    for (const auto &[tag, received] : std::as_const(answers.received))
        QCOMPARE(received, source);
    QCOMPARE(server.requestCount(QStringLiteral("/held-png")), 1);

    QFile file(cacheFile(QStringLiteral("shared")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), png); // stored as received

    // Now a hit: no request, an answer before returning; no log line unless
    // the category's debug lines are asked for, then one.
    answers.received.clear();
    service.cacheImage(QStringLiteral("shared"), url, answers.callback(QStringLiteral("later")));
    QCOMPARE(answers.received.size(), 1);
    QCOMPARE(answers.received.first().second, source);
    QCOMPARE(server.requestCount(QStringLiteral("/held-png")), 1);
    QCOMPARE(logCount(QStringLiteral("Online thumbnail cache hit")), 0);
    // Filter rules apply to the whole process, so the debug lines are switched on for one call and
    // the rules reset straight after it.
    QLoggingCategory::setFilterRules(QStringLiteral("kolvex.online.thumbnail.debug=true"));
    service.cacheImage(QStringLiteral("shared"), url, answers.callback(QStringLiteral("logged")));
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(answers.received.size(), 2);
    QCOMPARE(logCount(QStringLiteral("Online thumbnail cache hit key= shared")), 1);
    QCOMPARE(service.activeThumbnailRequestCount(), 0);
}

// While a fetch is under way its key alone decides who joins: the second URL is never requested,
// and its caller gets the picture from the first.
void TestOnlineThumbnailCache::firstUrlOfAKeyIsFetched()
{
    server.route(QStringLiteral("/held-first"), Response::heldUntilReleased(picture(png)));
    OnlineNetworkService service;
    Answers answers;
    service.cacheImage(QStringLiteral("one key"), server.url(QStringLiteral("/held-first")),
                       answers.callback(QStringLiteral("a")));
    service.cacheImage(QStringLiteral("one key"), server.url(QStringLiteral("/png")),
                       answers.callback(QStringLiteral("b")));
    QTRY_COMPARE(server.heldCount(), 1);
    server.releaseHeld();
    QTRY_COMPARE(answers.received.size(), 2);
    QCOMPARE(server.requestCount(QStringLiteral("/held-first")), 1);
    QCOMPARE(server.requestCount(QStringLiteral("/png")), 0);
    QVERIFY(!answers.received.at(1).second.isEmpty());
}

void TestOnlineThumbnailCache::sixFetchesRunAtOnceOldestFirst()
{
    // Two origins, so Qt's own limit of six connections per host cannot be
    // what holds the seventh fetch back.
    for (int i = 0; i < 10; ++i)
        server.route(QStringLiteral("/queued/%1").arg(i),
                     Response::heldUntilReleased(picture(png)));
    OnlineNetworkService service;
    Answers answers;
    // Even numbers go to one host and odd ones to the other, so the first six fetches put three on
    // each, well below Qt's limit.
    for (int i = 0; i < 10; ++i) {
        const QString path = QStringLiteral("/queued/%1").arg(i);
        const QUrl url = i % 2 ? server.otherHostUrl(path) : server.url(path);
        service.cacheImage(QStringLiteral("key %1").arg(i), url,
                           answers.callback(QString::number(i)));
    }
    // Checked before the event loop has run again: the calls themselves start six fetches and
    // queue the other four.
    QCOMPARE(service.activeThumbnailRequestCount(), 6);
    QCOMPARE(service.queuedThumbnailCount(), 4);
    QTRY_COMPARE(server.heldCount(), 6);

    // A set, because six requests sent side by side may reach the server in any order.
    QSet<QString> firstSix;
    for (const FakeHttpsServer::Request &request : server.requests())
        firstSix.insert(request.path);
    QCOMPARE(firstSix.size(), 6);
    for (int i = 0; i < 6; ++i)
        QVERIFY(firstSix.contains(QStringLiteral("/queued/%1").arg(i)));

    // Each completion starts the oldest queued fetch.
    for (int next = 6; next < 10; ++next) {
        QCOMPARE(server.releaseHeld(1), 1);
        QTRY_COMPARE(server.requests().size(), next + 1);
        QCOMPARE(server.lastRequest().path, QStringLiteral("/queued/%1").arg(next));
        // Waits until the new request is held as well, so that the next pass again starts from six
        // held replies.
        QTRY_COMPARE(server.heldCount(), 6);
        QCOMPARE(service.activeThumbnailRequestCount(), 6);
    }
    QCOMPARE(service.queuedThumbnailCount(), 0);
    // Four fetches were answered in the loop; this releases the six that remain.
    server.releaseHeld();
    QTRY_COMPARE(answers.received.size(), 10);
    QCOMPARE(service.activeThumbnailRequestCount(), 0);
    for (const auto &[tag, source] : std::as_const(answers.received))
        QVERIFY2(!source.isEmpty(), qPrintable(tag));
}

void TestOnlineThumbnailCache::cacheHitAnswersBeforeReturning()
{
    OnlineNetworkService service;
    // Shaped like a URL, with slashes and a bar, to show that nothing of the key appears in the
    // source and that it still gives a usable file name.
    const QString key = QStringLiteral("https://example.invalid/secret|key");
    QVERIFY(QDir().mkpath(OnlineNetworkService::thumbnailCacheDirectory()));
    QFile file(cacheFile(key));
    QVERIFY(file.open(QIODevice::WriteOnly)); // empty: a hit needs only the file
    file.close();

    // The start value tells a callback that never ran from one that received an empty string.
    QString answer = QStringLiteral("not called");
    service.cacheImage(key, server.url(QStringLiteral("/png")),
                       [&answer](const QString &source) { answer = source; });
    QVERIFY2(sourcePattern.match(answer).hasMatch(), qPrintable(answer));
    QVERIFY(!answer.contains(QStringLiteral("example")));
    QCOMPARE(answer, QStringLiteral("image://online/") + OnlineNetworkService::thumbnailId(key));
    // The standard SHA-256 result for "abc". It pins the id to the plain hash of the key; with
    // another scheme, files already cached would no longer be found.
    QCOMPARE(OnlineNetworkService::thumbnailId(QStringLiteral("abc")),
             QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    QCOMPARE(server.requests().size(), 0);
}

void TestOnlineThumbnailCache::refusedUrlsAnswerEmptyAtOnce_data()
{
    QTest::addColumn<QUrl>("url");
    // The scheme is the only thing wrong here: an absolute URL with a host is still refused when
    // it is not HTTPS.
    QTest::newRow("http") << QUrl(QStringLiteral("http://127.0.0.1/png"));
    QTest::newRow("empty") << QUrl();
    QTest::newRow("relative") << QUrl(QStringLiteral("thumbs/a.png"));
    QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://example.invalid/a.png"));
}

// The key already has a good picture on disk, so an empty answer shows that the URL is checked
// before the cache is consulted.
void TestOnlineThumbnailCache::refusedUrlsAnswerEmptyAtOnce()
{
    QFETCH(QUrl, url);
    OnlineNetworkService service;
    const QString key = QStringLiteral("cached already");
    QVERIFY(QDir().mkpath(OnlineNetworkService::thumbnailCacheDirectory()));
    QFile file(cacheFile(key));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(png);
    file.close();

    QString answer = QStringLiteral("not called");
    service.cacheImage(key, url, [&answer](const QString &source) { answer = source; });
    QCOMPARE(answer, QString());
    // A refusal is silent, unlike a failed fetch, which logs a warning.
    QVERIFY(capturedLog.isEmpty());
    QCOMPARE(server.requests().size(), 0);
}

void TestOnlineThumbnailCache::fetchOutcomes_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("cached");
    QTest::addColumn<int>("status");

    const int bound = OnlineNetworkService::defaultRequestTimeoutMs;
    const QByteArray png = TestPictures::encoded("PNG");
    QTest::newRow("png") << picture(png) << bound << true << 200;
    // Content types are compared without regard to case.
    QTest::newRow("capital content type") << picture(png, "IMAGE/PNG") << bound << true << 200;
    QTest::newRow("jpeg") << picture(TestPictures::encoded("JPEG"), "image/jpeg") << bound << true
                          << 200;
    QTest::newRow("webp") << picture(TestPictures::webp(), "image/webp") << bound << true << 200;

    // The body is a good picture, so the status alone must make the fetch fail.
    Response notFound = picture(png);
    notFound.status = 404;
    QTest::newRow("404") << notFound << bound << false << 404;
    // Good PNG bytes are not enough: the declared type has to be an accepted picture type too. The
    // HTML row below is the reverse, an accepted type over bytes that are no picture.
    QTest::newRow("octet-stream") << picture(png, "application/octet-stream") << bound << false
                                  << 200;
    QTest::newRow("no content type") << picture(png, QByteArray()) << bound << false << 200;
    QTest::newRow("text labelled png")
        << picture("<html><body>Service unavailable</body></html>") << bound << false << 200;
    // 20000 x 20000 is 400 million pixels, about 1.6 GB at four bytes each, announced by a body of
    // very few bytes.
    QTest::newRow("header announcing 20000 x 20000")
        << picture(TestPictures::pngHeader(20000, 20000)) << bound << false << 200;

    Response declared = picture(png);
    // 17 x 1024 x 1024 is 17825792 bytes on top of the picture, which is more than the service
    // accepts.
    declared.extraBodyBytes = 17LL * 1024 * 1024;
    QTest::newRow("17 MiB declared") << declared << bound << false << 200;
    Response arriving = declared;
    // A chunked reply carries no Content-Length, so the excess can only be noticed while the bytes
    // arrive.
    arriving.chunked = true;
    QTest::newRow("17 MiB arriving") << arriving << bound << false << 200;

    Response cutOff = picture(png);
    // The picture arrives whole, but the header promises 1000 bytes more before the connection
    // closes. A body shorter than declared must not be stored.
    cutOff.declaredLength = png.size() + 1000;
    cutOff.closeAfter = true;
    QTest::newRow("cut off mid-way") << cutOff << bound << false << 200;
    // No reply ever comes, so the status stays 0. The limit of 300 ms replaces the default to keep
    // the row short.
    QTest::newRow("time-out") << Response::hangForever() << 300 << false << 0;
}

void TestOnlineThumbnailCache::fetchOutcomes()
{
    QFETCH(Response, response);
    QFETCH(int, timeoutMs);
    QFETCH(bool, cached);
    QFETCH(int, status);

    server.route(QStringLiteral("/outcome"), response);
    OnlineNetworkService service;
    service.setRequestTimeout(timeoutMs);
    Answers answers;
    const QString key = QStringLiteral("outcome key");
    // Two callers share the fetch, so a failure is shown to reach both of them, just as a success
    // does.
    for (const QString &tag : {QStringLiteral("a"), QStringLiteral("b")})
        service.cacheImage(key, server.url(QStringLiteral("/outcome")), answers.callback(tag));
    QTRY_COMPARE_WITH_TIMEOUT(answers.received.size(), 2, 30000);
    QCOMPARE(answers.tags(), QStringList({"a", "b"}));
    QCOMPARE(answers.received.at(0).second, answers.received.at(1).second);
    QCOMPARE(server.requestCount(QStringLiteral("/outcome")), 1);

    // Hidden files are listed too, so a temporary file with a leading dot would not escape the
    // check.
    const QStringList files = QDir(OnlineNetworkService::thumbnailCacheDirectory())
                                  .entryList(QDir::Files | QDir::Hidden);
    // Stops before the error text, which differs by cause. For the 404 row it reads "Online
    // thumbnail failed key= outcome key status= 404 error= ".
    const QString warning = QStringLiteral("Online thumbnail failed key= %1 status= %2 error= ")
                                .arg(key)
                                .arg(status);
    if (cached) {
        QVERIFY(!answers.received.at(0).second.isEmpty());
        QCOMPARE(files, QStringList(QFileInfo(cacheFile(key)).fileName()));
        QCOMPARE(logCount(QStringLiteral("Online thumbnail failed")), 0);
    } else {
        QCOMPARE(answers.received.at(0).second, QString());
        QCOMPARE(files, QStringList()); // no partial or temporary file either
        // One line for the fetch, not one for each of the two callers.
        QCOMPARE(logCount(QStringLiteral("Online thumbnail failed")), 1);
        QVERIFY2(logCount(warning) == 1, qPrintable(capturedLog.join(QLatin1Char('\n'))));
    }
    QCOMPARE(service.activeThumbnailRequestCount(), 0);
}

void TestOnlineThumbnailCache::blockedCacheFolderFailsTheFetch()
{
    const QString folder = OnlineNetworkService::thumbnailCacheDirectory();
    // Makes only the parent, which leaves the folder's own name free for the blocking file.
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder belongs
    blocker.close();

    OnlineNetworkService service;
    Answers answers;
    service.cacheImage(QStringLiteral("blocked"), server.url(QStringLiteral("/png")),
                       answers.callback(QStringLiteral("a")));
    QTRY_COMPARE(answers.received.size(), 1);
    QCOMPARE(answers.received.first().second, QString());
    // The status is 200 because the download itself succeeded; it is the storing that failed.
    QCOMPARE(logCount(QStringLiteral("Online thumbnail failed key= blocked status= 200")), 1);
    // The service must leave the file in its way alone and not replace it with a folder.
    QVERIFY(QFileInfo(folder).isFile());
}

void TestOnlineThumbnailCache::destroyedServiceCallsNothing()
{
    auto service = std::make_unique<OnlineNetworkService>();
    int calls = 0;
    for (int i = 0; i < 20; ++i)
        service->cacheImage(QStringLiteral("gone %1").arg(i), server.url(QStringLiteral("/held-png")),
                            [&calls](const QString &) { ++calls; });
    // Of the 20 keys six are running and 14 are queued at this point, so the destruction below has
    // to drop both kinds.
    QTRY_COMPARE(server.heldCount(), 6);
    // The service goes first and the replies are released after it, so they have no receiver left.
    service.reset();
    server.releaseHeld();
    // Give the released answers time to arrive where the service was.
    QTest::qWait(200);
    QCOMPARE(calls, 0);
    QCOMPARE(QDir(OnlineNetworkService::thumbnailCacheDirectory()).entryList(QDir::Files).size(), 0);
}

void TestOnlineThumbnailCache::callbackMayDeleteTheService()
{
    auto *service = new OnlineNetworkService;
    // Turns null when the service is destroyed, so the deletion can be seen without touching the
    // dangling raw pointer.
    QPointer<OnlineNetworkService> guard(service);
    QStringList calls;
    // The first callback deletes the service while a second caller for the same key and another
    // key still wait. Neither may be called afterwards, and the service must not use its own
    // members once the callback returns.
    service->cacheImage(QStringLiteral("deleting"), server.url(QStringLiteral("/png")),
                        [&calls, service](const QString &) {
                            calls.append(QStringLiteral("first"));
                            delete service;
                        });
    service->cacheImage(QStringLiteral("deleting"), server.url(QStringLiteral("/png")),
                        [&calls](const QString &) { calls.append(QStringLiteral("second")); });
    service->cacheImage(QStringLiteral("queued behind"), server.url(QStringLiteral("/held-png")),
                        [&calls](const QString &) { calls.append(QStringLiteral("other")); });
    QTRY_VERIFY(!guard);
    QCOMPARE(calls, QStringList(QStringLiteral("first")));

    // A cache hit may delete it too.
    service = new OnlineNetworkService;
    guard = service;
    // The first half left the picture in the cache, so this call answers, and deletes the service,
    // before it returns. That is why the guard is checked without waiting.
    service->cacheImage(QStringLiteral("deleting"), server.url(QStringLiteral("/png")),
                        [service](const QString &) { delete service; });
    QVERIFY(!guard);
}

void TestOnlineThumbnailCache::thousandsOfQueuedKeys()
{
    OnlineNetworkService service;
    const int keys = 2000;
    int answered = 0;
    int failed = 0;
    int mostActive = 0;
    for (int i = 0; i < keys; ++i)
        service.cacheImage(QStringLiteral("many %1").arg(i), server.url(QStringLiteral("/png")),
                           [&](const QString &source) {
                               ++answered;
                               failed += source.isEmpty() ? 1 : 0;
                               // Sampled inside the callbacks, where one fetch has just ended and
                               // another may be starting, to catch a moment with too many running.
                               mostActive = qMax(mostActive, service.activeThumbnailRequestCount());
                           });
    // 2000 keys less the six already started leave 1994 in the queue.
    QCOMPARE(service.queuedThumbnailCount(), keys - 6);
    QTRY_COMPARE_WITH_TIMEOUT(answered, keys, 120000);
    QCOMPARE(failed, 0);
    QVERIFY(mostActive <= OnlineNetworkService::maxActiveThumbnailRequests);
    // All the keys use one URL and still cause 2000 requests: fetches are shared by key, not by
    // address.
    QCOMPARE(server.requestCount(QStringLiteral("/png")), keys);
}

QTEST_MAIN(TestOnlineThumbnailCache)
#include "tst_onlinethumbnailcache.moc"
