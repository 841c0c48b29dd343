// Announcements::Service against the local HTTPS test server, with a
// temporary INI store, a fixed clock, fixed window hours and a recording
// opener.
#include "announcements/Model.h"
#include "announcements/Policy.h"
#include "announcements/Service.h"

#include "AnnouncementTestFeed.h"
#include "FakeHttpsServer.h"
#include "OnlineTestEnvironment.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using Announcements::Feed;
using Announcements::Item;
using Announcements::Policy;
using Announcements::Service;
namespace TestFeed = AnnouncementTestFeed;

namespace {

const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
const QString kFeedPath = QStringLiteral("/api/announcements/v1");

QDateTime hoursAgo(double hours)
{
    return kNow.addSecs(qint64(-hours * 3600));
}

QStringList idsOf(const QList<Item> &items)
{
    QStringList ids;
    for (const Item &item : items)
        ids << item.id;
    return ids;
}

// One service on a store of its own; the lambdas it is given read this
// object, so the service goes first.
class Harness
{
public:
    Harness(FakeHttpsServer &server, const QString &storePath)
        : server(server)
        , settings(std::make_unique<QSettings>(storePath, QSettings::IniFormat))
        , feedUrl(server.url(kFeedPath).toString())
    {
    }

    Service &make()
    {
        Service::Dependencies dependencies;
        dependencies.networkManager = manager;
        dependencies.settings = settings.get();
        dependencies.clock = [this] { return now; };
        if (hours >= 0)
            dependencies.randomInt = [this](int, int) { return hours; };
        dependencies.platform = platform;
        dependencies.installedVersion = installedVersion;
        dependencies.feedUrl = feedUrl;
        dependencies.updateIntervalMs = 3600000;
        dependencies.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return openResult;
        };
        service = std::make_unique<Service>(dependencies);
        service->setRequestTimeoutForTesting(timeoutMs);
        return *service;
    }

    // Starts and waits for the fetch it may begin.
    bool startAndSettle()
    {
        if (!service)
            make();
        service->start();
        return QTest::qWaitFor([this] { return !service->fetchInFlight(); }, 20000);
    }

    bool tick()
    {
        service->periodicUpdate();
        return QTest::qWaitFor([this] { return !service->fetchInFlight(); }, 20000);
    }

    void seed(const QString &key, const QVariant &value)
    {
        settings->beginGroup(QStringLiteral("announcements"));
        settings->setValue(key, value);
        settings->endGroup();
        settings->sync();
    }

    QVariant stored(const QString &key)
    {
        settings->sync();
        settings->beginGroup(QStringLiteral("announcements"));
        const QVariant value = settings->value(key);
        settings->endGroup();
        return value;
    }

    // A cached feed already accepted, fetched just now: no fetch is due.
    void seedCache(const QJsonArray &items, const QString &macosVersion = QStringLiteral("0.1.0.2"))
    {
        seed(QStringLiteral("feedJson"), TestFeed::document(items, now, macosVersion));
        seed(QStringLiteral("firstFeedInitialized"), true);
        seed(QStringLiteral("lastFetchAttemptAt"), TestFeed::timestamp(now));
        seed(QStringLiteral("lastSuccessfulFetchAt"), TestFeed::timestamp(now));
    }

    void serve(const QByteArray &feed)
    {
        server.route(kFeedPath, FakeHttpsServer::Response::json(feed));
    }

    QStringList modelIds() const { return idsOf(service->inbox().items()); }

    FakeHttpsServer &server;
    std::unique_ptr<QSettings> settings;
    QNetworkAccessManager *manager = nullptr;
    QDateTime now = kNow;
    int hours = 72;
    QString platform = QStringLiteral("linux");
    QString installedVersion = QStringLiteral("0.1.0.2");
    QString feedUrl;
    int timeoutMs = 2000;
    QList<QUrl> opened;
    bool openResult = true;
    std::unique_ptr<Service> service;
};

} // namespace

class TestAnnouncementService : public QObject
{
    Q_OBJECT

private:
    FakeHttpsServer server;
    QTemporaryDir home;
    int storeSerial = 0;

    QString freshStore()
    {
        return home.filePath(QStringLiteral("store-%1.ini").arg(++storeSerial));
    }

private slots:
    void initTestCase()
    {
        OnlineTestEnvironment::isolateHome(home);
        OnlineTestEnvironment::startTrustedServer(server);
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0.2"));
    }

    void init()
    {
        server.clearRequests();
        server.route(kFeedPath, FakeHttpsServer::Response::withStatus(404));
    }

    void fetchIsDueOncePerDay_data()
    {
        QTest::addColumn<QVariant>("lastAttempt");
        QTest::addColumn<QVariant>("lastSuccess");
        QTest::addColumn<bool>("fetches");

        const auto at = [](const QDateTime &time) { return QVariant(TestFeed::timestamp(time)); };
        QTest::newRow("never fetched") << QVariant() << QVariant() << true;
        QTest::newRow("attempt 24 h ago") << at(hoursAgo(24)) << QVariant() << true;
        QTest::newRow("attempt 23 h 59 min ago") << at(kNow.addSecs(-86340)) << QVariant() << false;
        QTest::newRow("attempt one second short of a day") << at(kNow.addSecs(-86399)) << QVariant() << false;
        QTest::newRow("success 2 h ago, attempt 2 days ago") << at(hoursAgo(48)) << at(hoursAgo(2)) << false;
        QTest::newRow("clock moved back") << at(kNow.addSecs(3600)) << QVariant() << true;
        QTest::newRow("unreadable time") << QVariant(QStringLiteral("yesterday")) << QVariant() << true;
        QTest::newRow("time without milliseconds")
            << QVariant(kNow.addSecs(-60).toString(Qt::ISODate)) << QVariant() << false;
    }

    void fetchIsDueOncePerDay()
    {
        QFETCH(QVariant, lastAttempt);
        QFETCH(QVariant, lastSuccess);
        QFETCH(bool, fetches);
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        if (lastAttempt.isValid())
            harness.seed(QStringLiteral("lastFetchAttemptAt"), lastAttempt);
        if (lastSuccess.isValid())
            harness.seed(QStringLiteral("lastSuccessfulFetchAt"), lastSuccess);
        Service &service = harness.make();
        if (fetches)
            QTest::ignoreMessage(QtInfoMsg, "Announcements feed unavailable; using cached feed");
        service.start();
        QCOMPARE(service.fetchInFlight(), fetches);
        QTRY_VERIFY(!service.fetchInFlight());
        QCOMPARE(server.requestCount(kFeedPath), fetches ? 1 : 0);
        if (fetches)
            QCOMPARE(harness.stored(QStringLiteral("lastFetchAttemptAt")).toString(), TestFeed::timestamp(kNow));
    }

