/*
 * Drives a TrovexCatalog client through selecting assets and fetching their thumbnails, with a
 * seeded database behind it and a fake HTTPS server in front. Each test builds its own Fixture,
 * seeds it through setUp(), routes the thumbnail answers it wants and then calls selectAsset() or
 * requestThumbnail(). Results are read from the selected details, the model, the set of pending
 * ids and two signals. Held answers freeze a fetch halfway, so that the state during it can be
 * checked. The thumbnail cache on disk is shared by the tests, which is why init() empties it
 * before each one.
 */
#include "online/OnlineCatalogDatabase.h"
#include "online/OnlineNetworkService.h"
#include "online/OnlineProviderRegistry.h"
#include "online/OnlineThumbnailImageProvider.h"
#include "online/TrovexCatalog.h"

#include "FakeHttpsServer.h"
#include "TestCertificates.h"
#include "TestPictures.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Response = FakeHttpsServer::Response;

namespace {

// setUp() writes this to providers.json for the registry to load. The description of an entry
// comes back as providerNote in the details, and nativeDownload under its own name.
const QByteArray registryJson = R"([
  {"creator": "polyhaven", "displayName": "Poly Haven", "enabledByDefault": true, "priority": 100,
   "nativeDownload": "polyhaven", "description": "Downloads through Poly Haven."},
  {"creator": "ambientcg", "displayName": "ambientCG", "enabledByDefault": true, "priority": 90,
   "nativeDownload": "ambientcg", "description": ""}
])";

// The slugs match the creators in registryJson; an asset made with the default creator resolves to
// the name "Poly Haven".
const QByteArray creatorsJson = R"([{"slug": "ambientcg", "name": "ambientCG", "id": 2},
                                    {"slug": "polyhaven", "name": "Poly Haven", "id": 1}])";
// Gives the slug used by asset() its display name: "hdri" is shown as "HDRI" in the details.
const QByteArray typesJson = R"([{"slug": "hdri", "name": "HDRI"}])";

// A catalog client over a seeded catalog database. The catalog service never
// answers, so only the thumbnail fetches reach the fake server.
struct Fixture
{
    // Declared first and so destroyed last: the database file and providers.json live in this
    // folder.
    QTemporaryDir dir;
    FakeHttpsServer server;
    OnlineNetworkService network;
    std::unique_ptr<OnlineCatalogDatabase> database;
    OnlineProviderRegistry registry;
    // Built in setUp() from the network, database and registry above. Declared after them, it is
    // destroyed before them; completionAfterTheCatalogIsGone() resets it early on purpose.
    std::unique_ptr<TrovexCatalog> client;
    // Listening from the start: the assets' addresses name the port.
    const bool listening = server.listen();

    // Id 7 gives the server's address with the path /thumb/7.png. serveThumbnail() routes the same
    // path, and preCache() derives its cache key from the full address, so the three must stay in
    // step.
    QString thumbnailAddress(qint64 id) const
    {
        return server.url(QStringLiteral("/thumb/%1.png").arg(id)).toString();
    }

    // Every text that depends on the id is built from it, so a mix-up between two assets shows in
    // a comparison. The .invalid domain is reserved and never resolves, so originalUrl cannot
    // reach a real host.
    OnlineCatalogAsset asset(qint64 id, const QString &creator = QStringLiteral("polyhaven")) const
    {
        OnlineCatalogAsset record;
        record.catalogAssetId = id;
        record.assetName = QStringLiteral("Asset %1").arg(id);
        record.creatorSlug = creator;
        record.assetTypeSlug = QStringLiteral("hdri");
        record.license = QStringLiteral("CC0");
        record.originalUrl = QStringLiteral("https://example.invalid/a/%1").arg(id);
        record.thumbnailUrl = thumbnailAddress(id);
        record.description = QStringLiteral("Description %1").arg(id);
        record.tags = {QStringLiteral("sky"), QStringLiteral("sun")};
        return record;
    }

