/*
 * Runs PolyHavenProvider against a local fake HTTPS server and checks its URL parsing, record
 * normalisation, disk cache, error reports and signals. Small helpers build JSON bodies, a test
 * routes them on the server or writes them into the cache folder, then calls the provider and
 * looks at its signals, its maps, its model and the files left on disk. Work done inside a call is
 * checked before the event loop turns; network answers are waited for with signal spies or with
 * the captured log. The server and the temporary home last for the whole run, while the network
 * service, the download manager and the data folder start afresh for each test.
 */
#include "online/DownloadManager.h"
#include "online/OnlineNetworkService.h"
#include "online/polyhaven/PolyHavenProvider.h"

#include "FakeHttpsServer.h"
#include "OnlineTestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Lets a response travel through a QVariant, which the data column in failures_data and its QFETCH
// need.
Q_DECLARE_METATYPE(FakeHttpsServer::Response)

namespace {

// Holds the captured messages in a function-local static, built on first use, so the handler and
// requestEnded share one list. init empties it before each test.
QStringList &logLines()
{
    static QStringList lines;
    return lines;
}

// Stays null until initTestCase installs captureMessage, hence the check before forwarding.
QtMessageHandler previousHandler = nullptr;

// Records a message and passes it on, so the handler that was there before still sees the output.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    logLines().append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

// True once the network service has finished a request whose URL contains
// the text; its callback has run by then.
bool requestEnded(const QString &urlPart)
{
    // Matching is by substring and lines stay until init clears them. A URL asked for twice in one
    // test therefore counts as ended after its first end.
    for (const QString &line : logLines()) {
        if (line.startsWith(QLatin1String("Online request end endpoint=")) && line.contains(urlPart))
            return true;
    }
    return false;
}

// Builds one record as the asset list holds it. The authors are written in reverse alphabetical
// order, while detailsCacheFirst expects them sorted.
QByteArray assetRecord(const QString &name, int type, const QString &thumbnail)
{
    // The first resolution is the one expected to show: 8192 here becomes "8192 px" in the
    // details.
    QJsonObject record{{"name", name},
                       {"type", type},
                       {"authors", QJsonObject{{"Rob Tuytel", "All"}, {"Greg Zaal", "Photos"}}},
                       {"categories", QJsonArray{"natural", "rock"}},
                       {"tags", QJsonArray{"moss", "stone"}},
                       {"max_resolution", QJsonArray{8192, 4096}},
                       {"thumbnail_url", thumbnail}};
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

// Starts from the list record and adds two members that belong to the details, so both kinds of
// record agree on the rest.
QByteArray infoJson(const QString &name, int type, const QString &thumbnail = QString())
{
    QJsonObject record = QJsonDocument::fromJson(assetRecord(name, type, thumbnail)).object();
    record.insert("polycount", 12345);
    record.insert("description", QStringLiteral("About %1").arg(name));
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

// Builds an asset list keyed by id, with the id in capitals as the name, so a test can tell the
// two apart: "kept" is shown as "KEPT". QJsonObject sorts its keys, so the order of the ids passed
// in is lost.
QByteArray assetsJson(const QStringList &ids)
{
    QJsonObject root;
    for (const QString &id : ids)
        root.insert(id, QJsonDocument::fromJson(assetRecord(id.toUpper(), 1, QString())).object());
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Reads the names in row order, so comparing the result checks the order of the rows as well as
// their content.
QStringList modelNames(OnlineAssetModel *model)
{
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row).data(OnlineAssetModel::AssetNameRole).toString();
    return names;
}

} // namespace

// Qt Test runs a slot once per row added by the slot of the same name ending in _data, and wraps
// each of those runs in init and cleanup. Rows therefore share no provider, network service or
// cache file.
class TestPolyHavenProvider : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void catalogUrls_data();
    void catalogUrls();
    void redirectUrls_data();
    void redirectUrls();
    void normalizeAsset_data();
    void normalizeAsset();
    void providerInfo();

    void detailsCacheFirst();
    void detailsWithoutCache();
    void catalogTypeSurvives_data();
    void catalogTypeSurvives();
    void staleDetailsDropped();
    void failures_data();
    void failures();
    void assetListInArrivalOrder();
    void emptyAssetListKeepsRows();
    void cachedAssetsShownFirst();
    void idIsPercentEncoded();
    void taxonomy();
    void damagedCacheFiles_data();
    void damagedCacheFiles();
    void cacheFolderIsAFile();
    void destroyedMidRequest();
    void thumbnails();

private:
    std::unique_ptr<PolyHavenProvider> makeProvider();
    QString cacheDir() const;

    // Shared by the whole run, so a test sets the routes it depends on before it makes a request.
    FakeHttpsServer server;
    QTemporaryDir home;
    // Providers are built on references to this object and to downloads, so replacing either one
    // matters to a provider that is still alive.
    std::unique_ptr<OnlineNetworkService> network;
    std::unique_ptr<DownloadManager> downloads;
};

void TestPolyHavenProvider::initTestCase()
{
    // The home has to be isolated before the first init, because init deletes the whole
    // application data folder.
    OnlineTestEnvironment::isolateHome(home);
    previousHandler = qInstallMessageHandler(captureMessage);
    OnlineTestEnvironment::startTrustedServer(server);
}

void TestPolyHavenProvider::init()
{
    // Removes what the previous test cached. Without this, a leftover info_rock.json would make
    // assetDetails("rock") signal at once in tests that expect silence.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    // removeRecursively leaves a plain file at this path alone, so that case is handled
    // separately.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    // Several tests use the same ids, and an old end line would let requestEnded return true too
    // early.
    logLines().clear();
    // idIsPercentEncoded compares the full list of requests and thumbnails counts them, so both
    // need to start from none.
    server.clearRequests();
    // A new service also drops the short timeout that an earlier test may have set with
    // setRequestTimeout.
    network = std::make_unique<OnlineNetworkService>();
    downloads = std::make_unique<DownloadManager>();
}

void TestPolyHavenProvider::cleanup()
{
    downloads.reset();
    network.reset();
}

// Builds a provider that talks to the fake server. The base address is set before the caller gets
// the provider, so no request can go out to the real one. The provider refers to network and
// downloads, so a test lets go of it before cleanup destroys them.
std::unique_ptr<PolyHavenProvider> TestPolyHavenProvider::makeProvider()
{
    auto provider = std::make_unique<PolyHavenProvider>(*network, *downloads);
    provider->setApiBase(server.url("/api"));
    return provider;
}

// Spells out the provider's cache path a second time. Tests plant and inspect files here, so it
// must change together with the provider's own path.
QString TestPolyHavenProvider::cacheDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
           + "/online-cache/polyhaven";
}