    void requestCarriesTheUserAgent()
    {
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.installedVersion.clear(); // the application's version
        harness.serve(TestFeed::document({}, kNow));
        QVERIFY(harness.startAndSettle());
        QCOMPARE(server.requestCount(kFeedPath), 1);
        const FakeHttpsServer::Request request = server.lastRequest();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.header("User-Agent"), QByteArray("Zarnith/0.1.0.2"));
        QVERIFY(!request.hasHeader("Authorization"));
        QVERIFY(!request.hasHeader("Cookie"));
    }

    void fetchOutcome_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("expectedIds");

        const QStringList kept{QStringLiteral("cached")};
        const QStringList merged{QStringLiteral("fresh"), QStringLiteral("cached")};
        const QString unavailable = QStringLiteral("Announcements feed unavailable; using cached feed");
        QTest::newRow("accepted") << "/feed" << QString() << merged;
        QTest::newRow("body of 262144 bytes") << "/feed-at-limit" << QString() << merged;
        QTest::newRow("body of 262145 bytes") << "/feed-over-limit" << unavailable << kept;
        QTest::newRow("endless body") << "/endless" << unavailable << kept;
        QTest::newRow("404") << "/status/404" << unavailable << kept;
        QTest::newRow("500") << "/status/500" << unavailable << kept;
        QTest::newRow("https to http") << "/redirect/http" << unavailable << kept;
        QTest::newRow("3 redirects") << "/hop/3" << QString() << merged;
        QTest::newRow("4 redirects") << "/hop/4" << unavailable << kept;
        QTest::newRow("redirect loop") << "/redirect/loop" << unavailable << kept;
        QTest::newRow("hang") << "/hang" << unavailable << kept;
        QTest::newRow("trickle past the deadline") << "/slow-trickle" << unavailable << kept;
        QTest::newRow("headers never end") << "/endless-headers" << unavailable << kept;
        QTest::newRow("broken mid-body") << "/short-body" << unavailable << kept;
        QTest::newRow("garbage status line") << "/garbage-status" << unavailable << kept;
        QTest::newRow("not JSON")
            << "/invalid-json" << QStringLiteral("Announcements feed rejected: feed is not a valid JSON object") << kept;
        QTest::newRow("from the future")
            << "/feed-future" << QStringLiteral("Announcements feed rejected: generatedAt is invalid or in the future")
            << kept;
    }

    void fetchOutcome()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QFETCH(QStringList, expectedIds);

        server.installStandardRoutes();
        const QByteArray feed = TestFeed::document({TestFeed::item(QStringLiteral("fresh"), hoursAgo(1))}, kNow);
        server.route(QStringLiteral("/feed"), FakeHttpsServer::Response::json(feed));
        QByteArray atLimit = feed;
        atLimit.append(QByteArray(Policy::MaxFeedBytes - feed.size(), ' '));
        server.route(QStringLiteral("/feed-at-limit"), FakeHttpsServer::Response::json(atLimit));
        server.route(QStringLiteral("/feed-over-limit"), FakeHttpsServer::Response::json(atLimit + ' '));
        server.route(QStringLiteral("/feed-future"), FakeHttpsServer::Response::json(TestFeed::document({}, kNow.addSecs(301))));
        // 1 byte every 50 ms: never silent long enough for the transfer
        // timeout, so only the whole-fetch deadline ends it.
        server.route(QStringLiteral("/slow-trickle"), FakeHttpsServer::Response::trickle(feed, 1, 50));
        server.route(QStringLiteral("/hop/0"), FakeHttpsServer::Response::json(feed));
        for (int hops = 1; hops <= 4; ++hops) {
            server.route(QStringLiteral("/hop/%1").arg(hops),
                         FakeHttpsServer::Response::redirect(server.url(QStringLiteral("/hop/%1").arg(hops - 1))));
        }

        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.timeoutMs = 400;
        harness.seed(QStringLiteral("feedJson"),
                     TestFeed::document({TestFeed::item(QStringLiteral("cached"), hoursAgo(30))}, hoursAgo(30)));
        harness.seed(QStringLiteral("firstFeedInitialized"), true);
        harness.seed(QStringLiteral("lastFetchAttemptAt"), TestFeed::timestamp(hoursAgo(30)));
        harness.seed(QStringLiteral("lastSuccessfulFetchAt"), TestFeed::timestamp(hoursAgo(30)));
        harness.feedUrl = server.url(path).toString();
        if (message.startsWith(QStringLiteral("Announcements feed rejected")))
            QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
        else if (!message.isEmpty())
            QTest::ignoreMessage(QtInfoMsg, qPrintable(message));

        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(harness.startAndSettle());
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(harness.modelIds(), expectedIds);
        QCOMPARE(idsOf(harness.service->cachedFeed().items), expectedIds);
        QCOMPARE(harness.stored(QStringLiteral("lastFetchAttemptAt")).toString(), TestFeed::timestamp(kNow));
        const QString success = harness.stored(QStringLiteral("lastSuccessfulFetchAt")).toString();
        QCOMPARE(success, TestFeed::timestamp(message.isEmpty() ? kNow : hoursAgo(30)));
        // Any fetch that brought no feed reads as such, until one succeeds.
        QCOMPARE(harness.service->feedUnreachable(), !message.isEmpty());

        // Whatever the outcome, the next attempt waits a day.
        server.clearRequests();
        harness.now = kNow.addSecs(86399);
        QVERIFY(harness.tick());
        QCOMPARE(server.requestCount(path), 0);
        harness.now = kNow.addSecs(86400);
        // By then a feed generated "in the future" is a day old.
        const QString retryMessage = path == QLatin1String("/feed-future") ? QString() : message;
        if (retryMessage.startsWith(QStringLiteral("Announcements feed rejected")))
            QTest::ignoreMessage(QtWarningMsg, qPrintable(retryMessage));
        else if (!retryMessage.isEmpty())
            QTest::ignoreMessage(QtInfoMsg, qPrintable(retryMessage));
        QVERIFY(harness.tick());
        QVERIFY(server.requestCount(path) >= 1);
    }

    void feedUrlMustBeSafe_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("http") << QStringLiteral("http://127.0.0.1:%1/api/announcements/v1");
        QTest::newRow("user information") << QStringLiteral("https://user:secret@127.0.0.1:%1/api/announcements/v1");
        QTest::newRow("no host") << QStringLiteral("https:///api/announcements/v1");
        QTest::newRow("not a URL") << QStringLiteral("https://127.0.0.1:%1/a b");
    }

    void feedUrlMustBeSafe()
    {
        QFETCH(QString, url);
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.feedUrl = url.contains(QStringLiteral("%1")) ? url.arg(server.port()) : url;
        Service &service = harness.make();
        QTest::ignoreMessage(QtWarningMsg, "Announcements feed URL is not HTTPS");
        service.start();
        QVERIFY(!service.fetchInFlight());
        // Checked again on every tick, said once.
        service.periodicUpdate();
        QVERIFY(!service.fetchInFlight());
        QTest::qWait(50);
        QCOMPARE(server.requests().size(), 0);
        QVERIFY(!harness.stored(QStringLiteral("lastFetchAttemptAt")).isValid());
    }

    void defaultFeedUrlIsAnHttpsPlaceholder()
    {
        const QUrl url(Service::defaultFeedUrl(), QUrl::StrictMode);
        QVERIFY(Policy::isSafeHttpsUrl(url));
        QVERIFY(url.host().endsWith(QStringLiteral(".invalid")));
        QCOMPARE(url.path(), QStringLiteral("/api/announcements/v1"));
    }

    void mergeKeepsTheNewest_data()
    {
        QTest::addColumn<int>("cachedCount");
        QTest::addColumn<int>("freshCount");
        QTest::addColumn<QStringList>("expectedFirst");
        QTest::addColumn<int>("expectedCount");

        // Cached items c0.. are 10..; fresh items f0.. are newer.
        QTest::newRow("40 cached and 20 new keep the 50 newest")
            << 40 << 20 << QStringList{QStringLiteral("f0"), QStringLiteral("f1")} << 50;
        QTest::newRow("one each") << 1 << 1 << QStringList{QStringLiteral("f0"), QStringLiteral("c0")} << 2;
    }

    void mergeKeepsTheNewest()
    {
        QFETCH(int, cachedCount);
        QFETCH(int, freshCount);
        QFETCH(QStringList, expectedFirst);
        QFETCH(int, expectedCount);

        QJsonArray cached, fresh;
        for (int i = 0; i < cachedCount; ++i)
            cached.append(TestFeed::item(QStringLiteral("c%1").arg(i), hoursAgo(100 + i)));
        for (int i = 0; i < freshCount; ++i)
            fresh.append(TestFeed::item(QStringLiteral("f%1").arg(i), hoursAgo(1 + i)));
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.seedCache(cached);
        harness.seed(QStringLiteral("lastFetchAttemptAt"), TestFeed::timestamp(hoursAgo(25)));
        harness.seed(QStringLiteral("lastSuccessfulFetchAt"), TestFeed::timestamp(hoursAgo(25)));
        harness.serve(TestFeed::document(fresh, kNow));
        QVERIFY(harness.startAndSettle());

        const QList<Item> items = harness.service->cachedFeed().items;
        QCOMPARE(items.size(), expectedCount);
        QCOMPARE(idsOf(items).mid(0, expectedFirst.size()), expectedFirst);
        for (qsizetype i = 1; i < items.size(); ++i)
            QVERIFY(items.at(i - 1).publishedAt >= items.at(i).publishedAt);
        // The oldest cached items are the ones dropped.
        if (cachedCount + freshCount > 50)
            QVERIFY(!idsOf(items).contains(QStringLiteral("c%1").arg(cachedCount - 1)));
    }

    void mergeReplacesByIdAndKeepsVanishedItems()
    {
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.seedCache({TestFeed::item(QStringLiteral("same"), hoursAgo(5), QStringLiteral("normal"), QStringLiteral("Old title")),
                           TestFeed::item(QStringLiteral("gone"), hoursAgo(6))});
        harness.seed(QStringLiteral("lastFetchAttemptAt"), TestFeed::timestamp(hoursAgo(25)));
        harness.seed(QStringLiteral("lastSuccessfulFetchAt"), TestFeed::timestamp(hoursAgo(25)));
        harness.serve(TestFeed::document(
            {TestFeed::item(QStringLiteral("same"), hoursAgo(5), QStringLiteral("normal"), QStringLiteral("New title"))},
            kNow, QStringLiteral("0.2.0")));
        QVERIFY(harness.startAndSettle());
        const Feed &feed = harness.service->cachedFeed();
        QCOMPARE(idsOf(feed.items), (QStringList{QStringLiteral("same"), QStringLiteral("gone")}));
        QCOMPARE(feed.items.first().title, QStringLiteral("New title"));
        QCOMPARE(feed.generatedAt, kNow);
        QCOMPARE(feed.latestMacos.version, QStringLiteral("0.2.0"));
    }

    void mergedCacheStaysUnderTheSizeLimit()
    {
        // Control characters take six bytes each in the cached form: 50
        // bodies of 3000 of them are far more than the limit.
        const QString heavy(3000, QChar(0x01));
        QJsonArray cached, fresh;
        for (int i = 0; i < 25; ++i) {
            QJsonObject item = TestFeed::item(QStringLiteral("c%1").arg(i), hoursAgo(100 + i));
            item.insert(QStringLiteral("body"), QStringLiteral("x") + heavy.left(1000));
            cached.append(item);
        }
        for (int i = 0; i < 14; ++i) {
            QJsonObject item = TestFeed::item(QStringLiteral("f%1").arg(i), hoursAgo(1 + i));
            item.insert(QStringLiteral("body"), QStringLiteral("x") + heavy.left(2999));
            fresh.append(item);
        }
        const QByteArray freshDocument = TestFeed::document(fresh, kNow);
        QVERIFY(freshDocument.size() <= Policy::MaxFeedBytes);

        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.seedCache(cached);
        harness.seed(QStringLiteral("lastFetchAttemptAt"), TestFeed::timestamp(hoursAgo(25)));
        harness.seed(QStringLiteral("lastSuccessfulFetchAt"), TestFeed::timestamp(hoursAgo(25)));
        harness.serve(freshDocument);
        QVERIFY(harness.startAndSettle());
        const QByteArray stored = harness.stored(QStringLiteral("feedJson")).toByteArray();
        QVERIFY(stored.size() <= Policy::MaxFeedBytes);
        const Announcements::FeedParseResult reread = Policy::parseFeed(stored, kNow);
        QCOMPARE(reread.error, QString());
        // The newest stay (every fresh one), the oldest went.
        QCOMPARE(reread.feed.items.first().id, QStringLiteral("f0"));
        QVERIFY(reread.feed.items.size() < 39);
        for (int i = 0; i < 14; ++i)
            QVERIFY(idsOf(reread.feed.items).contains(QStringLiteral("f%1").arg(i)));
        QVERIFY(!idsOf(reread.feed.items).contains(QStringLiteral("c24")));
    }

    void firstFeedCacheStaysUnderTheSizeLimit()
    {
        // Each details link is written twice in the cached form (as the
        // link and as the action it implies): a feed near the limit would
        // be cached over it and refused at the next start.
        QJsonArray items;
        for (int i = 0; i < 50; ++i) {
            QJsonObject item = TestFeed::item(QStringLiteral("i%1").arg(i), hoursAgo(1 + i));
            item.insert(QStringLiteral("detailsUrl"),
                        QStringLiteral("https://example.com/%1?p=").arg(i) + QString(5000, QLatin1Char('u')));
            items.append(item);
        }
        const QByteArray document = TestFeed::document(items, kNow);
        QVERIFY(document.size() <= Policy::MaxFeedBytes);
        QVERIFY(Service::feedToJson(Policy::parseFeed(document, kNow).feed).size() > Policy::MaxFeedBytes);

        const QString store = freshStore();
        {
            Harness harness(server, store);
            harness.serve(document);
            QVERIFY(harness.startAndSettle());
            QVERIFY(harness.stored(QStringLiteral("feedJson")).toByteArray().size() <= Policy::MaxFeedBytes);
        }
        Harness again(server, store);
        again.now = kNow.addSecs(60);
        QVERIFY(again.startAndSettle());
        const QStringList ids = again.modelIds();
        QVERIFY(ids.size() > 10 && ids.size() < 50);
        QCOMPARE(ids.first(), QStringLiteral("i0"));
    }

    void firstFeed_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("macosVersion");
        QTest::addColumn<bool>("withCritical");
        QTest::addColumn<QString>("expectedTitle");
        QTest::addColumn<bool>("expectedCritical");

        QTest::newRow("backlog only: no toast") << "linux" << "0.1.0.2" << false << QString() << false;
        QTest::newRow("critical at once") << "linux" << "0.1.0.2" << true << "Critical news" << true;
        QTest::newRow("macos offered a newer build at once")
            << "macos" << "0.2.0" << false << "Zarnith 0.2.0 is available" << false;
        QTest::newRow("linux has no build in the feed") << "linux" << "0.2.0" << false << QString() << false;
        QTest::newRow("windows build is not for macos") << "macos" << "0.1.0.2" << false << QString() << false;
    }

    void firstFeed()
    {
        QFETCH(QString, platform);
        QFETCH(QString, macosVersion);
        QFETCH(bool, withCritical);
        QFETCH(QString, expectedTitle);
        QFETCH(bool, expectedCritical);

        QJsonArray items{TestFeed::item(QStringLiteral("old-1"), hoursAgo(300)),
                         TestFeed::item(QStringLiteral("old-2"), hoursAgo(200), QStringLiteral("important"))};
        if (withCritical)
            items.append(TestFeed::item(QStringLiteral("alert"), hoursAgo(2), QStringLiteral("critical"),
                                        QStringLiteral("Critical news")));
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.platform = platform;
        // The windows build is always newer: only a windows build may offer it.
        server.route(kFeedPath, FakeHttpsServer::Response::json(
                                    TestFeed::document(items, kNow, macosVersion, QStringLiteral("0.9.0"))));
        QVERIFY(harness.startAndSettle());
        Service &service = *harness.service;

        QCOMPARE(service.toastVisible(), !expectedTitle.isEmpty());
        QCOMPARE(service.toastTitle(), expectedTitle);
        QCOMPARE(service.toastCritical(), expectedCritical);
        const QStringList surfaced = harness.stored(QStringLiteral("surfacedIds")).toStringList();
        QVERIFY(surfaced.contains(QStringLiteral("old-1")));
        QVERIFY(surfaced.contains(QStringLiteral("old-2")));
        QCOMPARE(harness.stored(QStringLiteral("firstFeedInitialized")).toBool(), true);
        QVERIFY(!harness.stored(QStringLiteral("nextEligibleToastAt")).toString().isEmpty());
        // Everything is listed, unread.
        QCOMPARE(service.unreadCount(), service.inbox().rowCount());
        QVERIFY(harness.modelIds().contains(QStringLiteral("old-1")));
        const bool offered = harness.modelIds().contains(QStringLiteral("update-macos-0.2.0"));
        QCOMPARE(offered, platform == QLatin1String("macos") && macosVersion == QLatin1String("0.2.0"));
        QVERIFY(!harness.modelIds().join(QLatin1Char(' ')).contains(QStringLiteral("0.9.0")));
    }

    void hiddenWindowHoldsTheFirstOfferForTheNormalWindow()
    {
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.platform = QStringLiteral("macos");
        harness.hours = 60;
        harness.serve(TestFeed::document({TestFeed::item(QStringLiteral("old"), hoursAgo(3))}, kNow,
                                         QStringLiteral("0.2.0")));
        Service &service = harness.make();
        service.setPresentationAllowed(false);
        QVERIFY(harness.startAndSettle());
        QVERIFY(!service.toastVisible());
        QVERIFY(harness.modelIds().contains(QStringLiteral("update-macos-0.2.0")));

        // Shown again: the offer is now a normal notice in the first window.
        service.setPresentationAllowed(true);
        QVERIFY(!service.toastVisible());
        harness.now = kNow.addSecs(60 * 3600 - 1);
        QVERIFY(harness.tick());
        QVERIFY(!service.toastVisible());
        harness.now = kNow.addSecs(60 * 3600);
        QVERIFY(harness.tick());
        QVERIFY(service.toastVisible());
        QCOMPARE(service.toastTitle(), QStringLiteral("Zarnith 0.2.0 is available"));
    }

    void offerSupersedesNewerReleases()
    {
        QJsonObject release = TestFeed::item(QStringLiteral("rel-0.3"), hoursAgo(1));
        release.insert(QStringLiteral("type"), QStringLiteral("release"));
        release.insert(QStringLiteral("version"), QStringLiteral("0.3.0"));
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.platform = QStringLiteral("macos");
        harness.seedCache({release}, QStringLiteral("0.3.0"));
        QVERIFY(harness.startAndSettle());
        Service &service = *harness.service;
        QCOMPARE(harness.modelIds(), (QStringList{QStringLiteral("update-macos-0.3.0"), QStringLiteral("rel-0.3")}));
        QVERIFY(harness.stored(QStringLiteral("surfacedIds")).toStringList().contains(QStringLiteral("rel-0.3")));
        QCOMPARE(service.toastTitle(), QStringLiteral("Zarnith 0.3.0 is available"));
        QCOMPARE(service.toastBody(), QStringLiteral("A newer version of Zarnith is available."));
    }

    void toastTexts_data()
    {
        QTest::addColumn<QJsonArray>("items");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("critical");
        QTest::addColumn<QStringList>("stillPending");

        const auto titled = [](const QString &id, double hours, const QString &priority = QStringLiteral("normal")) {
            return TestFeed::item(id, hoursAgo(hours), priority, id);
        };
        QJsonObject longBody = titled(QStringLiteral("Long"), 1);
        longBody.insert(QStringLiteral("body"), QString(281, QLatin1Char('b')));
        QTest::newRow("281-unit body") << QJsonArray{longBody} << "Long" << QString(277, QLatin1Char('b')) + "..."
                                       << false << QStringList();

        QJsonObject emoji = titled(QStringLiteral("Emoji"), 1);
        emoji.insert(QStringLiteral("body"),
                     QString(276, QLatin1Char('e')) + QStringLiteral("\U0001F600") + QString(20, QLatin1Char('e')));
        QTest::newRow("emoji at the clip") << QJsonArray{emoji} << "Emoji" << QString(276, QLatin1Char('e')) + "..."
                                           << false << QStringList();

        QJsonObject fits = titled(QStringLiteral("Fits"), 1);
        fits.insert(QStringLiteral("body"), QString(280, QLatin1Char('f')));
        QTest::newRow("280-unit body") << QJsonArray{fits} << "Fits" << QString(280, QLatin1Char('f')) << false
                                       << QStringList();

        QTest::newRow("two") << QJsonArray{titled("B", 2), titled("A", 1)} << "2 new things in Zarnith"
                             << QString::fromUtf8("A \u00B7 B") << false << QStringList();
        QTest::newRow("five") << QJsonArray{titled("E", 5), titled("D", 4), titled("C", 3), titled("B", 2), titled("A", 1)}
                              << "5 new things in Zarnith" << QString::fromUtf8("A \u00B7 B \u00B7 and 3 more") << false
                              << QStringList();
        QTest::newRow("two critical, three normal")
            << QJsonArray{titled("N1", 1), titled("C1", 3, "critical"), titled("N2", 2), titled("C2", 4, "critical"),
                          titled("N3", 5)}
            << "Important notices" << QString::fromUtf8("C1 \u00B7 C2") << true
            << QStringList{QStringLiteral("N1"), QStringLiteral("N2"), QStringLiteral("N3")};
        QTest::newRow("important before normal")
            << QJsonArray{titled("Normal", 1), titled("Important", 9, "important")} << "2 new things in Zarnith"
            << QString::fromUtf8("Important \u00B7 Normal") << false << QStringList();

        const QString longTitle(150, QLatin1Char('t'));
        QTest::newRow("digest titles clipped to 100")
            << QJsonArray{TestFeed::item("x", hoursAgo(1), "normal", longTitle), titled("y", 2)}
            << "2 new things in Zarnith" << QString(97, QLatin1Char('t')) + QString::fromUtf8("... \u00B7 y") << false
            << QStringList();
    }

    void toastTexts()
    {
        QFETCH(QJsonArray, items);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(bool, critical);
        QFETCH(QStringList, stillPending);

        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.seedCache(items);
        Service &service = harness.make();
        QSignalSpy changed(&service, &Service::changed);
        QVERIFY(harness.startAndSettle());
        QVERIFY(service.toastVisible());
        QCOMPARE(service.toastTitle(), title);
        QCOMPARE(service.toastBody(), body);
        QCOMPARE(service.toastCritical(), critical);
        QVERIFY(changed.size() >= 2); // the refresh and the toast
        const QStringList surfaced = harness.stored(QStringLiteral("surfacedIds")).toStringList();
        for (const QString &pending : stillPending)
            QVERIFY2(!surfaced.contains(pending), qPrintable(pending));
        QCOMPARE(harness.stored(QStringLiteral("lastToastShownAt")).toString(), TestFeed::timestamp(kNow));

        // Dismissing keeps them presented and unread; nothing more is shown
        // until the window opens, unless critical.
        service.dismissToast();
        QVERIFY(!service.toastVisible());
        QVERIFY(service.toastTitle().isEmpty() && service.toastBody().isEmpty());
        QCOMPARE(service.unreadCount(), items.size());
        QVERIFY(harness.tick());
        QVERIFY(!service.toastVisible());
    }

    void normalWindowHours_data()
    {
        QTest::addColumn<int>("random");
        QTest::addColumn<int>("hours");
        QTest::newRow("10 gives 60") << 10 << 60;
        QTest::newRow("100 gives 84") << 100 << 84;
        QTest::newRow("70 stays") << 70 << 70;
        QTest::newRow("system generator") << -1 << -1;
    }

    void normalWindowHours()
    {
        QFETCH(int, random);
        QFETCH(int, hours);
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.hours = random;
        harness.seedCache({TestFeed::item(QStringLiteral("a"), hoursAgo(1))});
        QVERIFY(harness.startAndSettle());
        QVERIFY(harness.service->toastVisible());
        const QDateTime next = QDateTime::fromString(harness.stored(QStringLiteral("nextEligibleToastAt")).toString(),
                                                     Qt::ISODateWithMs);
        const qint64 windowHours = kNow.secsTo(next) / 3600;
        if (hours >= 0) {
            QCOMPARE(windowHours, hours);
        } else {
            QVERIFY(windowHours >= 60 && windowHours <= 84);
            QCOMPARE(kNow.secsTo(next) % 3600, 0);
        }
    }

    void laterNoticesWaitForTheWindowButCriticalDoesNot()
    {
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.hours = 60;
        harness.seedCache({TestFeed::item(QStringLiteral("first"), hoursAgo(1))});
        QVERIFY(harness.startAndSettle());
        Service &service = *harness.service;
        QCOMPARE(service.toastTitle(), QStringLiteral("Title of first"));
        service.dismissToast();

        // A day later a new normal item arrives: it waits for the window.
        harness.now = kNow.addSecs(86400);
        harness.serve(TestFeed::document({TestFeed::item(QStringLiteral("second"), harness.now.addSecs(-60))},
                                         harness.now));
        QVERIFY(harness.tick());
        QVERIFY(harness.modelIds().contains(QStringLiteral("second")));
        QVERIFY(!service.toastVisible());

        // A critical one is shown at the next chance.
        harness.now = harness.now.addSecs(86400);
        harness.serve(TestFeed::document({TestFeed::item(QStringLiteral("alert"), harness.now.addSecs(-60),
                                                         QStringLiteral("critical"))},
                                         harness.now));
        QVERIFY(harness.tick());
        QVERIFY(service.toastVisible());
        QVERIFY(service.toastCritical());
        QCOMPARE(service.toastTitle(), QStringLiteral("Title of alert"));
        service.dismissToast();

        // The critical toast opened a new window: "second" waits 60 h more.
        harness.now = harness.now.addSecs(60 * 3600 - 1);
        QVERIFY(harness.tick()); // a fetch, then nothing new
        QVERIFY(harness.tick());
        QVERIFY(!service.toastVisible());
        harness.now = harness.now.addSecs(1);
        QVERIFY(harness.tick());
        QVERIFY(service.toastVisible());
        QCOMPARE(service.toastTitle(), QStringLiteral("Title of second"));
    }

    void toastLifetimes()
    {
        // One wait covers both: the normal toast goes by itself after 10 s,
        // the critical one stays.
        QTemporaryDir dir;
        Harness normal(server, dir.filePath(QStringLiteral("normal.ini")));
        normal.seedCache({TestFeed::item(QStringLiteral("n"), hoursAgo(1))});
        QJsonObject alert = TestFeed::item(QStringLiteral("c"), hoursAgo(1), QStringLiteral("critical"));
        alert.insert(QStringLiteral("expiresAt"), TestFeed::timestamp(kNow.addSecs(3600)));
        Harness critical(server, dir.filePath(QStringLiteral("critical.ini")));
        critical.seedCache({alert, TestFeed::item(QStringLiteral("other"), hoursAgo(1), QStringLiteral("critical"))});
        QVERIFY(normal.startAndSettle());
        QVERIFY(critical.startAndSettle());
        QVERIFY(normal.service->toastVisible());
        QVERIFY(critical.service->toastVisible());

        QElapsedTimer clock;
        clock.start();
        QSignalSpy normalChanged(normal.service.get(), &Service::changed);
        QTRY_VERIFY_WITH_TIMEOUT(!normal.service->toastVisible(), 15000);
        QVERIFY2(clock.elapsed() >= 9500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(normalChanged.size(), 1);
        QVERIFY(critical.service->toastVisible());

        // Still there while its items are listed; gone once one expires.
        QVERIFY(critical.tick());
        QVERIFY(critical.service->toastVisible());
        critical.now = kNow.addSecs(3600);
        QVERIFY(critical.tick());
        QVERIFY(!critical.service->toastVisible());
        QVERIFY(!critical.modelIds().contains(QStringLiteral("c")));
    }

    void normalToastOutlivesItsItem()
    {
        QJsonObject item = TestFeed::item(QStringLiteral("n"), hoursAgo(1));
        item.insert(QStringLiteral("expiresAt"), TestFeed::timestamp(kNow.addSecs(60)));
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.seedCache({item});
        QVERIFY(harness.startAndSettle());
        QVERIFY(harness.service->toastVisible());
        harness.now = kNow.addSecs(120);
        QVERIFY(harness.tick());
        QVERIFY(harness.modelIds().isEmpty());
        QVERIFY(harness.service->toastVisible());
    }

    void dismissWithoutToastEmitsNothing()
    {
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        Service &service = harness.make();
        QSignalSpy changed(&service, &Service::changed);
        service.dismissToast();
        QCOMPARE(changed.size(), 0);
    }

    void readState()
    {
        QJsonObject first = TestFeed::item(QStringLiteral("first"), hoursAgo(1));
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.seedCache({first, TestFeed::item(QStringLiteral("second"), hoursAgo(2))});
        QVERIFY(harness.startAndSettle());
        Service &service = *harness.service;
        QCOMPARE(service.unreadCount(), 2);
        QSignalSpy changed(&service, &Service::changed);

        service.markRead(QStringLiteral("unknown"));
        service.markRead(QString());
        QCOMPARE(changed.size(), 0);

        service.markRead(QStringLiteral("first"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(service.unreadCount(), 1);
        QCOMPARE(harness.stored(QStringLiteral("readIds")).toStringList(), QStringList{QStringLiteral("first")});
        service.markRead(QStringLiteral("first"));
        QCOMPARE(changed.size(), 1);

        service.markAllRead();
        QCOMPARE(changed.size(), 2);
        QCOMPARE(service.unreadCount(), 0);
        QCOMPARE(harness.stored(QStringLiteral("readIds")).toStringList(),
                 (QStringList{QStringLiteral("first"), QStringLiteral("second")}));

        // Nothing left to read: still persisted and announced.
        harness.seed(QStringLiteral("readIds"), QStringList());
        service.markAllRead();
        QCOMPARE(changed.size(), 3);
        QCOMPARE(harness.stored(QStringLiteral("readIds")).toStringList().size(), 2);
    }

    void openAction_data()
    {
        QTest::addColumn<QJsonObject>("links");
        QTest::addColumn<bool>("openerResult");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<bool>("read");

        const QJsonObject action{{QStringLiteral("url"), QStringLiteral("https://example.com/action")},
                                 {QStringLiteral("label"), QStringLiteral("Go")}};
        QTest::newRow("action URL")
            << QJsonObject{{QStringLiteral("action"), action},
                           {QStringLiteral("detailsUrl"), QStringLiteral("https://example.com/details")}}
            << true << "https://example.com/action" << true;
        QTest::newRow("details only")
            << QJsonObject{{QStringLiteral("detailsUrl"), QStringLiteral("https://example.com/details")}} << true
            << "https://example.com/details" << true;
        QTest::newRow("no link") << QJsonObject() << true << QString() << false;
        QTest::newRow("opener fails") << QJsonObject{{QStringLiteral("action"), action}} << false
                                      << "https://example.com/action" << false;
    }

    void openAction()
    {
        QFETCH(QJsonObject, links);
        QFETCH(bool, openerResult);
        QFETCH(QString, opened);
        QFETCH(bool, read);

        QJsonObject item = TestFeed::item(QStringLiteral("linked"), hoursAgo(1));
        for (auto it = links.constBegin(); it != links.constEnd(); ++it)
            item.insert(it.key(), it.value());
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.openResult = openerResult;
        harness.seedCache({item});
        QVERIFY(harness.startAndSettle());
        Service &service = *harness.service;
        service.openAction(QStringLiteral("unknown"));
        QVERIFY(harness.opened.isEmpty());

        service.openAction(QStringLiteral("linked"));
        QCOMPARE(harness.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
        QCOMPARE(service.unreadCount(), read ? 0 : 1);
    }

    void updateOfferOpensItsDownload()
    {
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.platform = QStringLiteral("macos");
        harness.seedCache({}, QStringLiteral("0.2.0"));
        QVERIFY(harness.startAndSettle());
        harness.service->openAction(QStringLiteral("update-macos-0.2.0"));
        QCOMPARE(harness.opened, QList<QUrl>{QUrl(QStringLiteral("https://downloads.example.com/macos/0.2.0"))});
    }

    // A failed fetch is remembered with the store: after a restart that
    // fetches nothing the service still says the feed was not reached, and
    // the next fetch that succeeds clears it.
    void unreachableFeedIsRememberedUntilAFetchSucceeds()
    {
        server.installStandardRoutes();
        const QString store = freshStore();
        const QString unavailable = QStringLiteral("Announcements feed unavailable; using cached feed");
        {
            Harness harness(server, store);
            harness.feedUrl = server.url(QStringLiteral("/status/500")).toString();
            QVERIFY(!harness.make().feedUnreachable());
            QTest::ignoreMessage(QtInfoMsg, qPrintable(unavailable));
            QVERIFY(harness.startAndSettle());
            QVERIFY(harness.service->feedUnreachable());
            QCOMPARE(harness.service->inbox().rowCount(), 0);
        }
        Harness again(server, store);
        again.now = kNow.addSecs(3600);
        again.serve(TestFeed::document({}, kNow));
        QVERIFY(again.startAndSettle());
        QVERIFY(again.service->feedUnreachable());
        again.now = kNow.addSecs(86400);
        QSignalSpy changed(again.service.get(), &Service::changed);
        QVERIFY(again.tick());
        QVERIFY(!again.service->feedUnreachable());
        QVERIFY(changed.count() >= 1);
    }

    void restartOnTheSameStore_data()
    {
        QTest::addColumn<QJsonObject>("links");
        QTest::newRow("plain") << QJsonObject();
        QTest::newRow("escapes, non-ASCII paths and queries")
            << QJsonObject{{QStringLiteral("detailsUrl"), QStringLiteral("https://b\u00FCcher.example/\u00FC/a%20b?q=\u00E4&r=%26#x")},
                           {QStringLiteral("action"),
                            QJsonObject{{QStringLiteral("url"), QStringLiteral("https://example.com/%7Euser/%2F?q=a%2Bb&s=%C3%A4")},
                                        {QStringLiteral("label"), QStringLiteral("\u00D6ffnen")}}}};
        QTest::newRow("IPv6 host and port")
            << QJsonObject{{QStringLiteral("detailsUrl"), QStringLiteral("https://[::1]:8443/p?x=%5B1%5D")}};
    }

    void restartOnTheSameStore()
    {
        QFETCH(QJsonObject, links);
        QJsonObject item = TestFeed::item(QStringLiteral("linked"), hoursAgo(1));
        for (auto it = links.constBegin(); it != links.constEnd(); ++it)
            item.insert(it.key(), it.value());
        QJsonObject expiring = TestFeed::item(QStringLiteral("expiring"), hoursAgo(2), QStringLiteral("important"));
        expiring.insert(QStringLiteral("expiresAt"), TestFeed::timestamp(kNow.addDays(30)));
        expiring.insert(QStringLiteral("platforms"), QJsonArray{QStringLiteral("windows"), QStringLiteral("macos")});
        QJsonObject release = TestFeed::item(QStringLiteral("release"), hoursAgo(3));
        release.insert(QStringLiteral("type"), QStringLiteral("release"));
        release.insert(QStringLiteral("version"), QStringLiteral("0.1.0.2"));

        const QString store = freshStore();
        Feed before;
        QStringList readBefore;
        {
            Harness harness(server, store);
            harness.platform = QStringLiteral("macos");
            harness.serve(TestFeed::document({item, expiring, release}, kNow, QStringLiteral("0.2.0")));
            QVERIFY(harness.startAndSettle());
            before = harness.service->cachedFeed();
            QCOMPARE(before.items.size(), 3);
            harness.service->markRead(QStringLiteral("linked"));
            readBefore = harness.stored(QStringLiteral("readIds")).toStringList();
        }

        Harness again(server, store);
        again.platform = QStringLiteral("macos");
        again.now = kNow.addSecs(3600);
        server.clearRequests();
        QVERIFY(again.startAndSettle());
        Service &service = *again.service;
        QCOMPARE(server.requestCount(kFeedPath), 0); // fetched an hour ago
        QCOMPARE(service.cachedFeed(), before);
        QCOMPARE(again.stored(QStringLiteral("readIds")).toStringList(), readBefore);
        QCOMPARE(service.unreadCount(), service.inbox().rowCount() - 1);
        // The update offer was shown at the first feed: not again.
        QVERIFY(!service.toastVisible());
        QCOMPARE(again.stored(QStringLiteral("lastSuccessfulFetchAt")).toString(), TestFeed::timestamp(kNow));
        QCOMPARE(again.stored(QStringLiteral("firstFeedInitialized")).toBool(), true);
    }

    void storedFeedRefused_data()
    {
        QTest::addColumn<QVariant>("feedJson");
        QTest::addColumn<int>("rows");

        const QJsonArray items{TestFeed::item(QStringLiteral("a"), hoursAgo(1))};
        QTest::newRow("generated 300 s ahead") << QVariant(TestFeed::document(items, kNow.addSecs(300))) << 1;
        QTest::newRow("generated 301 s ahead") << QVariant(TestFeed::document(items, kNow.addSecs(301))) << 0;
        QTest::newRow("garbage") << QVariant(QByteArray("\x01\xff not a feed")) << 0;
        QTest::newRow("wrong type") << QVariant(42) << 0;
        QTest::newRow("list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}) << 0;
    }

    void storedFeedRefused()
    {
        QFETCH(QVariant, feedJson);
        QFETCH(int, rows);
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.seed(QStringLiteral("feedJson"), feedJson);
        harness.seed(QStringLiteral("firstFeedInitialized"), true);
        harness.seed(QStringLiteral("lastFetchAttemptAt"), TestFeed::timestamp(kNow));
        QVERIFY(harness.startAndSettle());
        QCOMPARE(harness.service->inbox().rowCount(), rows);
    }

    void settingsOfTheWrongType()
    {
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.seedCache({TestFeed::item(QStringLiteral("a"), hoursAgo(1)), TestFeed::item(QStringLiteral("b"), hoursAgo(2))});
        harness.seed(QStringLiteral("readIds"), QStringList{QStringLiteral("a"), QString(), QStringLiteral("a")});
        harness.seed(QStringLiteral("surfacedIds"), 17);
        harness.seed(QStringLiteral("nextEligibleToastAt"), QStringList{QStringLiteral("x")});
        harness.seed(QStringLiteral("lastToastShownAt"), QStringLiteral("2026-03-10T12:00:00")); // no zone
        QVERIFY(harness.startAndSettle());
        Service &service = *harness.service;
        QCOMPARE(service.unreadCount(), 1);
        QCOMPARE(harness.stored(QStringLiteral("readIds")).toStringList(), QStringList{QStringLiteral("a")});
        // Surfaced ids unreadable: both are pending again.
        QCOMPARE(service.toastTitle(), QStringLiteral("2 new things in Zarnith"));
    }

    void startRunsOnce()
    {
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.serve(TestFeed::document({}, kNow));
        QVERIFY(harness.startAndSettle());
        harness.service->start();
        QVERIFY(!harness.service->fetchInFlight());
        QCOMPARE(server.requestCount(kFeedPath), 1);
    }

    void presentationBeforeStartOnlyStores()
    {
        QTemporaryDir dir;
        Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
        harness.seedCache({TestFeed::item(QStringLiteral("a"), hoursAgo(1))});
        Service &service = harness.make();
        QSignalSpy changed(&service, &Service::changed);
        service.setPresentationAllowed(false);
        service.setPresentationAllowed(true);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(service.inbox().rowCount(), 0);
        service.setPresentationAllowed(false);
        QVERIFY(harness.startAndSettle());
        QVERIFY(!service.toastVisible());
        QCOMPARE(service.inbox().rowCount(), 1);
        service.setPresentationAllowed(true);
        QVERIFY(service.toastVisible());
        // Hiding the window leaves a shown toast alone.
        service.setPresentationAllowed(false);
        QVERIFY(service.toastVisible());
    }

    void destroyedMidFetch()
    {
        server.route(QStringLiteral("/held"),
                     FakeHttpsServer::Response::heldUntilReleased(
                         FakeHttpsServer::Response::json(TestFeed::document({}, kNow))));
        QNetworkAccessManager manager;
        QTemporaryDir dir;
        {
            Harness harness(server, dir.filePath(QStringLiteral("store.ini")));
            harness.manager = &manager;
            harness.feedUrl = server.url(QStringLiteral("/held")).toString();
            harness.make().start();
            QTRY_COMPARE(server.heldCount(), 1);
            QVERIFY(harness.service->fetchInFlight());
        }
        // The reply went with the service; the late answer reaches nobody.
        QTRY_VERIFY(manager.findChildren<QNetworkReply *>().isEmpty());
        server.releaseHeld();
        QTest::qWait(50);
    }

    void qmlInterfaceInOrder()
    {
        const QMetaObject &meta = Service::staticMetaObject;
        QStringList methods;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            if (method.methodType() == QMetaMethod::Signal || method.access() == QMetaMethod::Public)
                methods << QString::fromLatin1(method.methodSignature());
        }
        QCOMPARE(methods, (QStringList{"changed()", "start()", "dismissToast()", "markRead(QString)", "markAllRead()",
                                       "openAction(QString)"}));
        QStringList properties;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
            properties << QString::fromLatin1(meta.property(i).name());
        QCOMPARE(properties, (QStringList{"model", "unreadCount", "toastVisible", "toastTitle", "toastBody",
                                          "toastCritical", "feedUnreachable", "feedConfigured"}));
        QVERIFY(!meta.property(meta.indexOfProperty("feedUnreachable")).isWritable());
        QVERIFY(meta.property(meta.indexOfProperty("model")).isConstant());
        QVERIFY(!meta.property(meta.indexOfProperty("unreadCount")).isWritable());
    }

    void clipText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fits") << "abcde" << 5 << "abcde";
        QTest::newRow("one over") << "abcdef" << 5 << "ab...";
        QTest::newRow("blanks kept") << "  abc  " << 6 << "  a...";
        QTest::newRow("pair whole before the cut") << QStringLiteral("a\U0001F600bcdef") << 6 << QStringLiteral("a\U0001F600...");
        QTest::newRow("pair across the cut") << QStringLiteral("ab\U0001F600cdef") << 6 << "ab...";
    }

    void clipText()
    {
        QFETCH(QString, text);
        QFETCH(int, length);
        QFETCH(QString, expected);
        QCOMPARE(Service::clipText(text, length), expected);
    }

    void feedJsonRoundTrips()
    {
        QJsonObject item = TestFeed::item(QStringLiteral("id"), hoursAgo(1));
        item.insert(QStringLiteral("detailsUrl"), QStringLiteral("https://x.example/a%20b?q=%C3%A4"));
        item.insert(QStringLiteral("version"), QStringLiteral("1.2.3"));
        item.insert(QStringLiteral("expiresAt"), QStringLiteral("2026-04-01T10:00:00+02:00"));
        const Announcements::FeedParseResult parsed = Policy::parseFeed(TestFeed::document({item}, kNow), kNow);
        QCOMPARE(parsed.error, QString());
        const QByteArray json = Service::feedToJson(parsed.feed);
        QVERIFY(!json.contains('\n') && !json.contains("\": ") && !json.contains(", \""));
        QVERIFY(json.contains("a%20b"));
        QVERIFY(!json.contains("updateAvailable"));
        const Announcements::FeedParseResult reread = Policy::parseFeed(json, kNow);
        QCOMPARE(reread.error, QString());
        QCOMPARE(reread.feed, parsed.feed);
    }
};

QTEST_GUILESS_MAIN(TestAnnouncementService)
#include "tst_announcementservice.moc"