    // With `creators` false the catalog knows no creators, so every asset is
    // shown, also one whose creator the registry does not list.
    bool setUp(const QList<OnlineCatalogAsset> &assets, bool creators = true)
    {
        // Without a port the addresses already built by asset() lead nowhere, so the fixture gives
        // up before creating anything.
        if (!listening)
            return false;
        // Routed before the client exists, so a request it sends while starting up finds a route
        // that hangs.
        server.route(QStringLiteral("/api/v2/creators"), Response::hangForever());
        server.route(QStringLiteral("/api/v2/types"), Response::hangForever());
        server.route(QStringLiteral("/api/v2/assets-rss"), Response::hangForever());
        database = std::make_unique<OnlineCatalogDatabase>(dir.filePath("online-catalog.sqlite3"));
        if (!database->open())
            return false;
        if (creators)
            database->replaceCreators(TrovexCatalog::parseCreators(QJsonDocument::fromJson(creatorsJson)));
        database->replaceTypes(TrovexCatalog::parseTypes(QJsonDocument::fromJson(typesJson)));
        database->upsertAssets(assets);
        // Stores the present time as the refresh time of the metadata, in the format the client
        // itself produces.
        database->setSyncState(QStringLiteral("metadata_refreshed_at"), TrovexCatalog::currentTimestamp());
        QFile file(dir.filePath("providers.json"));
        // A short write counts as a failure too, since the registry would otherwise load a
        // truncated list.
        if (!file.open(QIODevice::WriteOnly) || file.write(registryJson) != registryJson.size())
            return false;
        // Closing flushes the buffered bytes; the registry opens the file by name and must find
        // all of it.
        file.close();
        if (!registry.load(file.fileName()))
            return false;
        // The last argument points the client at the fake server, under the prefix of the three
        // hanging routes.
        client = std::make_unique<TrovexCatalog>(network, *database, registry, nullptr,
                                                 server.url(QStringLiteral("/api/v2")));
        client->initialize();
        // A nonzero id shows that initialize() brought the first seeded asset into the model. The
        // list must not be empty, because first() needs an element.
        return client->model()->asset(assets.first().catalogAssetId).catalogAssetId != 0;
    }

    // May be called again for the same id: failedFetchIsRetriedLater() first routes a 404 and
    // later a picture.
    void serveThumbnail(qint64 id, Response response)
    {
        server.route(QStringLiteral("/thumb/%1.png").arg(id), response);
    }

    // Counts by path prefix, because the server may also have logged catalog requests under
    // /api/v2, which say nothing about thumbnails.
    int thumbnailRequests() const
    {
        int count = 0;
        for (const FakeHttpsServer::Request &request : server.requests())
            count += request.path.startsWith(QLatin1String("/thumb/")) ? 1 : 0;
        return count;
    }

    // Puts a picture in the image cache under the asset's key.
    void preCache(qint64 id)
    {
        // The key is made from both the id and the address, so a picture stored for another
        // address of the same asset would not be found.
        const QString key = TrovexCatalog::thumbnailCacheKey(id, thumbnailAddress(id));
        const QString folder = OnlineNetworkService::thumbnailCacheDirectory();
        // init() has removed the folder, and QFile does not create missing folders when it opens a
        // file.
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(OnlineNetworkService::thumbnailId(key) + ".img"));
        if (file.open(QIODevice::WriteOnly))
            file.write(TestPictures::encoded("PNG"));
    }
};

// The size of 12 by 9 is what selectedThumbnailShowsThroughTheProvider() expects to see in the
// finished image item.
Response png()
{
    Response response;
    response.body = TestPictures::encoded("PNG", QSize(12, 9));
    response.header("Content-Type", "image/png");
    return response;
}

} // namespace

// Qt Test calls initTestCase() once and init() before each test function and each data row.
// Nothing but the home folder and the cache below it carries over from one test to the next.
class TestTrovexCatalogSelection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void detailsHoldFifteenEntries();
    void unknownIdChangesNothing();
    void cachedThumbnailArrivesWithinTheSelection();
    void localSourceSendsNoRequest();
    void twoRequestsMakeOneFetch();
    void refusedAddressesFailAtOnce_data();
    void refusedAddressesFailAtOnce();
    void completionForAnotherAssetLeavesTheDetails();
    void failedFetchIsRetriedLater();
    void unregisteredCreatorHasNoNativeDownload();
    void completionAfterTheCatalogIsGone();
    void selectedThumbnailShowsThroughTheProvider();