// An empty expected id means that the URL is not accepted as an asset page.
void TestPolyHavenProvider::catalogUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("id");

    QTest::newRow("page") << "https://polyhaven.com/a/rock_wall" << "rock_wall";
    QTest::newRow("www") << "https://www.polyhaven.com/a/rock_wall" << "rock_wall";
    QTest::newRow("host in capitals") << "https://POLYHAVEN.COM/a/rock_wall" << "rock_wall";
    QTest::newRow("first segment in capitals") << "https://polyhaven.com/A/rock_wall"
                                               << "rock_wall";
    QTest::newRow("trailing slash") << "https://polyhaven.com/a/rock_wall/" << "rock_wall";
    // Neither the query nor the fragment becomes part of the id.
    QTest::newRow("query and fragment") << "https://polyhaven.com/a/rock?x=1#y" << "rock";
    QTest::newRow("HTTPS scheme") << "HTTPS://polyhaven.com/a/rock" << "rock";
    QTest::newRow("three segments") << "https://polyhaven.com/a/rock/extra" << "";
    QTest::newRow("one segment") << "https://polyhaven.com/a" << "";
    QTest::newRow("other first segment") << "https://polyhaven.com/b/rock" << "";
    QTest::newRow("http") << "http://polyhaven.com/a/rock" << "";
    QTest::newRow("other host") << "https://polyhaven.org/a/rock" << "";
    // Of the hosts under this domain, the bare one and "www" are accepted here; another sub host
    // is refused even with a valid path.
    QTest::newRow("sub host") << "https://evil.polyhaven.com/a/rock" << "";
    // The id is decoded first, and the backslash that appears is then replaced by an underscore.
    QTest::newRow("encoded backslash") << "https://polyhaven.com/a/rock%5Cwall" << "rock_wall";
    // The segment decodes to "..", which would name a parent folder if used in a path; it comes
    // back as a single underscore.
    QTest::newRow("dot dot") << "https://polyhaven.com/a/%2E%2E" << "_";
    // Nothing is left once the blanks are trimmed, so a fixed fallback id is returned instead of
    // an empty one, which would mean refusal.
    QTest::newRow("blanks only") << "https://polyhaven.com/a/%20%20" << "asset";
    // Unlike the backslash, an encoded slash makes the whole URL unacceptable.
    QTest::newRow("encoded slash") << "https://polyhaven.com/a/rock%2Fwall" << "";
    QTest::newRow("encoded blank kept") << "https://polyhaven.com/a/rock%20wall" << "rock wall";
    QTest::newRow("not a url") << "::" << "";
}

void TestPolyHavenProvider::catalogUrls()
{
    QFETCH(QString, url);
    QFETCH(QString, id);
    QCOMPARE(PolyHavenProvider::assetIdFromCatalogUrl(QUrl(url)), id);
}

void TestPolyHavenProvider::redirectUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("redirect");

    // The host comes from the same endpoint table as the application's, so these rows need no edit
    // when it changes.
    const QString host = OnlineEndpoints::trovexSiteHost();
    QTest::newRow("go") << "https://" + host + "/go?id=42" << true;
    // The path is compared without regard to case, and the id " 42 " still counts because it is
    // not blank.
    QTest::newRow("GO with padded id") << "https://" + host + "/GO?id=%2042%20" << true;
    QTest::newRow("host in capitals") << "https://" + host.toUpper() + "/go?id=7" << true;
    // Plain http is enough here, whereas catalogUrls expects an asset page with that scheme to be
    // refused.
    QTest::newRow("plain http") << "http://" + host + "/go?id=7" << true;
    QTest::newRow("empty id") << "https://" + host + "/go?id=" << false;
    QTest::newRow("blank id") << "https://" + host + "/go?id=%20%20" << false;
    QTest::newRow("no id") << "https://" + host + "/go?x=1" << false;
    // The path has to be "/go" as a whole; a longer path that starts with it does not count.
    QTest::newRow("other path") << "https://" + host + "/go/x?id=1" << false;
    QTest::newRow("other host") << "https://example.com/go?id=1" << false;
}

void TestPolyHavenProvider::redirectUrls()
{
    QFETCH(QString, url);
    QFETCH(bool, redirect);
    QCOMPARE(PolyHavenProvider::isCatalogRedirectUrl(QUrl(url)), redirect);
}

// Each row names one member of the result to compare. The name must be a key of the map built in
// normalizeAsset, or the lookup yields an invalid value and the row fails.
void TestPolyHavenProvider::normalizeAsset_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("type 0") << QByteArray(R"({"type": 0})") << "assetType" << QVariant("HDRI");
    QTest::newRow("type 1") << QByteArray(R"({"type": 1})") << "assetType"
                            << QVariant("Material/Texture");
    QTest::newRow("type 2") << QByteArray(R"({"type": 2})") << "assetType" << QVariant("Model");
    QTest::newRow("type 7") << QByteArray(R"({"type": 7})") << "assetType" << QVariant("Unknown");
    // The type has to be a whole JSON number. Text that looks like one, or a fraction such as 1.5,
    // is neither converted nor rounded to type 1.
    QTest::newRow("type \"1\"") << QByteArray(R"({"type": "1"})") << "assetType"
                                << QVariant("Unknown");
    QTest::newRow("type 1.5") << QByteArray(R"({"type": 1.5})") << "assetType"
                              << QVariant("Unknown");
    // 1e20 is beyond the 64-bit integer range of about 9.2e18, so a careless cast could land on a
    // valid type.
    QTest::newRow("type huge") << QByteArray(R"({"type": 1e20})") << "assetType"
                               << QVariant("Unknown");
    QTest::newRow("no type") << QByteArray("{}") << "assetType" << QVariant("Unknown");
    // A non-empty "category" replaces the list instead of being added to it.
    QTest::newRow("category wins") << QByteArray(R"({"category": "rock", "categories": ["a"]})")
                                   << "categories" << QVariant(QStringList{"rock"});
    // An empty "category" falls back to the list. The number 3 is no string and turns into an
    // empty entry, so the list keeps its length of two.
    QTest::newRow("empty category") << QByteArray(R"({"category": "", "categories": ["a", 3]})")
                                    << "categories" << QVariant(QStringList{"a", ""});
    QTest::newRow("max resolution") << QByteArray(R"({"max_resolution": [8192, 4096]})")
                                    << "maxResolution" << QVariant("8192 px");
    // An empty list gives empty text, while a first entry that is not a number is read as zero and
    // gives "0 px" in the next row.
    QTest::newRow("empty max resolution") << QByteArray(R"({"max_resolution": []})")
                                          << "maxResolution" << QVariant("");
    QTest::newRow("text max resolution") << QByteArray(R"({"max_resolution": ["big"]})")
                                         << "maxResolution" << QVariant("0 px");
    // Authors are the keys of the object, not its values, and they come out in alphabetical order.
    QTest::newRow("two authors") << QByteArray(R"({"authors": {"Zed": "x", "Amy": "y"}})")
                                 << "author" << QVariant("Amy, Zed");
    QTest::newRow("authors as array") << QByteArray(R"({"authors": ["Amy"]})") << "author"
                                      << QVariant("");
    // The list still has one entry, an empty string, so its length does not tell whether there is
    // a thumbnail.
    QTest::newRow("no thumbnail") << QByteArray("{}") << "imageUrls" << QVariant(QStringList{""});
    QTest::newRow("thumbnail") << QByteArray(R"({"thumbnail_url": "https://cdn/t.png"})")
                               << "imageUrls" << QVariant(QStringList{"https://cdn/t.png"});
    QTest::newRow("tags mixed") << QByteArray(R"({"tags": ["a", null, "b"]})") << "tags"
                                << QVariant(QStringList{"a", "", "b"});
    // The id goes into this address as it is, with its blank unencoded. Request paths differ:
    // idIsPercentEncoded expects them to be encoded.
    QTest::newRow("source url") << QByteArray("{}") << "sourceUrl"
                                << QVariant("https://polyhaven.com/a/my id");
    // The licence is fixed for this provider, and a member in the record does not override it.
    QTest::newRow("license") << QByteArray(R"({"license": "other"})") << "license"
                             << QVariant("CC0");
}