private:
    // Stands in for the user's home during the whole run and is removed with the test object.
    QTemporaryDir home;
};

void TestTrovexCatalogSelection::initTestCase()
{
    // The redirection has to happen before anything asks for the cache folder: init() deletes that
    // folder recursively, which must not touch the real cache of whoever runs the tests.
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toLocal8Bit());
    // On Linux this variable names the cache folder directly, whatever HOME says, so it is cleared
    // as well.
    qunsetenv("XDG_CACHE_HOME");
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
    // The test authority has to be trusted before the first fixture opens an HTTPS connection.
    TestCertificates::trustTestCa();
}

// A picture left by an earlier test could answer for the same id and address, and a test that
// waits for a request would then never see one.
void TestTrovexCatalogSelection::init()
{
    QDir(OnlineNetworkService::thumbnailCacheDirectory()).removeRecursively();
}

void TestTrovexCatalogSelection::detailsHoldFifteenEntries()
{
    Fixture f;
    QVERIFY(f.setUp({f.asset(7)}));
    // Held back so that the fetch is still open below: thumbnailUrl must show the web address
    // while the id is pending.
    f.serveThumbnail(7, Response::heldUntilReleased(png()));
    QVERIFY(f.client->selectedDetails().isEmpty());
    f.client->selectAsset(7);

    const QVariantMap details = f.client->selectedDetails();
    // The fifteen comparisons below cover every entry; the size catches one that was added without
    // a check here.
    QCOMPARE(details.size(), 15);
    // toLongLong() would also convert a string or a double, so the stored type is checked on its
    // own.
    QCOMPARE(details.value("catalogAssetId").typeId(), QMetaType::LongLong);
    QCOMPARE(details.value("catalogAssetId").toLongLong(), 7);
    QCOMPARE(details.value("catalogSource").toString(), QStringLiteral("trovex"));
    QCOMPARE(details.value("name").toString(), QStringLiteral("Asset 7"));
    QCOMPARE(details.value("creatorSlug").toString(), QStringLiteral("polyhaven"));
    QCOMPARE(details.value("creatorName").toString(), QStringLiteral("Poly Haven"));
    QCOMPARE(details.value("assetType").toString(), QStringLiteral("HDRI"));
    QCOMPARE(details.value("assetTypeSlug").toString(), QStringLiteral("hdri"));
    QCOMPARE(details.value("license").toString(), QStringLiteral("CC0"));
    QCOMPARE(details.value("originalUrl").toString(), QStringLiteral("https://example.invalid/a/7"));
    QCOMPARE(details.value("thumbnailUrl").toString(), f.thumbnailAddress(7));
    QCOMPARE(details.value("description").toString(), QStringLiteral("Description 7"));
    QCOMPARE(details.value("providerNote").toString(), QStringLiteral("Downloads through Poly Haven."));
    QCOMPARE(details.value("tags").toStringList(), QStringList({"sky", "sun"}));
    QCOMPARE(details.value("nativeDownload").toString(), QStringLiteral("polyhaven"));
    QCOMPARE(details.value("attribution").toString(), QStringLiteral("Search results powered by Trovex"));
    QVERIFY(f.client->pendingThumbnailIds().contains(7));
}

void TestTrovexCatalogSelection::unknownIdChangesNothing()
{
    Fixture f;
    QVERIFY(f.setUp({f.asset(1)}));
    f.serveThumbnail(1, Response::heldUntilReleased(png()));
    f.client->selectAsset(1);
    const QVariantMap before = f.client->selectedDetails();
    // The spies start after the first selection, so they count only what the two unknown ids
    // cause.
    QSignalSpy selection(f.client.get(), &TrovexCatalog::selectionChanged);
    QSignalSpy thumbnails(f.client.get(), &TrovexCatalog::thumbnailSourceChanged);

    f.client->selectAsset(999);
    f.client->selectAsset(0);
    QCOMPARE(f.client->selectedDetails(), before);
    QCOMPARE(selection.count(), 0);
    QCOMPARE(thumbnails.count(), 0);
}