void TestPolyHavenProvider::normalizeAsset()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, field);
    QFETCH(QVariant, expected);
    const OnlineAsset asset =
        PolyHavenProvider::normalizeAsset("my id", QJsonDocument::fromJson(record).object());
    // Both ids are checked in every row, since they must not depend on what the record contains.
    QCOMPARE(asset.providerId, QStringLiteral("polyhaven"));
    QCOMPARE(asset.providerAssetId, QStringLiteral("my id"));
    const QVariantMap fields{{"assetType", asset.assetType},   {"categories", asset.categories},
                             {"maxResolution", asset.maxResolution}, {"author", asset.author},
                             {"imageUrls", asset.imageUrls}, {"tags", asset.tags},
                             {"sourceUrl", asset.sourceUrl}, {"license", asset.license}};
    QCOMPARE(fields.value(field), expected);
}

void TestPolyHavenProvider::providerInfo()
{
    auto provider = makeProvider();
    const OnlineProviderInfo first = provider->providerInfo();
    // Repeated calls must describe the provider identically, so a caller may compare the results.
    QCOMPARE(first, provider->providerInfo());
    QCOMPARE(first.id, QStringLiteral("polyhaven"));
    QCOMPARE(first.assetTypes, (QStringList{"Model", "Material/Texture", "HDRI"}));
}

// Plants one name in the cache and serves another, so the name shown tells where the details came
// from at each stage.
void TestPolyHavenProvider::detailsCacheFirst()
{
    server.route("/api/info/rock", FakeHttpsServer::Response::json(infoJson("Network Rock", 1)));
    server.route("/api/files/rock", FakeHttpsServer::Response::json("{}"));
    QDir().mkpath(cacheDir());
    QFile cached(cacheDir() + "/info_rock.json");
    QVERIFY(cached.open(QIODevice::WriteOnly));
    cached.write(infoJson("Cached Rock", 1));
    cached.close();

    auto provider = makeProvider();
    QSignalSpy details(provider.get(), &PolyHavenProvider::detailsChanged);
    provider->assetDetails("rock");
    // The event loop has not run since the call, so this signal can only stem from the cache file.
    QCOMPARE(details.count(), 1);
    QCOMPARE(provider->detailsMap().value("name").toString(), QStringLiteral("Cached Rock"));

    QTRY_COMPARE(provider->detailsMap().value("name").toString(), QStringLiteral("Network Rock"));
    const QVariantMap map = provider->detailsMap();
    // The map has a fixed set of keys. damagedCacheFiles expects the same 16 from unreadable
    // input.
    QCOMPARE(map.size(), 16);
    QCOMPARE(map.value("provider").toString(), QStringLiteral("Poly Haven"));
    QCOMPARE(map.value("providerAssetId").toString(), QStringLiteral("rock"));
    QCOMPARE(map.value("polycount").toInt(), 12345);
    // The served record has no dimensions, and that shows as an invalid value rather than an empty
    // list.
    QVERIFY(!map.value("dimensions").isValid());
    QCOMPARE(map.value("author").toString(), QStringLiteral("Greg Zaal, Rob Tuytel"));
    QCOMPARE(map.value("maxResolution").toString(), QStringLiteral("8192 px"));
    QCOMPARE(map.value("license").toString(), QStringLiteral("CC0"));
    QCOMPARE(provider->currentAssetType(), QStringLiteral("Material/Texture"));

    // Opens the planted file again to see that the network answer has replaced its content.
    QVERIFY(cached.open(QIODevice::ReadOnly));
    const QJsonObject rewritten = QJsonDocument::fromJson(cached.readAll()).object();
    QCOMPARE(rewritten.value("name").toString(), QStringLiteral("Network Rock"));
}

void TestPolyHavenProvider::detailsWithoutCache()
{
    server.route("/api/info/sky", FakeHttpsServer::Response::json(
                                      R"({"name": "Sky", "type": 0, "dimensions": [1, 2, 3]})"));
    server.route("/api/files/sky", FakeHttpsServer::Response::json("{}"));
    auto provider = makeProvider();
    QSignalSpy details(provider.get(), &PolyHavenProvider::detailsChanged);
    provider->assetDetails("sky");
    // With no cache file there is nothing to show yet, so the call itself must stay silent.
    QCOMPARE(details.count(), 0);
    QVERIFY(details.wait());
    QCOMPARE(provider->detailsMap().value("name").toString(), QStringLiteral("Sky"));
    QCOMPARE(provider->detailsMap().value("dimensions").toList().size(), 3);
    // The served record has no polycount, which reads as zero.
    QCOMPARE(provider->detailsMap().value("polycount").toInt(), 0);
    // init removed the folder, so the provider has to create it before it can write this file.
    QVERIFY(QFile::exists(cacheDir() + "/info_sky.json"));
}