// With the picture already on disk, the lookup finishes inside selectAsset(). The checks therefore
// follow the call directly, without waiting for the event loop.
void TestTrovexCatalogSelection::cachedThumbnailArrivesWithinTheSelection()
{
    Fixture f;
    QVERIFY(f.setUp({f.asset(1)}));
    f.preCache(1);
    QSignalSpy selection(f.client.get(), &TrovexCatalog::selectionChanged);
    QSignalSpy thumbnails(f.client.get(), &TrovexCatalog::thumbnailSourceChanged);
    QStringList detailsAtEachSignal;
    // Reads the details at the moment of each signal, because a listener does the same; a check
    // after the call would miss a web address that was visible for a moment.
    connect(f.client.get(), &TrovexCatalog::selectionChanged, this, [&] {
        detailsAtEachSignal.append(f.client->selectedDetails().value("thumbnailUrl").toString());
    });

    f.client->selectAsset(1);
    // The same id that names the .img file in preCache() also forms the image address.
    const QString source = QStringLiteral("image://online/")
                         + OnlineNetworkService::thumbnailId(
                               TrovexCatalog::thumbnailCacheKey(1, f.thumbnailAddress(1)));
    // Two signals come from one call, and both already show the local source, so the picture is in
    // place before the first of them.
    QCOMPARE(selection.count(), 2);
    QCOMPARE(detailsAtEachSignal, QStringList({source, source}));
    QCOMPARE(thumbnails.count(), 1);
    QCOMPARE(thumbnails.first().at(0).toLongLong(), 1);
    QCOMPARE(thumbnails.first().at(1).toString(), source);
    QCOMPARE(f.client->selectedDetails().value("thumbnailUrl").toString(), source);
    QCOMPARE(f.client->model()->asset(1).thumbnailUrl, source);
    QVERIFY(f.client->pendingThumbnailIds().isEmpty());
    QCOMPARE(f.thumbnailRequests(), 0);
}

void TestTrovexCatalogSelection::localSourceSendsNoRequest()
{
    Fixture f;
    QVERIFY(f.setUp({f.asset(1)}));
    const QString local = QStringLiteral("image://online/abc");
    // Set before the spies exist, so that they see only what the selection and the request do.
    f.client->model()->setThumbnailSource(1, local);
    QSignalSpy selection(f.client.get(), &TrovexCatalog::selectionChanged);
    QSignalSpy thumbnails(f.client.get(), &TrovexCatalog::thumbnailSourceChanged);

    f.client->selectAsset(1);
    f.client->requestThumbnail(1);
    QCOMPARE(f.client->selectedDetails().value("thumbnailUrl").toString(), local);
    // Just the selection itself is announced; no thumbnail arrives to cause a second signal, as
    // one does for a cached picture.
    QCOMPARE(selection.count(), 1);
    QCOMPARE(thumbnails.count(), 0);
    QVERIFY(f.client->pendingThumbnailIds().isEmpty());
    // Active and queued requests are both checked, since a fetch waiting for its turn would not
    // show among the active ones.
    QCOMPARE(f.network.activeThumbnailRequestCount(), 0);
    QCOMPARE(f.network.queuedThumbnailCount(), 0);
}

void TestTrovexCatalogSelection::twoRequestsMakeOneFetch()
{
    Fixture f;
    QVERIFY(f.setUp({f.asset(2)}));
    f.serveThumbnail(2, Response::heldUntilReleased(png()));
    QSignalSpy thumbnails(f.client.get(), &TrovexCatalog::thumbnailSourceChanged);

    f.client->requestThumbnail(2);
    f.client->requestThumbnail(2);
    // Selecting asks for the thumbnail as well, so this is a third request for the same picture,
    // and it has to join the open fetch.
    f.client->selectAsset(2);
    QCOMPARE(f.client->pendingThumbnailIds(), QSet<qint64>({2}));
    // The request must have reached the server before the release; otherwise there would be
    // nothing to let go.
    QTRY_COMPARE(f.server.heldCount(), 1);
    f.server.releaseHeld();
    QTRY_COMPARE(thumbnails.count(), 1);
    QCOMPARE(f.thumbnailRequests(), 1);
    QVERIFY(f.client->pendingThumbnailIds().isEmpty());
    // The asset was selected while its fetch was open, and the finished picture still reaches the
    // details.
    QCOMPARE(f.client->selectedDetails().value("thumbnailUrl").toString(),
             thumbnails.first().at(1).toString());
}