// The served record has type 2, which normalises to "Model". A type handed over by the catalog
// takes precedence; an empty one leaves the choice to the record.
void TestPolyHavenProvider::catalogTypeSurvives_data()
{
    QTest::addColumn<QString>("catalogType");
    QTest::addColumn<QString>("expected");
    QTest::newRow("catalog slug") << "3d-model" << "3d-model";
    QTest::newRow("empty") << "" << "Model";
}

void TestPolyHavenProvider::catalogTypeSurvives()
{
    QFETCH(QString, catalogType);
    QFETCH(QString, expected);
    server.route("/api/info/chair", FakeHttpsServer::Response::json(infoJson("Chair", 2)));
    server.route("/api/files/chair", FakeHttpsServer::Response::json("{}"));
    auto provider = makeProvider();
    QSignalSpy details(provider.get(), &PolyHavenProvider::detailsChanged);
    provider->loadCatalogAsset("chair", catalogType);
    QVERIFY(details.wait());
    QCOMPARE(provider->currentAssetType(), expected);
}

// Clears the selection while both requests are under way, then checks that the good answer is
// ignored and the bad one still reported.
void TestPolyHavenProvider::staleDetailsDropped()
{
    server.route("/api/info/old", FakeHttpsServer::Response::json(infoJson("Old", 1)));
    server.route("/api/files/old", FakeHttpsServer::Response::withStatus(503));
    auto provider = makeProvider();
    QSignalSpy details(provider.get(), &PolyHavenProvider::detailsChanged);
    QSignalSpy variants(provider.get(), &PolyHavenProvider::variantsChanged);
    QSignalSpy errors(provider.get(), &PolyHavenProvider::providerError);
    provider->assetDetails("old");
    provider->clearSelection();
    // clearSelection emits both signals before it returns. Later counts are measured against
    // these.
    QCOMPARE(details.count(), 1);
    QCOMPARE(variants.count(), 1);

    // Once the log shows the end, the callback has run, so an unchanged count proves that the
    // answer was dropped and not merely late.
    QTRY_VERIFY(requestEnded("/api/info/old"));
    QCOMPARE(details.count(), 1);
    QVERIFY(provider->detailsMap().isEmpty());
    // A dropped answer is not written to the cache either.
    QVERIFY(!QFile::exists(cacheDir() + "/info_old.json"));
    // The late failure of the files request is still reported.
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(errors[0][0].toString(), QStringLiteral("Poly Haven is temporarily unavailable."));
    QCOMPARE(errors[0][1].toBool(), true);
    QCOMPARE(variants.count(), 1);
}

// A row passes if the error text is one of its messages; most rows allow just one. The flag is the
// second argument of providerError.
void TestPolyHavenProvider::failures_data()
{
    QTest::addColumn<FakeHttpsServer::Response>("response");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("retryable");

    QTest::newRow("404") << FakeHttpsServer::Response::withStatus(404)
                         << QStringList{"The Poly Haven asset was not found."} << false;
    QTest::newRow("429") << FakeHttpsServer::Response::withStatus(429)
                         << QStringList{"Poly Haven rate limit reached."} << true;
    QTest::newRow("503") << FakeHttpsServer::Response::withStatus(503)
                         << QStringList{"Poly Haven is temporarily unavailable."} << true;
    QTest::newRow("invalid JSON") << FakeHttpsServer::Response::json("{\"a\": ")
                                  << QStringList{"Poly Haven returned an invalid response."}
                                  << false;
    // The network service ends a hung request by aborting it; whether that
    // reads as offline or as a time-out is its call, both are retryable.
    QTest::newRow("hang") << FakeHttpsServer::Response::hangForever()
                          << QStringList{"Poly Haven request timed out.", "Poly Haven is offline."}
                          << true;
}

void TestPolyHavenProvider::failures()
{
    QFETCH(FakeHttpsServer::Response, response);
    QFETCH(QStringList, messages);
    QFETCH(bool, retryable);
    // A good list is loaded first, so that the failure has rows it could wrongly remove.
    server.route("/api/assets", FakeHttpsServer::Response::json(assetsJson({"a", "b"})));
    // Makes the hanging row end after about 300 ms, well within the 5000 ms allowed below.
    network->setRequestTimeout(300);
    auto provider = makeProvider();
    QSignalSpy changed(provider.get(), &PolyHavenProvider::modelChanged);
    provider->browse();
    QVERIFY(changed.wait());

    server.route("/api/assets", response);
    QSignalSpy errors(provider.get(), &PolyHavenProvider::providerError);
    provider->browse();
    QVERIFY(errors.wait(5000));
    QCOMPARE(errors.count(), 1);
    QVERIFY2(messages.contains(errors[0][0].toString()), qPrintable(errors[0][0].toString()));
    QCOMPARE(errors[0][1].toBool(), retryable);
    QCOMPARE(modelNames(provider->model()), (QStringList{"A", "B"}));
    // The one change is that of the first load; a failed load does not announce a new model.
    QCOMPARE(changed.count(), 1);
}

// Pins down that the list which arrives last wins, even if it was asked for first.
void TestPolyHavenProvider::assetListInArrivalOrder()
{
    int calls = 0;
    // The counter is captured by reference, so it must outlive both answers; the test waits for
    // both before it returns.
    server.route("/api/assets", [&calls](const FakeHttpsServer::Request &) {
        ++calls;
        FakeHttpsServer::Response response =
            FakeHttpsServer::Response::json(assetsJson(calls == 1 ? QStringList{"first"}
                                                                  : QStringList{"second"}));
        // After one byte the body pauses for 600 ms. The provider cannot parse it until the rest
        // has come, which leaves time for the second request to finish.
        if (calls == 1) {
            // The first answer is held back so the second one lands first.
            response.pauseAfterBytes = 1;
            response.pauseMs = 600;
        }
        return response;
    });
    auto provider = makeProvider();
    QSignalSpy changed(provider.get(), &PolyHavenProvider::modelChanged);
    provider->browse();
    // Waits until the server has seen the first request, so that the held-back answer belongs to
    // the first browse call.
    QTRY_COMPARE(calls, 1);
    provider->browse();
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(modelNames(provider->model()), QStringList{"SECOND"});
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(modelNames(provider->model()), QStringList{"FIRST"});
    QFile cached(cacheDir() + "/assets.json");
    QVERIFY(cached.open(QIODevice::ReadOnly));
    // The cache file follows the same rule as the model and ends up with the last arrival.
    QVERIFY(QJsonDocument::fromJson(cached.readAll()).object().contains("first"));
}

void TestPolyHavenProvider::emptyAssetListKeepsRows()
{
    server.route("/api/assets", FakeHttpsServer::Response::json(assetsJson({"kept"})));
    auto provider = makeProvider();
    QSignalSpy changed(provider.get(), &PolyHavenProvider::modelChanged);
    provider->browse();
    QVERIFY(changed.wait());

    // Both bodies are valid JSON but unusable as a list. Each has its own message and is
    // retryable, unlike the malformed JSON in failures_data.
    for (const QByteArray &body : {QByteArray("{}"), QByteArray("[1, 2]")}) {
        server.route("/api/assets", FakeHttpsServer::Response::json(body));
        // A new spy per body keeps index 0 pointing at the error of this turn.
        QSignalSpy errors(provider.get(), &PolyHavenProvider::providerError);
        provider->browse();
        QVERIFY(errors.wait());
        QCOMPARE(errors[0][0].toString(), body == "{}"
                                              ? QStringLiteral("Assets response contained no assets.")
                                              : QStringLiteral("Assets response is not an object."));
        QCOMPARE(errors[0][1].toBool(), true);
        QCOMPARE(modelNames(provider->model()), QStringList{"KEPT"});
    }
    QCOMPARE(changed.count(), 1);
    QFile cached(cacheDir() + "/assets.json");
    QVERIFY(cached.open(QIODevice::ReadOnly));
    // The unusable answers must not overwrite the good list on disk, or the next start would have
    // no rows to show.
    QVERIFY(QJsonDocument::fromJson(cached.readAll()).object().contains("kept"));
}

void TestPolyHavenProvider::cachedAssetsShownFirst()
{
    QDir().mkpath(cacheDir());
    QFile cached(cacheDir() + "/assets.json");
    QVERIFY(cached.open(QIODevice::WriteOnly));
    cached.write(assetsJson({"zeta", "alpha"}));
    cached.close();
    server.route("/api/assets", FakeHttpsServer::Response::json(assetsJson({"net"})));
    // initialize asks for the taxonomy as well as for the assets, so this path needs an answer
    // too.
    server.route("/api/taxonomy", FakeHttpsServer::Response::json(R"({"types": {}})"));

    auto provider = makeProvider();
    QSignalSpy changed(provider.get(), &PolyHavenProvider::modelChanged);
    provider->initialize();
    QCOMPARE(modelNames(provider->model()), (QStringList{"ALPHA", "ZETA"}));
    // The cached rows are in the model when initialize returns, but no signal says so. A caller
    // has to read the model after the call.
    QCOMPARE(changed.count(), 0);
    QVERIFY(changed.wait());
    QCOMPARE(modelNames(provider->model()), QStringList{"NET"});
    // Lets the second request finish before the provider goes away.
    QTRY_VERIFY(requestEnded("/api/taxonomy"));
}

void TestPolyHavenProvider::idIsPercentEncoded()
{
    auto provider = makeProvider();
    // The id holds a blank, slashes, a parent step, a non-ASCII letter and a question mark, which
    // would change the path or start a query if sent raw.
    provider->assetDetails("my rock/../\u00fc?x");
    QTRY_VERIFY(requestEnded("/api/files/"));
    QTRY_VERIFY(requestEnded("/api/info/"));
    QStringList targets;
    for (const FakeHttpsServer::Request &request : server.requests())
        targets << QString::fromLatin1(request.target);
    // The two requests may reach the server in either order.
    targets.sort();
    // Slashes turn into %2F, so the id stays one path segment. The letter is sent as its two UTF-8
    // bytes, C3 and BC, and dots need no encoding.
    QCOMPARE(targets, (QStringList{"/api/files/my%20rock%2F..%2F%C3%BC%3Fx",
                                   "/api/info/my%20rock%2F..%2F%C3%BC%3Fx"}));
}