// Three kinds of address that must never be fetched: none at all, one without encryption and one
// that does not parse.
void TestTrovexCatalogSelection::refusedAddressesFailAtOnce_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << QString();
    QTest::newRow("plain http") << QStringLiteral("http://example.invalid/t.png");
    QTest::newRow("not a url") << QStringLiteral("::::");
}

void TestTrovexCatalogSelection::refusedAddressesFailAtOnce()
{
    QFETCH(QString, address);
    Fixture f;
    OnlineCatalogAsset record = f.asset(3);
    record.thumbnailUrl = address;
    QVERIFY(f.setUp({record}));
    QSignalSpy selection(f.client.get(), &TrovexCatalog::selectionChanged);
    QSignalSpy thumbnails(f.client.get(), &TrovexCatalog::thumbnailSourceChanged);

    f.client->requestThumbnail(3);
    // Checked straight after the call, with no waiting: the refusal has to be immediate and must
    // leave no pending id behind, or later requests for the asset would be taken for duplicates.
    QVERIFY(f.client->pendingThumbnailIds().isEmpty());
    QCOMPARE(selection.count(), 0);
    QCOMPARE(thumbnails.count(), 0);
    // The refused address stays in the model as it was.
    QCOMPARE(f.client->model()->asset(3).thumbnailUrl, address);
    QCOMPARE(f.network.queuedThumbnailCount() + f.network.activeThumbnailRequestCount(), 0);
}

void TestTrovexCatalogSelection::completionForAnotherAssetLeavesTheDetails()
{
    Fixture f;
    QVERIFY(f.setUp({f.asset(4), f.asset(5)}));
    f.serveThumbnail(4, png());
    f.serveThumbnail(5, Response::heldUntilReleased(png()));
    f.client->selectAsset(5);
    // The fetch for asset 5 stays open from here to the end, so any change to the details below
    // could come only from asset 4.
    QTRY_COMPARE(f.server.heldCount(), 1);
    const QVariantMap details = f.client->selectedDetails();
    QSignalSpy selection(f.client.get(), &TrovexCatalog::selectionChanged);
    QSignalSpy thumbnails(f.client.get(), &TrovexCatalog::thumbnailSourceChanged);

    f.client->requestThumbnail(4);
    QTRY_COMPARE(thumbnails.count(), 1);
    QCOMPARE(thumbnails.first().at(0).toLongLong(), 4);
    QVERIFY(f.client->model()->asset(4).thumbnailUrl.startsWith("image://online/"));
    // Asset 4 is updated in the model and announced by thumbnailSourceChanged, but
    // selectionChanged is kept for the selected asset.
    QCOMPARE(selection.count(), 0);
    QCOMPARE(f.client->selectedDetails(), details);
    QCOMPARE(f.client->pendingThumbnailIds(), QSet<qint64>({5}));
}

void TestTrovexCatalogSelection::failedFetchIsRetriedLater()
{
    Fixture f;
    QVERIFY(f.setUp({f.asset(6)}));
    f.serveThumbnail(6, Response::withStatus(404));
    QSignalSpy selection(f.client.get(), &TrovexCatalog::selectionChanged);
    QSignalSpy thumbnails(f.client.get(), &TrovexCatalog::thumbnailSourceChanged);
    // Must be registered before the fetch starts. The pattern stops after the id, since the rest
    // of the key depends on the address and so on the port. Qt Test fails the test if the warning
    // never comes.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Online thumbnail failed key= trovex\\|6\\|")));
    f.client->selectAsset(6);
    QCOMPARE(selection.count(), 1);
    // The id leaving the pending set is the sign that the fetch has failed; no signal announces
    // it.
    QTRY_VERIFY(f.client->pendingThumbnailIds().isEmpty());
    QCOMPARE(selection.count(), 1);
    QCOMPARE(thumbnails.count(), 0);
    // After a failure the details keep the web address, so a later request still has something to
    // fetch.
    QCOMPARE(f.client->selectedDetails().value("thumbnailUrl").toString(), f.thumbnailAddress(6));

    f.serveThumbnail(6, png());
    f.client->requestThumbnail(6);
    QTRY_COMPARE(thumbnails.count(), 1);
    // One request got the 404 and one got the picture: the failure was neither retried by itself
    // nor remembered as final.
    QCOMPARE(f.thumbnailRequests(), 2);
    QCOMPARE(selection.count(), 2);
}