void TestPolyHavenProvider::taxonomy()
{
    // The empty asset list is an error by itself, yet the categories below must still arrive.
    server.route("/api/assets", FakeHttpsServer::Response::json("{}"));
    // Besides a three-level tree, this holds a string where a category belongs and an object where
    // a list belongs.
    server.route("/api/taxonomy", FakeHttpsServer::Response::json(R"({"types": {
        "textures": [
            {"name": "Natural", "path": "natural", "children": [
                {"name": "Rock", "path": "natural/rock", "children": [
                    {"name": "Cliff", "path": "natural/rock/cliff"}]},
                {"name": "Soil", "path": "natural/soil", "children": []}]},
            "oops"],
        "hdris": {"not": "an array"}}})"));
    auto provider = makeProvider();
    QSignalSpy categories(provider.get(), &PolyHavenProvider::categoriesChanged);
    provider->initialize();
    QVERIFY(categories.wait());
    const QVariantList entries = provider->categories();
    QStringList names;
    for (const QVariant &entry : entries) {
        const QVariantMap map = entry.toMap();
        QCOMPARE(map.size(), 4);
        QCOMPARE(map.value("type").toString(), QStringLiteral("textures"));
        names << map.value("name").toString() + ":" + map.value("children").toString();
    }
    // The tree is flattened depth first, each parent ahead of its children. The number counts
    // direct children: Natural has 2, although Cliff lies below it too. The stray string becomes a
    // nameless entry with 0, and the "hdris" object adds none.
    QCOMPARE(names, (QStringList{"Natural:2", "Rock:1", "Cliff:0", "Soil:0", ":0"}));
    QCOMPARE(entries[1].toMap().value("path").toString(), QStringLiteral("natural/rock"));
    QVERIFY(QFile::exists(cacheDir() + "/taxonomy.json"));
}

void TestPolyHavenProvider::damagedCacheFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("truncated") << infoJson("Rock", 1).left(20);
    // The explicit length keeps the leading zero byte; without it the text would end there and the
    // row would equal the empty one.
    QTest::newRow("not JSON") << QByteArray("\x00\xff garbage", 10);
    QTest::newRow("array") << QByteArray(R"([{"name": "Rock"}])");
    QTest::newRow("empty") << QByteArray();
    // This parses as an object, but its members have the wrong JSON types, so the fault shows up
    // only when they are read.
    QTest::newRow("mistyped members") << QByteArray(
        R"({"name": 5, "tags": "a", "authors": [1], "max_resolution": {}, "polycount": "9"})");
}

void TestPolyHavenProvider::damagedCacheFiles()
{
    QFETCH(QByteArray, content);
    QDir().mkpath(cacheDir());
    QFile cached(cacheDir() + "/info_rock.json");
    QVERIFY(cached.open(QIODevice::WriteOnly));
    cached.write(content);
    cached.close();
    // The network gives no answer here, so what the map shows comes from the damaged file and the
    // id.
    server.route("/api/info/rock", FakeHttpsServer::Response::hangForever());
    network->setRequestTimeout(200);

    auto provider = makeProvider();
    QSignalSpy details(provider.get(), &PolyHavenProvider::detailsChanged);
    provider->assetDetails("rock");
    // Even unusable content leads to one signal and a full map. The id, source address and licence
    // do not depend on the file.
    QCOMPARE(details.count(), 1);
    const QVariantMap map = provider->detailsMap();
    QCOMPARE(map.size(), 16);
    QCOMPARE(map.value("providerAssetId").toString(), QStringLiteral("rock"));
    QCOMPARE(map.value("provider").toString(), QStringLiteral("Poly Haven"));
    QCOMPARE(map.value("license").toString(), QStringLiteral("CC0"));
    QCOMPARE(map.value("sourceUrl").toString(), QStringLiteral("https://polyhaven.com/a/rock"));
    QVERIFY(map.value("name").toString().isEmpty());
    // The text "9" is not converted to a number.
    QCOMPARE(map.value("polycount").toInt(), 0);
    QTRY_VERIFY(requestEnded("/api/info/rock"));
}