void TestTrovexCatalogSelection::unregisteredCreatorHasNoNativeDownload()
{
    Fixture f;
    // With no creators known the registry finds none of its entries (and
    // says nothing about it until the service names its creators).
    QVERIFY(f.setUp({f.asset(8, QStringLiteral("other-site"))}, false));
    f.serveThumbnail(8, Response::heldUntilReleased(png()));
    f.client->selectAsset(8);
    const QVariantMap details = f.client->selectedDetails();
    QCOMPARE(details.size(), 15);
    QCOMPARE(details.value("creatorSlug").toString(), QStringLiteral("other-site"));
    // value() gives an empty string for a missing key too, so the presence of the entry is checked
    // separately.
    QVERIFY(details.contains("nativeDownload"));
    QCOMPARE(details.value("nativeDownload").toString(), QString());
    QVERIFY(details.contains("providerNote"));
    QCOMPARE(details.value("providerNote").toString(), QString());
}

void TestTrovexCatalogSelection::completionAfterTheCatalogIsGone()
{
    Fixture f;
    QVERIFY(f.setUp({f.asset(9)}));
    f.serveThumbnail(9, Response::heldUntilReleased(png()));
    f.client->selectAsset(9);
    // The request has to be under way before the client goes, or the test would not cover a late
    // completion.
    QTRY_COMPARE(f.server.heldCount(), 1);
    f.client.reset();
    f.server.releaseHeld();
    // The network service outlives the client and still completes the fetch;
    // its callback must find the client gone and do nothing.
    QTRY_COMPARE(f.network.activeThumbnailRequestCount(), 0);
    // The picture still lands in the cache, which shows that the fetch was completed and not
    // cancelled along with the client.
    QTRY_VERIFY(QFileInfo::exists(
        QDir(OnlineNetworkService::thumbnailCacheDirectory())
            .filePath(OnlineNetworkService::thumbnailId(
                          TrovexCatalog::thumbnailCacheKey(9, f.thumbnailAddress(9)))
                      + ".img")));
}

void TestTrovexCatalogSelection::selectedThumbnailShowsThroughTheProvider()
{
    Fixture f;
    QVERIFY(f.setUp({f.asset(10)}));
    f.serveThumbnail(10, png());
    QSignalSpy thumbnails(f.client.get(), &TrovexCatalog::thumbnailSourceChanged);
    f.client->selectAsset(10);
    QCOMPARE(f.client->selectedDetails().value("name").toString(), QStringLiteral("Asset 10"));
    QTRY_COMPARE(thumbnails.count(), 1);
    const QString source = f.client->selectedDetails().value("thumbnailUrl").toString();
    QVERIFY(source.startsWith("image://online/"));

    QQmlEngine engine;
    engine.addImageProvider(QStringLiteral("online"), new OnlineThumbnailImageProvider);
    QQmlComponent component(&engine);
    // Loading in step with the caller and without QML's own picture cache makes the item ask the
    // provider directly.
    component.setData("import QtQuick\nImage { asynchronous: false; cache: false }", QUrl());
    // Declared after the engine, so the item is destroyed first.
    std::unique_ptr<QObject> image(component.create());
    QVERIFY2(image, qPrintable(component.errorString()));
    image->setProperty("source", QUrl(source));
    QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
    // This is the size made by png(), so the picture shown is the one the server sent.
    QCOMPARE(image->property("sourceSize").toSize(), QSize(12, 9));
}

QTEST_MAIN(TestTrovexCatalogSelection)
#include "tst_trovexcatalogselection.moc"