void TestPolyHavenProvider::cacheFolderIsAFile()
{
    const QString parent = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                           + "/online-cache";
    QDir().mkpath(parent);
    // A plain file takes the place of the cache folder, so nothing below that path can be read or
    // created.
    QFile blocker(parent + "/polyhaven");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.write("not a folder");
    blocker.close();
    server.route("/api/info/rock", FakeHttpsServer::Response::json(infoJson("Rock", 1)));
    server.route("/api/assets", FakeHttpsServer::Response::json(assetsJson({"a"})));

    auto provider = makeProvider();
    QSignalSpy details(provider.get(), &PolyHavenProvider::detailsChanged);
    QSignalSpy changed(provider.get(), &PolyHavenProvider::modelChanged);
    provider->assetDetails("rock");
    QCOMPARE(details.count(), 0);
    // Failing to store the answer must not keep it from being shown.
    QVERIFY(details.wait());
    QCOMPARE(provider->detailsMap().value("name").toString(), QStringLiteral("Rock"));
    provider->browse();
    QVERIFY(changed.wait());
    // The provider must leave the file alone and not replace it with a folder.
    QVERIFY(QFileInfo(parent + "/polyhaven").isFile());
}

void TestPolyHavenProvider::destroyedMidRequest()
{
    server.route("/api/info/slow", FakeHttpsServer::Response::json(infoJson("Slow", 1)));
    server.route("/api/files/slow", FakeHttpsServer::Response::hangForever());
    server.route("/api/assets", FakeHttpsServer::Response::json(assetsJson({"a"})));
    network->setRequestTimeout(300);
    {
        // The event loop does not run inside this block, so the provider is destroyed before it
        // can handle an answer.
        auto provider = makeProvider();
        provider->assetDetails("slow");
        provider->initialize();
    }
    // The network service outlives the provider and finishes the requests. The callbacks run with
    // their provider gone and must not touch it.
    QTRY_VERIFY(requestEnded("/api/info/slow"));
    QTRY_VERIFY(requestEnded("/api/files/slow"));
    QTRY_VERIFY(requestEnded("/api/assets"));
    // The info and assets answers are good ones, so a missing file shows that they were discarded.
    QVERIFY(!QFile::exists(cacheDir() + "/info_slow.json"));
    QVERIFY(!QFile::exists(cacheDir() + "/assets.json"));

    // And with the network service gone first while the provider waits.
    auto provider = makeProvider();
    provider->assetDetails("slow");
    // The provider still holds a reference to the service destroyed here, and its own destruction
    // on the next line has to cope with that.
    network.reset();
    provider.reset();
    network = std::make_unique<OnlineNetworkService>();
}

void TestPolyHavenProvider::thumbnails()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    // Encodes the picture in memory, so the test needs no image file.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    FakeHttpsServer::Response picture;
    picture.body = png;
    picture.header("Content-Type", "image/png");
    server.route("/thumbs/rock.png", picture);
    const QString thumbnail = server.url("/thumbs/rock.png").toString();

    // The selected asset's thumbnail becomes local in the details map.
    server.route("/api/info/rock", FakeHttpsServer::Response::json(infoJson("Rock", 1, thumbnail)));
    server.route("/api/files/rock", FakeHttpsServer::Response::json("{}"));
    auto provider = makeProvider();
    provider->assetDetails("rock");
    // The address turns into a local one once the picture has been fetched; the remote one stays
    // available under its own key.
    QTRY_VERIFY(provider->detailsMap().value("thumbnailUrl").toString().startsWith(
        "image://online/"));
    QCOMPARE(provider->detailsMap().value("thumbnailDownloadUrl").toString(), thumbnail);

    // Listed assets get it in their row; one without a thumbnail keeps none.
    QJsonObject assets{
        {"rock", QJsonDocument::fromJson(assetRecord("Rock", 1, thumbnail)).object()},
        {"bare", QJsonDocument::fromJson(assetRecord("Bare", 1, QString())).object()}};
    server.route("/api/assets", FakeHttpsServer::Response::json(QJsonDocument(assets).toJson()));
    QSignalSpy changed(provider.get(), &PolyHavenProvider::modelChanged);
    provider->browse();
    QVERIFY(changed.wait());
    OnlineAssetModel *model = provider->model();
    // Rows follow the order of the ids, so "bare" is row 0 and "rock" is row 1.
    QCOMPARE(model->rowCount(), 2);
    QTRY_VERIFY(model->index(1).data(OnlineAssetModel::ThumbnailUrlRole).toString().startsWith(
        "image://online/"));
    QCOMPARE(model->index(0).data(OnlineAssetModel::ThumbnailUrlRole).toString(), QString());
    // The details and the list use the same picture, and it is fetched once for both.
    QCOMPARE(server.requestCount("/thumbs/rock.png"), 1);

    // A cached thumbnail shows with the cached details before the call returns.
    auto second = makeProvider();
    QSignalSpy details(second.get(), &PolyHavenProvider::detailsChanged);
    second->assetDetails("rock");
    QVERIFY(second->detailsMap().value("thumbnailUrl").toString().startsWith("image://online/"));
    // Both signals are emitted within the call, as the event loop has not run since.
    QCOMPARE(details.count(), 2);
}

// The class is declared in a source file, so its moc output has to be included below, after the
// declaration.
QTEST_MAIN(TestPolyHavenProvider)
#include "tst_polyhavenprovider.moc"
