/*
 * Runs AmbientCgProvider against a local HTTPS server, with a real network service, download
 * manager and disk folders that are rebuilt for each test. A test usually registers an answer for
 * an asset id, calls the provider, then waits for its loading flag, a signal or a log line. A
 * message handler and two signal connections fill shared lists, which show how requests and
 * signals follow each other. The parsing tests need no server: they pass hand-made JSON to static
 * functions. The last tests go on to download ZIP packages and look at what ends up on disk.
 */
#include "library/AssetAnalyzer.h"
#include "library/Database.h"
#include "online/DownloadManager.h"
#include "online/OnlineNetworkService.h"
#include "online/ambientcg/AmbientCgProvider.h"

#include "FakeHttpsServer.h"
#include "OnlineTestEnvironment.h"
#include "TestFiles.h"
#include "TestZipWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <limits>
#include <memory>

using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// Every log line of the run: the network service logs the start and the end
// of each request, which is how tests see a request leave and an answer land.
QStringList &logLines()
{
    // Lives for the whole run and is emptied by init, so the counts taken from it belong to the
    // current test.
    static QStringList lines;
    return lines;
}

// Events in order: log lines of request starts and the provider's signals.
QStringList &events()
{
    // Holds the words "request", "details" and "variants" in the order they happened. Tests clear
    // it in the middle to look at one step alone.
    static QStringList list;
    return list;
}

// Filled when captureMessage is installed and put back at the end of the run.
QtMessageHandler previousHandler = nullptr;

// Records each message, then passes it on so that it still reaches the handler installed before.
// Just the start of a request becomes an event: its end is found through endedRequests instead,
// which keeps the expected event lists short.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    logLines().append(message);
    if (message.startsWith(QLatin1String("Online request start endpoint=")))
        events().append(QStringLiteral("request"));
    // The pointer is null until qInstallMessageHandler has returned, so a message logged in that
    // moment is recorded but not passed on.
    if (previousHandler)
        previousHandler(type, context, message);
}

// The log leaves the query out, so tests that count ended requests keep
// every other request of theirs from ending.
int endedRequests()
{
    // Counts over the lines since the last clear. Successful and failed requests both count, which
    // lets a test wait for an answer that the provider is expected to ignore.
    int count = 0;
    for (const QString &line : logLines())
        count += line.startsWith(QLatin1String("Online request end endpoint=")) ? 1 : 0;
    return count;
}

// Read right after a provider call, this tells whether the call sent anything, without waiting for
// the server.
int startedRequests()
{
    int count = 0;
    for (const QString &line : logLines())
        count += line.startsWith(QLatin1String("Online request start endpoint=")) ? 1 : 0;
    return count;
}

// One entry of an asset's "downloads". The size is a QJsonValue and not a number, so that tests
// can also pass text, null, fractions or negative values.
QJsonObject download(const QString &attributes, const QString &url, const QJsonValue &size = 4096,
                     const QString &extension = QStringLiteral("zip"))
{
    return {{"attributes", attributes}, {"extension", extension}, {"size", size}, {"url", url}};
}

// A complete record that the parsers accept as it is; failing cases remove or overwrite one key.
// It carries two thumbnails so that a test can see which one is preferred.
QJsonObject assetObject(const QString &id, const QJsonArray &downloads)
{
    return {{"id", id},
            {"title", "Bricks 075 A"},
            {"type", "Material"},
            {"url", QStringLiteral("https://ambientcg.com/view?id=") + id},
            {"tags", QJsonArray{"bricks", "wall"}},
            {"releaseDate", "2021-05-03T10:00:00Z"},
            {"thumbnails", QJsonObject{{"256-PNG", "https://acg-media.test/256.png"},
                                       {"256-JPG-242424", "https://acg-media.test/dark.jpg"}}},
            {"downloads", downloads}};
}

// Wraps the records in the outer object of an API answer. An empty array gives a well-formed
// answer without a record, which is a failure case of its own.
QJsonDocument answerOf(const QJsonArray &assets)
{
    return QJsonDocument(QJsonObject{{"assets", assets}, {"totalResults", assets.size()}});
}

QJsonDocument answerOf(const QJsonObject &asset)
{
    return answerOf(QJsonArray{asset});
}

// Keeps the order of the packages, so comparing the result checks order and duplicates as well as
// content.
QStringList identitiesOf(const QList<OnlineAssetVariant> &packages)
{
    QStringList identities;
    for (const OnlineAssetVariant &package : packages)
        identities.append(package.identity);
    return identities;
}

// A choice without a "value" key gives an empty string and keeps its place, so a comparison fails
// on it instead of passing over it.
QStringList choiceValues(const QVariantList &choices)
{
    QStringList values;
    for (const QVariant &choice : choices)
        values.append(choice.toMap().value(QStringLiteral("value")).toString());
    return values;
}

QStringList choiceLabels(const QVariantList &choices)
{
    QStringList labels;
    for (const QVariant &choice : choices)
        labels.append(choice.toMap().value(QStringLiteral("label")).toString());
    return labels;
}

// Every file below root, hidden ones too: nothing a download leaves behind
// may go unseen.
QStringList filesUnder(const QString &root)
{
    return TestFiles::filesUnder(root, QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

// home and server serve the whole run, while the four pointers are replaced for each test. The
// provider is built on *network and *manager, so it has to go before them. Their declaration order
// gives that too, since members are destroyed in reverse.
class TestAmbientCgProvider : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void providerInfoAndIdleOperations();
    void catalogUrl_data();
    void catalogUrl();
    void requestShape_data();
    void requestShape();
    void freshAnswer();
    void cacheFirst();
    void cacheOfAnotherAsset();
    void unwritableCache();
    void failures_data();
    void failures();
    void staleAnswers_data();
    void staleAnswers();
    void variantsOfAnotherIdSendsNothing();
    void destroyedMidRequest_data();
    void destroyedMidRequest();

    void mapAssetType_data();
    void mapAssetType();
    void parseAsset_data();
    void parseAsset();
    void parseDownloads_data();
    void parseDownloads();
    void packageFields();
    void resolutionValue_data();
    void resolutionValue();
    void preferredFormat_data();
    void preferredFormat();
    void cacheFileName();

    void choicesAndDefaults();
    void formatFollowsResolution();
    void preferredImageFormatSetter();
    void resolutionNoLongerOffered();
    void sizeLabel_data();
    void sizeLabel();
    void downloadWithoutSelection();

    void endToEndDownload();
    void downloadedMaterialIsOneLibraryAsset();
    void hostileArchive();
    void twoPackagesShareOneFolder();

private:
    QString apiIdOf(const FakeHttpsServer::Request &request) const;
    void routeAnswer(const QString &id, const FakeHttpsServer::Response &response);
    QJsonArray standardDownloads(const QString &id) const;
    QString packageUrl(const QString &id, const QString &attributes) const;
    void routeZip(const QString &fileName, const TestZipWriter &zip);
    QString cacheDir() const;

    QTemporaryDir home;
    FakeHttpsServer server;
    // Looked up when a request arrives, so an answer can be added or replaced long after the route
    // was set up.
    QHash<QString, FakeHttpsServer::Response> apiAnswers;
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<OnlineNetworkService> network;
    std::unique_ptr<DownloadManager> manager;
    std::unique_ptr<AmbientCgProvider> provider;
};

void TestAmbientCgProvider::initTestCase()
{
    // Application data (the answer cache, the download index) goes into a
    // home of the test's own.
    OnlineTestEnvironment::isolateHome(home);
    // This guards real files: init deletes the application data folder with everything in it. If
    // the isolation did not work, the check fails here and Qt Test runs no test function.
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).startsWith(home.path()));

    previousHandler = qInstallMessageHandler(captureMessage);
    OnlineTestEnvironment::startTrustedServer(server);

    // The API answers by the requested id; "/get" sends the client on to the
    // file host, a different origin, as the real site does.
    server.route(QStringLiteral("/api/v3/assets"), [this](const FakeHttpsServer::Request &request) {
        // An id without a registered answer gets a 404. Tests that are not about the answer rely
        // on this and register nothing.
        return apiAnswers.value(apiIdOf(request), FakeHttpsServer::Response::withStatus(404));
    });
    server.route(QStringLiteral("/get"), [this](const FakeHttpsServer::Request &request) {
        // The file name in the query becomes the last part of the redirect target. For example
        // "/get?file=A_2K-JPG.zip" leads to "/files/A_2K-JPG.zip" on the other host name, where
        // routeZip has to have put the archive.
        const QString file = QUrlQuery(request.query).queryItemValue(QStringLiteral("file"), QUrl::FullyDecoded);
        return FakeHttpsServer::Response::redirect(server.otherHostUrl(QStringLiteral("/files/") + file));
    });
}

void TestAmbientCgProvider::cleanupTestCase()
{
    // captureMessage appends to function-local statics, so it must not stay installed while the
    // program tears its statics down.
    qInstallMessageHandler(previousHandler);
}

void TestAmbientCgProvider::init()
{
    // Removes the answer cache and the download index of the test before, so that each test or
    // data row starts without cached assets or known downloads.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    apiAnswers.clear();
    server.clearRequests();
    // Cleared before the new objects are made, so whatever their constructors log counts towards
    // the coming test.
    logLines().clear();
    events().clear();

    network = std::make_unique<OnlineNetworkService>();
    manager = std::make_unique<DownloadManager>();
    manager->setDownloadRoot(root->path());
    // The last argument replaces the site's address with the fake server's. The network and the
    // manager are passed by reference and must exist first.
    provider = std::make_unique<AmbientCgProvider>(*network, *manager, nullptr, server.url(QStringLiteral("/")));
    // These connections end with the provider, so making them anew in each init does not double
    // the events.
    connect(provider.get(), &AmbientCgProvider::detailsChanged, this, [] { events().append(QStringLiteral("details")); });
    connect(provider.get(), &AmbientCgProvider::variantsChanged, this, [] { events().append(QStringLiteral("variants")); });
}

void TestAmbientCgProvider::cleanup()
{
    // The provider goes first because it was given the two services. The folder goes last, after
    // the manager that writes below it.
    provider.reset();
    manager.reset();
    network.reset();
    root.reset();
}

QString TestAmbientCgProvider::apiIdOf(const FakeHttpsServer::Request &request) const
{
    // Decodes the percent escapes, so the result can be compared with the id a test passed in,
    // even when that id holds "&" or "#".
    return QUrlQuery(request.query).queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
}

void TestAmbientCgProvider::routeAnswer(const QString &id, const FakeHttpsServer::Response &response)
{
    apiAnswers.insert(id, response);
}

QString TestAmbientCgProvider::packageUrl(const QString &id, const QString &attributes) const
{
    // For "Bricks075A" and "2K-JPG" the file is "Bricks075A_2K-JPG.zip". The name given to
    // routeZip must match it exactly, or the redirect leads nowhere.
    return server.url(QStringLiteral("/get?file=%1_%2.zip").arg(id, attributes)).toString();
}

// Five packages, with 4K offered as JPG alone. The tests count on both facts: five is the expected
// variant count, and the missing 4K PNG forces a change of format.
QJsonArray TestAmbientCgProvider::standardDownloads(const QString &id) const
{
    QJsonArray downloads;
    for (const char *attributes : {"1K-JPG", "1K-PNG", "2K-JPG", "2K-PNG", "4K-JPG"})
        downloads.append(download(QString::fromLatin1(attributes), packageUrl(id, QString::fromLatin1(attributes))));
    return downloads;
}

void TestAmbientCgProvider::routeZip(const QString &fileName, const TestZipWriter &zip)
{
    QTemporaryDir scratch;
    // A failed check in here returns from this helper and not from the calling test. The failure
    // is recorded, but the test continues without the route.
    QVERIFY(scratch.isValid());
    const QString path = scratch.filePath(QStringLiteral("made.zip"));
    QVERIFY(zip.write(path));
    // The archive is read into memory for the route, so the scratch folder can vanish when the
    // helper returns.
    server.route(QStringLiteral("/files/") + fileName,
                 FakeHttpsServer::Response::text(readFile(path)).header("Content-Type", "application/zip"));
}

// Spelled out here instead of asked from the provider, so that tests look at a fixed place on
// disk. cacheFileName checks that the provider uses the same one.
QString TestAmbientCgProvider::cacheDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/online-cache/ambientcg");
}

void TestAmbientCgProvider::providerInfoAndIdleOperations()
{
    const OnlineProviderInfo info = provider->providerInfo();
    // Two calls have to give equal values, so a caller may ask again instead of keeping a copy.
    QCOMPARE(info, provider->providerInfo());
    QCOMPARE(info.id, QStringLiteral("ambientcg"));
    QCOMPARE(info.displayName, QStringLiteral("ambientCG"));
    QCOMPARE(info.attribution, QStringLiteral("Powered by ambientCG"));
    QCOMPARE(info.capabilities, (QStringList{"AssetDetails", "Variants", "Download", "LicenseMetadata"}));
    QCOMPARE(info.assetTypes, (QStringList{"Material/Texture", "HDRI"}));

    // Neither call may reach the network or announce anything: with this provider, assets come in
    // by id and there is no list to browse.
    provider->initialize();
    provider->browse();
    provider->cancelRequest(12345); // unknown: ignored
    QVERIFY(events().isEmpty());
    QCOMPARE(startedRequests(), 0);
    QVERIFY(provider->selectedAssetId().isEmpty());
    QVERIFY(!provider->isLoading());
}

// The accepted form is narrow: https, the bare or "www" host, and exactly two path parts, of which
// the first is "a". Letter case is ignored in the host and in that "a". The id must not start with
// a dash or underscore. Anything else, including a query or fragment, gives an empty id.
void TestAmbientCgProvider::catalogUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "https://ambientcg.com/a/Bricks075A" << "Bricks075A";
    // The id keeps its letter case, which matters because ids are compared exactly later on.
    QTest::newRow("capital host and A") << "https://AMBIENTCG.COM/A/Bricks075A" << "Bricks075A";
    QTest::newRow("www") << "https://www.ambientcg.com/a/Ground054" << "Ground054";
    QTest::newRow("trailing slash") << "https://ambientcg.com/a/Bricks075A/" << "Bricks075A";
    QTest::newRow("dash and underscore inside") << "https://ambientcg.com/a/Wood_Floor-01" << "Wood_Floor-01";
    QTest::newRow("query") << "https://ambientcg.com/a/Bricks075A?x=1" << "";
    QTest::newRow("fragment") << "https://ambientcg.com/a/Bricks075A#top" << "";
    QTest::newRow("three parts") << "https://ambientcg.com/a/Bricks075A/extra" << "";
    QTest::newRow("one part") << "https://ambientcg.com/a" << "";
    QTest::newRow("http") << "http://ambientcg.com/a/Bricks075A" << "";
    QTest::newRow("starts with dash") << "https://ambientcg.com/a/-Bricks" << "";
    QTest::newRow("starts with underscore") << "https://ambientcg.com/a/_Bricks" << "";
    QTest::newRow("dot in id") << "https://ambientcg.com/a/Bricks.075" << "";
    QTest::newRow("other first part") << "https://ambientcg.com/view/Bricks075A" << "";
    // The expected host is just a prefix of this one, so a test on how the address begins would
    // let it through.
    QTest::newRow("other host") << "https://ambientcg.com.example.test/a/Bricks075A" << "";
    QTest::newRow("sub host") << "https://cdn.ambientcg.com/a/Bricks075A" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("not a url") << "ambientcg.com/a/Bricks075A" << "";
}

void TestAmbientCgProvider::catalogUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(AmbientCgProvider::assetIdFromCatalogUrl(url), expected);
}

void TestAmbientCgProvider::requestShape_data()
{
    QTest::addColumn<QString>("assetId");
    QTest::addColumn<QString>("expectedQuery");

    QTest::newRow("plain id") << "Bricks075A"
                              << "id=Bricks075A&include=downloads,type,title,url,tags,releaseDate,thumbnails";
    // An id cannot add a query item of its own.
    QTest::newRow("id with delimiters") << "a&include=x y#z"
                                        << "id=a%26include%3Dx%20y%23z&include=downloads,type,title,url,tags,"
                                           "releaseDate,thumbnails";
}

void TestAmbientCgProvider::requestShape()
{
    QFETCH(QString, assetId);
    QFETCH(QString, expectedQuery);

    // Created before the call, so the request cannot slip past it.
    QSignalSpy seen(&server, &FakeHttpsServer::requestReceived);
    provider->assetDetails(assetId);
    // The loading flag is set by the time the call returns, which is why other tests can wait for
    // it to become false without first waiting for it to become true.
    QVERIFY(provider->isLoading());
    QVERIFY(seen.wait(10000));
    const FakeHttpsServer::Request request = seen.first().first().value<FakeHttpsServer::Request>();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QStringLiteral("/api/v3/assets"));
    // Compares the query as sent, escapes included, which also fixes the order of the items. The
    // next line decodes it again and has to arrive at the original id.
    QCOMPARE(request.query, expectedQuery);
    QCOMPARE(apiIdOf(request), assetId);
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    QTRY_VERIFY(!provider->isLoading()); // the fake answers 404
}

void TestAmbientCgProvider::freshAnswer()
{
    const QString id = QStringLiteral("Bricks075A");
    const QJsonDocument answer = answerOf(assetObject(id, standardDownloads(id)));
    // Served indented, while the cache file is expected to be compact. This shows that the
    // provider stores the parsed document and not the bytes it received.
    routeAnswer(id, FakeHttpsServer::Response::json(answer.toJson()));

    QSignalSpy errors(provider.get(), &AmbientCgProvider::providerError);
    const QString catalogUrl = QStringLiteral("https://ambientcg.com/a/Bricks075A");
    provider->loadCatalogAsset(id, QStringLiteral("pbr-material"), catalogUrl);
    QCOMPARE(provider->selectedAssetId(), id);
    QVERIFY(provider->isLoading());
    // Checked without waiting: the selection changes and is announced before the request leaves.
    // There is no "details" because no cached copy exists.
    QCOMPARE(events(), (QStringList{"variants", "request"}));
    QTRY_VERIFY_WITH_TIMEOUT(!provider->isLoading(), 10000);
    QCOMPARE(errors.count(), 0);
    // The answer adds "details" and "variants", the same pair that applyDocument alone gives in
    // choicesAndDefaults. The last "variants" comes with the end of loading; a failed request
    // shows it too.
    QCOMPARE(events(), (QStringList{"variants", "request", "details", "variants", "variants"}));

    const QVariantMap details = provider->details();
    // An exact count, so a new key has to be added here on purpose. "catalogUrl" is the twelfth
    // and appears when the asset was loaded from a catalog address; the reload below ends with
    // eleven.
    QCOMPARE(details.size(), 12);
    QCOMPARE(details.value("providerAssetId").toString(), id);
    QCOMPARE(details.value("provider").toString(), QStringLiteral("ambientCG"));
    QCOMPARE(details.value("name").toString(), QStringLiteral("Bricks 075 A"));
    // Only the key is checked: ambientCG gives no description, so the value is empty.
    QVERIFY(details.contains("description"));
    QCOMPARE(details.value("assetType").toString(), QStringLiteral("pbr-material"));
    QCOMPARE(details.value("thumbnailUrl").toString(), QStringLiteral("https://acg-media.test/256.png"));
    QCOMPARE(details.value("tags").toStringList(), (QStringList{"bricks", "wall"}));
    QCOMPARE(details.value("license").toString(), QStringLiteral("CC0"));
    QCOMPARE(details.value("originalUrl").toString(), QStringLiteral("https://ambientcg.com/view?id=Bricks075A"));
    QCOMPARE(details.value("sourceUrl"), details.value("originalUrl"));
    QCOMPARE(details.value("attributes").toMap().value("ambientType").toString(), QStringLiteral("Material"));
    QCOMPARE(details.value("catalogUrl").toString(), catalogUrl);

    QCOMPARE(provider->variantCount(), 5);
    // Nothing was chosen yet, so these are the defaults: 2k out of 1k, 2k and 4k, and jpg as the
    // initial preferred format.
    QCOMPARE(provider->selectedResolution(), QStringLiteral("2k"));
    QCOMPARE(provider->selectedFormat(), QStringLiteral("jpg"));
    QCOMPARE(provider->selectedPackageIdentity(), QStringLiteral("2k/jpg/zip"));

    // The whole answer is kept, compact.
    QCOMPARE(readFile(cacheDir() + QStringLiteral("/Bricks075A.json")), answer.toJson(QJsonDocument::Compact));

    // Reloading through the interface: the cached copy shows again, and a
    // fresh answer adds no catalog URL.
    provider->assetDetails(id);
    // Read before any waiting, so these details come from the cache file that the first load
    // wrote.
    QVERIFY(!provider->details().contains("catalogUrl"));
    QCOMPARE(provider->variantCount(), 5);
    QTRY_VERIFY_WITH_TIMEOUT(!provider->isLoading(), 10000);
    QVERIFY(!provider->details().contains("catalogUrl"));
    QCOMPARE(provider->details().size(), 11);

    // Works here because this id is the selected one. For another id the call does nothing, as
    // variantsOfAnotherIdSendsNothing shows.
    provider->variants(id);
    QVERIFY(provider->isLoading());
    QTRY_VERIFY_WITH_TIMEOUT(!provider->isLoading(), 10000);
    QVERIFY(!provider->details().contains("catalogUrl"));
    // One request each for the load, assetDetails and variants. A cached copy does not spare the
    // request; it just bridges the wait.
    QCOMPARE(server.requestCount(QStringLiteral("/api/v3/assets")), 3);

    provider->clearSelection();
    QVERIFY(provider->selectedAssetId().isEmpty());
    QVERIFY(provider->details().isEmpty());
    QCOMPARE(provider->variantCount(), 0);
    QVERIFY(provider->selectedResolution().isEmpty() && provider->selectedFormat().isEmpty());
    // Clearing announces the variants before the details, the reverse of what applying a document
    // does.
    QCOMPARE(events().mid(events().size() - 2), (QStringList{"variants", "details"}));
}

void TestAmbientCgProvider::cacheFirst()
{
    const QString id = QStringLiteral("Ground054");
    QJsonObject cached = assetObject(id, standardDownloads(id));
    // The title is the one difference between the two copies, and tells which of them is on show.
    cached.insert("title", "Cached title");
    // Written indented, so the compact bytes found at the end prove that the fresh answer replaced
    // the file.
    QVERIFY(writeFile(cacheDir() + QStringLiteral("/Ground054.json"), answerOf(cached).toJson()));

    const QJsonDocument fresh = answerOf(assetObject(id, standardDownloads(id)));
    routeAnswer(id, FakeHttpsServer::Response::json(fresh.toJson()));

    provider->loadCatalogAsset(id, QString(), QStringLiteral("https://ambientcg.com/a/Ground054"));
    // Shown before the request left, without a catalog URL yet.
    QCOMPARE(events(), (QStringList{"details", "variants", "variants", "request"}));
    // Still before any waiting: the provider reads the cache inside the call and not when the
    // event loop runs next.
    QCOMPARE(provider->details().value("name").toString(), QStringLiteral("Cached title"));
    QVERIFY(!provider->details().contains("catalogUrl"));
    QCOMPARE(provider->variantCount(), 5);
    QCOMPARE(provider->selectedPackageIdentity(), QStringLiteral("2k/jpg/zip"));
    QVERIFY(provider->isLoading());

    QTRY_VERIFY_WITH_TIMEOUT(!provider->isLoading(), 10000);
    // The fresh answer takes over from the cached copy, and the catalog address arrives with it.
    QCOMPARE(provider->details().value("name").toString(), QStringLiteral("Bricks 075 A"));
    QCOMPARE(provider->details().value("catalogUrl").toString(), QStringLiteral("https://ambientcg.com/a/Ground054"));
    QCOMPARE(readFile(cacheDir() + QStringLiteral("/Ground054.json")), fresh.toJson(QJsonDocument::Compact));
}

void TestAmbientCgProvider::cacheOfAnotherAsset()
{
    // Ids that clean to one file name share it: a cached answer about
    // another asset, or one that is no JSON, shows nothing.
    const QJsonDocument other = answerOf(assetObject(QStringLiteral("a_b"), standardDownloads(QStringLiteral("a_b"))));
    // "a/b" and "a_b" both clean to "a_b.json". The file name can therefore not vouch for its
    // content, and the id inside the answer has to be compared.
    QVERIFY(writeFile(cacheDir() + QStringLiteral("/a_b.json"), other.toJson()));
    provider->loadCatalogAsset(QStringLiteral("a/b"), QString(), QString());
    // The missing "details" event is the proof: a cached copy that was accepted would have put it
    // first, as in cacheFirst. The test does not wait for answers; it looks at what the call did
    // before it returned.
    QCOMPARE(events(), (QStringList{"variants", "request"}));
    QVERIFY(provider->details().isEmpty());
    QCOMPARE(provider->variantCount(), 0);

    // Cut off in the middle of a value, as a half-written file would be. The provider has to go on
    // to its request without an error.
    QVERIFY(writeFile(cacheDir() + QStringLiteral("/Broken.json"), "{\"assets\": [tru"));
    events().clear();
    provider->loadCatalogAsset(QStringLiteral("Broken"), QString(), QString());
    QCOMPARE(events(), (QStringList{"variants", "request"}));
    QVERIFY(provider->details().isEmpty());

    // A folder where the file should be is no answer either.
    QVERIFY(QDir().mkpath(cacheDir() + QStringLiteral("/Folder.json")));
    events().clear();
    provider->loadCatalogAsset(QStringLiteral("Folder"), QString(), QString());
    QCOMPARE(events(), (QStringList{"variants", "request"}));
}

void TestAmbientCgProvider::unwritableCache()
{
    // A plain file where the cache folder should be: nothing can be cached,
    // and the answer is applied all the same.
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // With a file of this name in the way, the "ambientcg" folder below it cannot be created,
    // whatever rights the test runs with.
    QVERIFY(writeFile(appData + QStringLiteral("/online-cache"), "not a folder"));

    const QString id = QStringLiteral("Bricks075A");
    routeAnswer(id, FakeHttpsServer::Response::json(answerOf(assetObject(id, standardDownloads(id))).toJson()));
    QSignalSpy errors(provider.get(), &AmbientCgProvider::providerError);
    provider->assetDetails(id);
    QTRY_VERIFY_WITH_TIMEOUT(!provider->isLoading(), 10000);
    // A cache that cannot be written is no failure for the user, so no error is signalled.
    QCOMPARE(errors.count(), 0);
    QCOMPARE(provider->variantCount(), 5);
    QCOMPARE(provider->details().value("name").toString(), QStringLiteral("Bricks 075 A"));
    // The provider must not remove or replace what is in its way.
    QVERIFY(QFileInfo(appData + QStringLiteral("/online-cache")).isFile());
}

// The last columns say whether trying again is offered and whether a cached copy is in place
// beforehand. Retrying is offered for 503, a time-out and records that are missing or incomplete.
// It is not offered for 404, unreadable JSON or an answer about another asset.
void TestAmbientCgProvider::failures_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("message"); // exact, or a prefix when it ends in ": "
    QTest::addColumn<bool>("retryable");
    QTest::addColumn<bool>("withCache");

    // Ends in ": ", which tells the test to compare the start alone: the network's own wording
    // follows and is not fixed here.
    const QString failed = QStringLiteral("ambientCG request failed: ");
    QTest::newRow("404") << "404" << failed << false << true;
    QTest::newRow("503") << "503" << failed << true << true;
    QTest::newRow("time-out") << "timeout" << failed << true << true;
    QTest::newRow("invalid json") << "invalid json" << failed << false << false;
    QTest::newRow("empty assets") << "empty assets" << "ambientCG response contained no asset record." << true << true;
    QTest::newRow("assets not an array") << "assets object" << "ambientCG response contained no asset record." << true << false;
    QTest::newRow("missing title") << "missing title" << "ambientCG asset metadata is incomplete." << true << true;
    QTest::newRow("no zip package") << "no zip" << "ambientCG returned no official ZIP packages." << true << true;
    QTest::newRow("downloads not an array") << "downloads object" << "ambientCG returned no official ZIP packages." << true << false;
    QTest::newRow("another id") << "another id" << "ambientCG returned a different asset than requested." << false << true;
    // The answer names "bricks075a". Even a difference in letter case makes it another asset.
    QTest::newRow("another id, letter case") << "another case" << "ambientCG returned a different asset than requested." << false << false;
}

void TestAmbientCgProvider::failures()
{
    QFETCH(QString, scenario);
    QFETCH(QString, message);
    QFETCH(bool, retryable);
    QFETCH(bool, withCache);

    const QString id = QStringLiteral("Bricks075A");
    const QString cacheFile = cacheDir() + QStringLiteral("/Bricks075A.json");
    // Stays empty without a cache, and the comparison at the end then expects nothing to be read
    // from the file.
    QByteArray cachedBytes;
    if (withCache) {
        cachedBytes = answerOf(assetObject(id, standardDownloads(id))).toJson(QJsonDocument::Compact);
        QVERIFY(writeFile(cacheFile, cachedBytes));
    }

    QJsonObject asset = assetObject(id, standardDownloads(id));
    using Response = FakeHttpsServer::Response;
    if (scenario == QLatin1String("404")) {
        routeAnswer(id, Response::withStatus(404));
    } else if (scenario == QLatin1String("503")) {
        routeAnswer(id, Response::withStatus(503));
    } else if (scenario == QLatin1String("timeout")) {
        // Shortens the wait to 300 ms. The setting ends with this row because init builds a new
        // network service.
        network->setRequestTimeout(300);
        routeAnswer(id, Response::hangForever());
    } else if (scenario == QLatin1String("invalid json")) {
        routeAnswer(id, Response::json("{\"assets\": ["));
    } else if (scenario == QLatin1String("empty assets")) {
        routeAnswer(id, Response::json(answerOf(QJsonArray()).toJson()));
    } else if (scenario == QLatin1String("assets object")) {
        // The record itself is good, but it stands where an array of records should be.
        routeAnswer(id, Response::json(QJsonDocument(QJsonObject{{"assets", asset}}).toJson()));
    } else if (scenario == QLatin1String("missing title")) {
        asset.remove("title");
        routeAnswer(id, Response::json(answerOf(asset).toJson()));
    } else if (scenario == QLatin1String("no zip")) {
        // Three packages, each refused for a different reason: the first is no ZIP, the second is
        // not served over https, and the third has no resolution in its attributes.
        asset.insert("downloads", QJsonArray{download("2K-EXR", packageUrl(id, "2K-EXR"), 10, "exr"),
                                             download("2K-JPG", "http://ambientcg.com/get?file=x.zip"),
                                             download("Preview", packageUrl(id, "Preview"))});
        routeAnswer(id, Response::json(answerOf(asset).toJson()));
    } else if (scenario == QLatin1String("downloads object")) {
        // A usable package inside an object instead of an array. It must not be picked up from
        // there.
        asset.insert("downloads", QJsonObject{{"0", download("2K-JPG", packageUrl(id, "2K-JPG"))}});
        routeAnswer(id, Response::json(answerOf(asset).toJson()));
    } else if (scenario == QLatin1String("another id") || scenario == QLatin1String("another case")) {
        const QString other = scenario == QLatin1String("another id") ? QStringLiteral("Other001") : id.toLower();
        routeAnswer(id, Response::json(answerOf(assetObject(other, standardDownloads(other))).toJson()));
    }

    QSignalSpy errors(provider.get(), &AmbientCgProvider::providerError);
    provider->loadCatalogAsset(id, QString(), QStringLiteral("https://ambientcg.com/a/Bricks075A"));
    // Taken before the answer can arrive, so this is the cached view, or an empty one. The failure
    // must leave exactly this in place.
    const QVariantMap shown = provider->details();
    const int shownCount = provider->variantCount();
    // Drops the events of the call itself, so that the check below sees just what the failure
    // causes.
    events().clear();

    QVERIFY(errors.wait(10000));
    QCOMPARE(errors.count(), 1);
    const QString text = errors.first().at(0).toString();
    if (message.endsWith(QLatin1String(": "))) {
        // Also asks for text after the prefix, so that an error without any detail does not pass.
        QVERIFY2(text.startsWith(message) && text.size() > message.size(), qPrintable(text));
    } else {
        QCOMPARE(text, message);
    }
    QCOMPARE(errors.first().at(1).toBool(), retryable);
    QVERIFY(!provider->isLoading());
    // One "variants" for the end of loading and no "details", since what is shown does not change.
    QCOMPARE(events(), QStringList{"variants"});

    // The cached copy (or nothing) stays; no cache file changes or appears.
    QCOMPARE(provider->details(), shown);
    QCOMPARE(provider->variantCount(), shownCount);
    QCOMPARE(shownCount, withCache ? 5 : 0);
    // The catalog address is taken over with a good answer. A failed one leaves the cached details
    // without it.
    QVERIFY(!provider->details().contains("catalogUrl"));
    QCOMPARE(readFile(cacheFile), cachedBytes);
    // Counts the files as well, because an answer stored under another asset's name would not show
    // in the comparison above.
    QCOMPARE(QDir(cacheDir()).entryList(QDir::Files).size(), withCache ? 1 : 0);
}

// Each row lets the first request end after the selection has moved on. The late result must not
// show, raise an error or reach the cache.
void TestAmbientCgProvider::staleAnswers_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::newRow("A answers while B is selected") << "answer";
    QTest::newRow("A fails while B is selected") << "failure";
    QTest::newRow("A answers after the selection was cleared") << "cleared";
}

void TestAmbientCgProvider::staleAnswers()
{
    QFETCH(QString, scenario);
    const QString a = QStringLiteral("AssetA");
    const QString b = QStringLiteral("AssetB");
    if (scenario == QLatin1String("failure"))
        routeAnswer(a, FakeHttpsServer::Response::withStatus(404));
    else
        routeAnswer(a, FakeHttpsServer::Response::json(answerOf(assetObject(a, standardDownloads(a))).toJson()));
    // B gets no answer during the test, so the one request that ends below has to be A's.
    routeAnswer(b, FakeHttpsServer::Response::hangForever());

    QSignalSpy errors(provider.get(), &AmbientCgProvider::providerError);
    provider->loadCatalogAsset(a, QString(), QStringLiteral("https://ambientcg.com/a/AssetA"));
    if (scenario == QLatin1String("cleared"))
        provider->clearSelection();
    else
        provider->loadCatalogAsset(b, QString(), QString());
    // Removes the events of the two calls, after which any new event would come from A's late
    // result.
    events().clear();

    // With no signal expected, the log line is the sign that A's request is over. Checking earlier
    // would prove nothing.
    QTRY_COMPARE_WITH_TIMEOUT(endedRequests(), 1, 10000);
    QVERIFY(events().isEmpty());
    QCOMPARE(errors.count(), 0);
    QVERIFY(provider->details().isEmpty());
    QCOMPARE(provider->variantCount(), 0);
    // B is still on its way, so the end of A must not switch the loading flag off. After clearing
    // there is nothing left to wait for.
    QCOMPARE(provider->isLoading(), scenario != QLatin1String("cleared"));
    QCOMPARE(provider->selectedAssetId(), scenario == QLatin1String("cleared") ? QString() : b);
    QVERIFY(!QFile::exists(cacheDir() + QStringLiteral("/AssetA.json")));
}

// variants reloads the selected asset and is not a way to select one. A different id, or an empty
// one while nothing is selected, is ignored without a signal.
void TestAmbientCgProvider::variantsOfAnotherIdSendsNothing()
{
    provider->variants(QStringLiteral("Bricks075A"));
    provider->variants(QString()); // nothing selected is no asset either
    QCOMPARE(startedRequests(), 0);
    QVERIFY(events().isEmpty());

    // The hanging answer keeps AssetB selected and loading, so the start count of 1 stays
    // comparable.
    routeAnswer(QStringLiteral("AssetB"), FakeHttpsServer::Response::hangForever());
    provider->loadCatalogAsset(QStringLiteral("AssetB"), QString(), QString());
    QCOMPARE(startedRequests(), 1);
    events().clear();
    provider->variants(QStringLiteral("assetb")); // ids compare exactly
    provider->variants(QStringLiteral("Bricks075A"));
    QCOMPARE(startedRequests(), 1);
    QVERIFY(events().isEmpty());
    QCOMPARE(provider->selectedAssetId(), QStringLiteral("AssetB"));
}

void TestAmbientCgProvider::destroyedMidRequest_data()
{
    QTest::addColumn<bool>("fails");
    QTest::newRow("answer arrives") << false;
    QTest::newRow("failure arrives") << true;
}

void TestAmbientCgProvider::destroyedMidRequest()
{
    QFETCH(bool, fails);
    const QString id = QStringLiteral("Bricks075A");
    routeAnswer(id, fails ? FakeHttpsServer::Response::withStatus(503)
                          : FakeHttpsServer::Response::json(answerOf(assetObject(id, standardDownloads(id))).toJson()));
    provider->loadCatalogAsset(id, QString(), QString());
    // Destroyed while its request is under way. The network service lives on and finishes that
    // request, so its callback must not touch the provider any more.
    provider.reset();
    // Waiting for the end matters: it is the moment when a callback bound to the gone provider
    // would run.
    QTRY_COMPARE_WITH_TIMEOUT(endedRequests(), 1, 10000);
    // Nothing ran on the gone provider: not even the cache was written.
    QVERIFY(!QFile::exists(cacheDir() + QStringLiteral("/Bricks075A.json")));
}

// Known names are matched without regard to letter case, but before any trimming. Names that do
// not match are trimmed and put in lower case. So " material" comes out as "material" and not as
// "pbr-material", and callers that want the mapping have to trim first.
void TestAmbientCgProvider::mapAssetType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("expected");
    QTest::newRow("material") << "Material" << "pbr-material";
    QTest::newRow("MATERIAL") << "MATERIAL" << "pbr-material";
    QTest::newRow("hdri") << "HDRI" << "hdri";
    QTest::newRow("model") << "Model" << "3d-model";
    QTest::newRow("3d-model") << "3D-Model" << "3d-model";
    QTest::newRow("padded material is not matched") << " material" << "material";
    QTest::newRow("other") << "  Atlas " << "atlas";
    QTest::newRow("blank") << "   " << "";
}

void TestAmbientCgProvider::mapAssetType()
{
    QFETCH(QString, type);
    QFETCH(QString, expected);
    QCOMPARE(AmbientCgProvider::mapAssetType(type), expected);
}

void TestAmbientCgProvider::parseAsset_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("thumbnail");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("assetType");

    // The id is padded on purpose, and the test expects it trimmed. The downloads are empty
    // because parseAsset does not ask for any.
    const QJsonObject base = assetObject(QStringLiteral(" Bricks075A "), QJsonArray());
    QTest::newRow("good") << base << "" << "https://acg-media.test/256.png" << QStringList{"bricks", "wall"}
                          << "pbr-material";

    QJsonObject object = base;
    // Entries that are not text become empty strings and keep their place, and the spaces around "
    // moss " stay. The parser does not tidy the tags.
    object.insert("tags", QJsonArray{"rock", 7, " moss ", QJsonValue::Null});
    QTest::newRow("number among tags") << object << "" << "https://acg-media.test/256.png"
                                       << QStringList{"rock", "", " moss ", ""} << "pbr-material";

    object = base;
    object.insert("tags", "rock, moss");
    QTest::newRow("tags not an array") << object << "" << "https://acg-media.test/256.png" << QStringList{}
                                       << "pbr-material";

    object = base;
    // The light picture is accepted when it is the only one of the known keys.
    object.insert("thumbnails", QJsonObject{{"256-JPG-FFFFFF", "https://acg-media.test/light.jpg"}});
    QTest::newRow("only the light thumbnail") << object << "" << "https://acg-media.test/light.jpg"
                                              << QStringList{"bricks", "wall"} << "pbr-material";

    object = base;
    // A value that is not text counts as missing, so the next key is tried.
    object.insert("thumbnails", QJsonObject{{"256-PNG", 12}, {"256-JPG-242424", "https://acg-media.test/dark.jpg"}});
    QTest::newRow("first thumbnail not text") << object << "" << "https://acg-media.test/dark.jpg"
                                              << QStringList{"bricks", "wall"} << "pbr-material";

    object = base;
    // A picture under an unknown key is not used. The asset is still good, with an empty
    // thumbnail.
    object.insert("thumbnails", QJsonObject{{"512-PNG", "https://acg-media.test/512.png"}});
    QTest::newRow("no thumbnail key") << object << "" << "" << QStringList{"bricks", "wall"} << "pbr-material";

    object = base;
    // parseAsset trims before it maps the type, unlike parseDownloads, whose metadata keeps the
    // effect of the padding.
    object.insert("type", " hdri ");
    QTest::newRow("type trimmed first") << object << "" << "https://acg-media.test/256.png"
                                        << QStringList{"bricks", "wall"} << "hdri";

    const QString incomplete = QStringLiteral("ambientCG asset metadata is incomplete.");
    // Each of these four keys is required, and leaving out any one gives the same message.
    for (const char *key : {"id", "title", "type", "url"}) {
        object = base;
        object.remove(QLatin1String(key));
        QTest::addRow("no %s", key) << object << incomplete << "" << QStringList{} << "";
    }
    object = base;
    object.insert("title", "   ");
    QTest::newRow("blank title") << object << incomplete << "" << QStringList{} << "";
    object = base;
    // A number is not turned into text: the title counts as missing.
    object.insert("title", 42);
    QTest::newRow("title not text") << object << incomplete << "" << QStringList{} << "";
    object = base;
    object.insert("url", "http://ambientcg.com/view?id=Bricks075A");
    QTest::newRow("http page") << object << incomplete << "" << QStringList{} << "";
}

void TestAmbientCgProvider::parseAsset()
{
    QFETCH(QJsonObject, object);
    QFETCH(QString, error);
    QFETCH(QString, thumbnail);
    QFETCH(QStringList, tags);
    QFETCH(QString, assetType);

    // A marker value shows whether the error text was written. Success must leave it alone, so a
    // caller has to start with an empty string if it tests for emptiness afterwards.
    QString text = QStringLiteral("untouched");
    const OnlineAsset asset = AmbientCgProvider::parseAsset(object, &text);
    if (!error.isEmpty()) {
        QCOMPARE(text, error);
        // A failed parse gives back an empty asset and not a half-filled one.
        QVERIFY(asset.providerAssetId.isEmpty() && asset.name.isEmpty() && asset.imageUrls.isEmpty());
        return;
    }
    QCOMPARE(text, QStringLiteral("untouched"));
    QCOMPARE(asset.providerId, QStringLiteral("ambientcg"));
    QCOMPARE(asset.providerAssetId, QStringLiteral("Bricks075A"));
    QCOMPARE(asset.name, QStringLiteral("Bricks 075 A"));
    QCOMPARE(asset.assetType, assetType);
    QCOMPARE(asset.thumbnailUrl, thumbnail);
    // The list holds one entry even without a thumbnail, and that entry is then an empty string.
    // Code that walks imageUrls has to expect it.
    QCOMPARE(asset.imageUrls, QStringList{thumbnail});
    QCOMPARE(asset.tags, tags);
    QCOMPARE(asset.license, QStringLiteral("CC0"));
    QCOMPARE(asset.sourceUrl, object.value("url").toString().trimmed());
    QVERIFY(asset.description.isEmpty() && asset.author.isEmpty() && asset.categories.isEmpty());
    QCOMPARE(asset.attributes.value("releaseDate").toString(), QStringLiteral("2021-05-03T10:00:00Z"));
    // The type as the site wrote it, just trimmed, is kept next to the mapped assetType.
    QCOMPARE(asset.attributes.value("ambientType").toString(), object.value("type").toString().trimmed());
}

void TestAmbientCgProvider::parseDownloads_data()
{
    QTest::addColumn<QJsonDocument>("document");
    QTest::addColumn<QStringList>("identities");
    QTest::addColumn<QString>("defaultResolution");
    QTest::addColumn<QString>("error");

    const QString https = QStringLiteral("https://ambientcg.com/get?file=");
    // Builds the whole answer around the packages. It is always for "X1", since these rows differ
    // in the downloads alone.
    auto rows = [&](const QList<QJsonObject> &downloads) {
        QJsonArray array;
        for (const QJsonObject &d : downloads)
            array.append(d);
        return answerOf(assetObject(QStringLiteral("X1"), array));
    };
    const QString noZip = QStringLiteral("ambientCG returned no official ZIP packages.");

    QTest::newRow("five packages")
        << rows({download("1K-JPG", https + "a"), download("1K-PNG", https + "b"), download("2K-JPG", https + "c"),
                 download("2K-PNG", https + "d"), download("4K-JPG", https + "e")})
        << QStringList{"1k/jpg/zip", "1k/png/zip", "2k/jpg/zip", "2k/png/zip", "4k/jpg/zip"} << "2k" << "";
    QTest::newRow("lower case attributes") << rows({download("2k-jpg", https + "a")})
                                           << QStringList{"2k/jpg/zip"} << "2k" << "";
    // "HQ" names no resolution, so that package is dropped and the others are kept. The next row
    // shows that the error appears when nothing is left.
    QTest::newRow("bare quality word") << rows({download("HQ", https + "a"), download("1K-JPG", https + "b")})
                                       << QStringList{"1k/jpg/zip"} << "1k" << "";
    QTest::newRow("only a quality word") << rows({download("Preview", https + "a")}) << QStringList{} << ""
                                         << noZip;
    QTest::newRow("not zip") << rows({download("2K-JPG", https + "a", 1, "7z"), download("4K-JPG", https + "b")})
                             << QStringList{"4k/jpg/zip"} << "4k" << "";
    // The extension is trimmed and compared without regard to letter case, and the identity ends
    // in plain "zip".
    QTest::newRow("padded ZIP extension") << rows({download("2K-JPG", https + "a", 1, " ZIP ")})
                                          << QStringList{"2k/jpg/zip"} << "2k" << "";
    QTest::newRow("http") << rows({download("2K-JPG", "http://ambientcg.com/get?file=a"), download("1K-JPG", https + "b")})
                          << QStringList{"1k/jpg/zip"} << "1k" << "";
    QTest::newRow("not a url") << rows({download("2K-JPG", "get?file=a")}) << QStringList{} << "" << noZip;
    // The identity is in lower case, so all three are the same package. The first one stays, and
    // the test checks its URL to be sure.
    QTest::newRow("duplicates") << rows({download("2K-JPG", https + "a"), download("2K-JPG", https + "b"),
                                         download("2K-jpg", https + "c")})
                                << QStringList{"2k/jpg/zip"} << "2k" << "";
    // Attributes without a format part are accepted. The extension then stands in for the format,
    // which gives "8k/zip/zip".
    QTest::newRow("8K alone") << rows({download("8K", https + "a")}) << QStringList{"8k/zip/zip"} << "8k" << "";
    // The packages keep the order of the answer, while the default is chosen by value: 4k although
    // 8k comes first. In all the rows here it is the offered resolution nearest to 2k.
    QTest::newRow("4k and 8k") << rows({download("8K-JPG", https + "a"), download("4K-JPG", https + "b")})
                               << QStringList{"8k/jpg/zip", "4k/jpg/zip"} << "4k" << "";
    // Fractions count: 1.5k is 1500 and 1k is 1000, so 1.5k becomes the default.
    QTest::newRow("1k and 1.5k") << rows({download("1K-JPG", https + "a"), download("1.5K-JPG", https + "b")})
                                 << QStringList{"1k/jpg/zip", "1.5k/jpg/zip"} << "1.5k" << "";
    QTest::newRow("blank attributes") << rows({download("   ", https + "a"), download("", https + "b")})
                                      << QStringList{} << "" << noZip;
    // The first character is a digit in Unicode but not in ASCII. A check that takes any Unicode
    // digit would accept it.
    QTest::newRow("foreign digits") << rows({download(QStringLiteral("\u0662K-JPG"), https + "a")})
                                    << QStringList{} << "" << noZip;

    QJsonObject asset = assetObject(QStringLiteral("X1"), QJsonArray());
    asset.insert("downloads", QJsonObject{{"attributes", "2K-JPG"}, {"extension", "zip"}, {"url", https + "a"}});
    QTest::newRow("downloads not an array") << answerOf(asset) << QStringList{} << "" << noZip;
    // Entries that are not objects are skipped one by one, and with none left this ends in the
    // same error as an empty list.
    asset.insert("downloads", QJsonArray{"2K-JPG", 5, QJsonValue::Null});
    QTest::newRow("downloads not objects") << answerOf(asset) << QStringList{} << "" << noZip;

    const QString noRecord = QStringLiteral("ambientCG response contained no asset record.");
    QTest::newRow("assets missing") << QJsonDocument(QJsonObject{{"totalResults", 0}}) << QStringList{} << ""
                                    << noRecord;
    QTest::newRow("assets not an array") << QJsonDocument(QJsonObject{{"assets", "X1"}}) << QStringList{} << ""
                                         << noRecord;
    QTest::newRow("document an array") << QJsonDocument(QJsonArray{assetObject("X1", QJsonArray())})
                                       << QStringList{} << "" << noRecord;

    // An id or type that is missing, blank or not text stops parseDownloads before it looks at the
    // packages. The message differs from parseAsset's "incomplete" for the same gaps.
    const QString malformed = QStringLiteral("ambientCG asset record is malformed.");
    asset = assetObject(QStringLiteral("  "), QJsonArray{download("2K-JPG", https + "a")});
    QTest::newRow("blank id") << answerOf(asset) << QStringList{} << "" << malformed;
    asset = assetObject(QStringLiteral("X1"), QJsonArray{download("2K-JPG", https + "a")});
    asset.remove("type");
    QTest::newRow("no type") << answerOf(asset) << QStringList{} << "" << malformed;
    asset.insert("type", QJsonArray{"Material"});
    QTest::newRow("type not text") << answerOf(asset) << QStringList{} << "" << malformed;
}

void TestAmbientCgProvider::parseDownloads()
{
    QFETCH(QJsonDocument, document);
    QFETCH(QStringList, identities);
    QFETCH(QString, defaultResolution);
    QFETCH(QString, error);

    QString text;
    const QList<OnlineAssetVariant> packages = AmbientCgProvider::parseDownloads(document, &text);
    QCOMPARE(identitiesOf(packages), identities);
    QCOMPARE(text, error);
    // Also run for the failing rows, where the list is empty and the default has to be an empty
    // string.
    QCOMPARE(AmbientCgProvider::defaultResolution(packages), defaultResolution);
    // The identity is the same for all three duplicates, so the URL alone shows which one was
    // kept.
    if (QTest::currentDataTag() == QLatin1String("duplicates"))
        QCOMPARE(packages.first().url, QStringLiteral("https://ambientcg.com/get?file=a"));
}

void TestAmbientCgProvider::packageFields()
{
    // Each entry tries one way to find the size and the file name. The name comes from the "file"
    // query item, then from the last part of the URL's path, then from asset id and attributes.
    // The padding in the first entry, and in the id, has to go.
    QJsonObject asset = assetObject(QStringLiteral(" X1 "), QJsonArray{
        download(" 2K-JPG ", "  https://files.test/get?file=X1_2K-JPG.zip  ", "2048"),
        download("1K-JPG", "https://files.test/zips/X1_1K-JPG.zip", -5),
        download("4K-JPG", "https://files.test/zips/", 1.5e3),
        download("8K-JPG", "https://files.test/get?file=../../evil.zip", "many"),
        download("1K-PNG", "https://files.test/get?file=", QJsonValue::Null),
    });
    asset.insert("type", "Material ");
    asset.insert("url", " https://ambientcg.com/view?id=X1 ");
    const QList<OnlineAssetVariant> packages = AmbientCgProvider::parseDownloads(answerOf(asset));
    QCOMPARE(packages.size(), 5);

    const OnlineAssetVariant &first = packages.at(0);
    QCOMPARE(first.assetId, QStringLiteral("X1"));
    QCOMPARE(first.identity, QStringLiteral("2k/jpg/zip"));
    QCOMPARE(first.resolution, QStringLiteral("2k"));
    QCOMPARE(first.format, QStringLiteral("jpg"));
    QCOMPARE(first.role, QStringLiteral("package"));
    QCOMPARE(first.url, QStringLiteral("https://files.test/get?file=X1_2K-JPG.zip"));
    QCOMPARE(first.path, QStringLiteral("X1_2K-JPG.zip"));
    QCOMPARE(first.size, 2048);
    QVERIFY(first.checksum.isEmpty());
    QVERIFY(first.dependencies.isEmpty());
    // The whole map is compared, so a new metadata key shows up here. "packageAttributes" is
    // trimmed but keeps its capitals, while the identity does not.
    const QVariantMap expectedMetadata{
        {"providerId", "ambientcg"},
        {"providerName", "ambientCG"},
        {"assetType", "material"}, // the type is matched untrimmed here
        {"sourceUrl", " https://ambientcg.com/view?id=X1 "},
        {"license", "CC0"},
        {"archive", true},
        {"archiveExtension", "zip"},
        {"packageAttributes", "2K-JPG"},
    };
    QCOMPARE(first.metadata, expectedMetadata);

    QCOMPARE(packages.at(1).path, QStringLiteral("X1_1K-JPG.zip")); // from the path
    QCOMPARE(packages.at(1).size, 0);                                 // negative
    // The URL ends in a slash and so has no last part. The name is put together as id, underscore,
    // attributes and ".zip".
    QCOMPARE(packages.at(2).path, QStringLiteral("X1_4K-JPG.zip"));  // fallback
    QCOMPARE(packages.at(2).size, 1500);
    QCOMPARE(packages.at(3).path, QStringLiteral("____evil.zip"));    // "../../evil.zip" made safe
    // Text that is no number counts as 0, in contrast to "2048" in the first entry, which is read
    // as a number.
    QCOMPARE(packages.at(3).size, 0);
    QCOMPARE(packages.at(4).path, QStringLiteral("get"));            // empty "file": the path's last part
    QCOMPARE(packages.at(4).size, 0);
}

// The number is multiplied by 1000 and rounded, so "0.0005k" is 0.5 and becomes 1. Letter case and
// outer spaces do not matter. A label without a number, without the k or with text after it gives
// -1, and a value too large for an int stops at the largest int.
void TestAmbientCgProvider::resolutionValue_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("value");
    QTest::newRow("2k") << "2k" << 2000;
    QTest::newRow("1.5K") << "1.5K" << 1500;
    QTest::newRow("padded") << " 4k " << 4000;
    QTest::newRow("half rounds away from zero") << "0.0005k" << 1;
    QTest::newRow("no number") << "k" << -1;
    QTest::newRow("no k") << "2" << -1;
    QTest::newRow("trailing text") << "2k-jpg" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("huge") << "99999999999999999999k" << std::numeric_limits<int>::max();
}

void TestAmbientCgProvider::resolutionValue()
{
    QFETCH(QString, label);
    QFETCH(int, value);
    QCOMPARE(AmbientCgProvider::resolutionValue(label), value);
}

// The preference is trimmed and matched without regard to letter case. If it is not offered, the
// first format is taken, so "jpg" with exr and png gives "exr". The result is the entry as the
// list spells it, and an empty list gives an empty string.
void TestAmbientCgProvider::preferredFormat_data()
{
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QString>("expected");
    QTest::newRow("png preferred") << QStringList{"jpg", "png"} << "png" << "png";
    QTest::newRow("jpg preferred") << QStringList{"png", "jpg"} << " JPG " << "jpg";
    QTest::newRow("only one of them") << QStringList{"exr", "png"} << "jpg" << "exr";
    QTest::newRow("other preference") << QStringList{"jpg", "png"} << "tif" << "jpg";
    QTest::newRow("letter case of the entry kept") << QStringList{"JPG", "PNG"} << "png" << "PNG";
    QTest::newRow("empty") << QStringList{} << "png" << "";
}

void TestAmbientCgProvider::preferredFormat()
{
    QFETCH(QStringList, formats);
    QFETCH(QString, preferred);
    QFETCH(QString, expected);
    QCOMPARE(AmbientCgProvider::preferredFormat(formats, preferred), expected);
}

void TestAmbientCgProvider::cacheFileName()
{
    // "../" becomes two underscores, so the id cannot name a file in another folder. An empty id
    // still needs a file name and gets "asset".
    QCOMPARE(QFileInfo(provider->cacheFilePath(QStringLiteral("../a"))).fileName(), QStringLiteral("__a.json"));
    QCOMPARE(QFileInfo(provider->cacheFilePath(QStringLiteral(""))).fileName(), QStringLiteral("asset.json"));
    QCOMPARE(provider->cacheDirectory(), cacheDir());
    // The slash at the end matters: without it, a neighbouring folder whose name begins in the
    // same way would pass.
    QVERIFY(provider->cacheFilePath(QStringLiteral("../../x")).startsWith(cacheDir() + QLatin1Char('/')));
}

void TestAmbientCgProvider::choicesAndDefaults()
{
    const QString id = QStringLiteral("Bricks075A");
    // Applied directly, without a request or an earlier selection. The second argument is the id
    // the document has to be about.
    provider->applyDocument(answerOf(assetObject(id, standardDownloads(id))), id);
    QCOMPARE(events(), (QStringList{"details", "variants"}));
    QCOMPARE(provider->selectedResolution(), QStringLiteral("2k"));
    QCOMPARE(provider->selectedFormat(), QStringLiteral("jpg"));

    // Each resolution is listed once, although 1K and 2K come in two formats.
    QCOMPARE(choiceValues(provider->selectedResolutions()), (QStringList{"1k", "2k", "4k"}));
    QCOMPARE(choiceLabels(provider->selectedResolutions()), (QStringList{"1K All", "2K All", "4K All"}));
    QCOMPARE(choiceValues(provider->selectedFormats()), (QStringList{"jpg", "png"}));
    QCOMPARE(choiceLabels(provider->selectedFormats()), (QStringList{"JPG", "PNG"}));

    provider->setPreferredImageFormat(QStringLiteral("png"));
    // The preferred format moves to the front of the list. As no format has been chosen yet, it
    // also becomes the selected one.
    QCOMPARE(choiceValues(provider->selectedFormats()), (QStringList{"png", "jpg"}));
    QCOMPARE(provider->selectedFormat(), QStringLiteral("png"));

    const QVariantList rows = provider->selectedVariants();
    QCOMPARE(rows.size(), 5);
    // The rows follow the order of the packages, so the fifth is the 4K JPG, the last entry of
    // standardDownloads.
    const QVariantMap row = rows.at(4).toMap();
    QCOMPARE(row.value("identity").toString(), QStringLiteral("4k/jpg/zip"));
    QCOMPARE(row.value("resolution").toString(), QStringLiteral("4k"));
    QCOMPARE(row.value("format").toString(), QStringLiteral("jpg"));
    QCOMPARE(row.value("role").toString(), QStringLiteral("package"));
    QCOMPARE(row.value("size").toLongLong(), 4096);
    QCOMPARE(row.value("label").toString(), QStringLiteral("4K All"));
    QCOMPARE(row.value("downloaded").toBool(), false);

    // Another asset's document changes nothing.
    events().clear();
    // The document is about "Other" while the expected id is the one on show. It is refused
    // without a signal.
    provider->applyDocument(answerOf(assetObject("Other", standardDownloads("Other"))), id);
    QVERIFY(events().isEmpty());
    QCOMPARE(provider->details().value("providerAssetId").toString(), id);

    // A preference survives a new selection; a chosen format does not.
    provider->setSelectedFormat(QStringLiteral("JPG"));
    // The text was "JPG", while the selection below reads "jpg": the choice is matched without
    // regard to letter case.
    QVERIFY(provider->isFormatChosen());
    QCOMPARE(provider->selectedFormat(), QStringLiteral("jpg"));
    // Without an answer, the checks below see the state that the new selection itself leaves
    // behind.
    routeAnswer(id, FakeHttpsServer::Response::hangForever());
    provider->loadCatalogAsset(id, QString(), QString());
    QVERIFY(!provider->isFormatChosen());
    QCOMPARE(provider->preferredImageFormat(), QStringLiteral("png"));
}

void TestAmbientCgProvider::formatFollowsResolution()
{
    const QString id = QStringLiteral("Bricks075A");
    provider->applyDocument(answerOf(assetObject(id, standardDownloads(id))), id);
    QSignalSpy changed(provider.get(), &AmbientCgProvider::variantsChanged);

    provider->setSelectedFormat(QStringLiteral("PNG"));
    QCOMPARE(provider->selectedFormat(), QStringLiteral("png"));
    QVERIFY(provider->isFormatChosen());
    QCOMPARE(changed.count(), 1);

    // 4K exists as JPG alone, so the format has to follow. Both changes are announced by one
    // signal, and the format still counts as chosen.
    provider->setSelectedResolution(QStringLiteral("4K")); // JPG only
    QCOMPARE(provider->selectedResolution(), QStringLiteral("4k"));
    QCOMPARE(provider->selectedFormat(), QStringLiteral("jpg"));
    QVERIFY(provider->isFormatChosen());
    QCOMPARE(changed.count(), 2);

    // Going back does not bring PNG back: the provider keeps the format now in force and does not
    // remember the earlier choice.
    provider->setSelectedResolution(QStringLiteral("2k"));
    QCOMPARE(provider->selectedFormat(), QStringLiteral("jpg"));
    QCOMPARE(provider->selectedPackageIdentity(), QStringLiteral("2k/jpg/zip"));
    QCOMPARE(changed.count(), 3);

    // Choices that are not offered change nothing and say nothing.
    provider->setSelectedResolution(QStringLiteral("16k"));
    // Neither "exr" nor an empty text is offered. An empty format is no way to take the choice
    // back.
    provider->setSelectedFormat(QStringLiteral("exr"));
    provider->setSelectedFormat(QString());
    QCOMPARE(changed.count(), 3);
    QCOMPARE(provider->selectedPackageIdentity(), QStringLiteral("2k/jpg/zip"));
}

void TestAmbientCgProvider::preferredImageFormatSetter()
{
    QSignalSpy changed(provider.get(), &AmbientCgProvider::variantsChanged);
    // Just "jpg" and "png" are accepted once trimmed and in lower case. "jpeg" is no other name
    // for "jpg", and a space inside the word is not removed.
    for (const QString &ignored : {QStringLiteral("jpeg"), QStringLiteral(""), QStringLiteral("tif"),
                                   QStringLiteral("p n g")}) {
        provider->setPreferredImageFormat(ignored);
        QCOMPARE(provider->preferredImageFormat(), QStringLiteral("jpg"));
    }
    QCOMPARE(changed.count(), 0);

    provider->setPreferredImageFormat(QStringLiteral("PNG "));
    QCOMPARE(provider->preferredImageFormat(), QStringLiteral("png"));
    // Announced even though no asset is loaded, since the preference itself is what changed.
    QCOMPARE(changed.count(), 1);

    const QString id = QStringLiteral("Bricks075A");
    provider->applyDocument(answerOf(assetObject(id, standardDownloads(id))), id);
    // The preference was set before the document came, and is used when the first selection is
    // made.
    QCOMPARE(provider->selectedFormat(), QStringLiteral("png"));
    provider->setPreferredImageFormat(QStringLiteral("jpg"));
    QCOMPARE(provider->selectedFormat(), QStringLiteral("jpg"));

    // A chosen format is the user's: the preference no longer moves it.
    provider->setSelectedFormat(QStringLiteral("png"));
    provider->setPreferredImageFormat(QStringLiteral("jpg"));
    QCOMPARE(provider->selectedFormat(), QStringLiteral("png"));
}

void TestAmbientCgProvider::resolutionNoLongerOffered()
{
    // The cached copy offered 4k and the user took it; the fresh answer no
    // longer offers it, so the default resolution is selected again.
    const QString id = QStringLiteral("Bricks075A");
    provider->applyDocument(answerOf(assetObject(id, standardDownloads(id))), id);
    provider->setSelectedResolution(QStringLiteral("4k"));
    // 4K is gone and 2K is left as PNG alone. The selection therefore has to fall back twice: to
    // 2k as the default resolution, then to png although jpg is preferred.
    const QJsonArray smaller{download("1K-JPG", packageUrl(id, "1K-JPG")), download("2K-PNG", packageUrl(id, "2K-PNG"))};
    provider->applyDocument(answerOf(assetObject(id, smaller)), id);
    QCOMPARE(provider->selectedResolution(), QStringLiteral("2k"));
    QCOMPARE(provider->selectedFormat(), QStringLiteral("png"));
    QCOMPARE(provider->selectedPackageIdentity(), QStringLiteral("2k/png/zip"));
}

// Sizes below 1048576 bytes are shown in KB and the rest in MB, with one decimal. 1048575 / 1024
// is 1023.999, which rounds to "1024.0 KB": the unit is chosen before the rounding. 5242880 is
// five times 1048576, hence "5.0 MB". A negative size counts as 0.
void TestAmbientCgProvider::sizeLabel_data()
{
    QTest::addColumn<QJsonValue>("size");
    QTest::addColumn<QString>("label");
    QTest::newRow("1048575") << QJsonValue(1048575) << "1024.0 KB";
    QTest::newRow("1048576") << QJsonValue(1048576) << "1.0 MB";
    QTest::newRow("1536") << QJsonValue(1536) << "1.5 KB";
    QTest::newRow("0") << QJsonValue(0) << "0.0 KB";
    QTest::newRow("text") << QJsonValue("5242880") << "5.0 MB";
    QTest::newRow("negative") << QJsonValue(-100) << "0.0 KB";
}

void TestAmbientCgProvider::sizeLabel()
{
    QFETCH(QJsonValue, size);
    QFETCH(QString, label);
    const QString id = QStringLiteral("Bricks075A");
    provider->applyDocument(answerOf(assetObject(id, QJsonArray{download("2K-JPG", packageUrl(id, "2K-JPG"), size)})), id);
    QCOMPARE(provider->selectedPackageSizeLabel(), label);
    // An empty label means that nothing is selected, unlike "0.0 KB", which is a package whose
    // size is not known.
    provider->clearSelection();
    QVERIFY(provider->selectedPackageSizeLabel().isEmpty());
}

void TestAmbientCgProvider::downloadWithoutSelection()
{
    QSignalSpy errors(provider.get(), &AmbientCgProvider::providerError);
    QSignalSpy started(provider.get(), &AmbientCgProvider::downloadStarted);
    // 0 stands for no task. The reason comes through the error signal, and trying again is not
    // offered because the same selection would fail again.
    QCOMPARE(provider->downloadSelected(), 0);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().at(0).toString(), QStringLiteral("No ambientCG package matches the selected options."));
    QCOMPARE(errors.first().at(1).toBool(), false);
    QCOMPARE(started.count(), 0);
    QCOMPARE(manager->rowCount(), 0);
    const OnlineAssetVariant none = provider->selectedVariant();
    QVERIFY(none.identity.isEmpty() && none.url.isEmpty() && none.metadata.isEmpty());
    // An empty variant has size -1, while a parsed package with an unusable size has 0, as
    // packageFields shows.
    QCOMPARE(none.size, -1);
}

void TestAmbientCgProvider::endToEndDownload()
{
    const QString id = QStringLiteral("Bricks075A");
    routeAnswer(id, FakeHttpsServer::Response::json(answerOf(assetObject(id, standardDownloads(id))).toJson()));
    // Two maps and one file in a subfolder, so the test also sees that folders inside the archive
    // are kept.
    TestZipWriter zip;
    zip.add("Bricks075A_2K-JPG_Color.jpg", QByteArray(3000, 'c'));
    zip.add("Bricks075A_2K-JPG_NormalGL.jpg", QByteArray(2000, 'n'));
    zip.add("extra/Bricks075A.usdc", "usd");
    routeZip(QStringLiteral("Bricks075A_2K-JPG.zip"), zip);

    provider->loadCatalogAsset(id, QStringLiteral("pbr-material"), QStringLiteral("https://ambientcg.com/a/Bricks075A"));
    QTRY_VERIFY_WITH_TIMEOUT(!provider->isLoading(), 10000);
    provider->setSelectedResolution(QStringLiteral("2k"));
    provider->setSelectedFormat(QStringLiteral("jpg"));

    // Both spies exist before the download is asked for, because downloadStarted has been sent by
    // the time the call returns.
    QSignalSpy started(provider.get(), &AmbientCgProvider::downloadStarted);
    QSignalSpy completed(manager.get(), &DownloadManager::taskCompleted);
    const int taskId = provider->downloadSelected();
    QVERIFY(taskId > 0);
    QCOMPARE(started.count(), 1);
    // The signal carries the task, the asset and the package identity, in this order.
    QCOMPARE(started.first(), (QVariantList{taskId, id, QStringLiteral("2k/jpg/zip")}));
    QCOMPARE(manager->taskById(taskId)->label, QStringLiteral("Bricks 075 A"));
    QVERIFY(completed.wait(20000));
    QCOMPARE(manager->taskById(taskId)->state, QStringLiteral("completed"));

    // Through "/get" and its redirect to the file host.
    QVERIFY(server.requestCount(QStringLiteral("/get")) >= 1);
    // At least one request, because how many the download manager makes for one file is not this
    // test's concern.
    QVERIFY(server.requestCount(QStringLiteral("/files/Bricks075A_2K-JPG.zip")) >= 1);

    const QString folder = root->path() + QStringLiteral("/Materials/ambientcg/Bricks075A");
    QCOMPARE(completed.first().at(2).toString(), folder);
    // The archive itself is gone after extraction. The manifest's name is the identity with its
    // slashes turned into underscores, so each package of an asset has its own manifest in the
    // shared folder.
    QCOMPARE(filesUnder(folder), (QStringList{"Bricks075A_2K-JPG_Color.jpg", "Bricks075A_2K-JPG_NormalGL.jpg",
                                              "extra/Bricks075A.usdc", "manifest-2k_jpg_zip.json"}));
    QCOMPARE(readFile(folder + QStringLiteral("/Bricks075A_2K-JPG_Color.jpg")), QByteArray(3000, 'c'));

    const QJsonObject manifest = QJsonDocument::fromJson(readFile(folder + QStringLiteral("/manifest-2k_jpg_zip.json"))).object();
    QCOMPARE(manifest.value("provider").toString(), QStringLiteral("ambientcg"));
    QCOMPARE(manifest.value("assetId").toString(), id);
    QCOMPARE(manifest.value("identity").toString(), QStringLiteral("2k/jpg/zip"));
    QCOMPARE(manifest.value("license").toString(), QStringLiteral("CC0"));
    QCOMPARE(manifest.value("archiveDeleted").toBool(), true);
    QStringList listed;
    for (const QJsonValue &file : manifest.value("files").toArray())
        listed.append(file.toObject().value("path").toString());
    // Sorted first, so the test does not depend on the order in which the manifest lists the
    // files. The manifest does not list itself.
    listed.sort();
    QCOMPARE(listed, (QStringList{"Bricks075A_2K-JPG_Color.jpg", "Bricks075A_2K-JPG_NormalGL.jpg", "extra/Bricks075A.usdc"}));

    QVERIFY(manager->isDownloaded(id, QStringLiteral("2k/jpg/zip"), QStringLiteral("ambientcg")));
    for (const QVariant &row : provider->selectedVariants()) {
        const QVariantMap map = row.toMap();
        // Just the row of the fetched package is marked, and the other four sizes and formats stay
        // available for download.
        QCOMPARE(map.value("downloaded").toBool(), map.value("identity").toString() == QLatin1String("2k/jpg/zip"));
    }

    // Already there: nothing is queued and nothing is announced.
    QCOMPARE(provider->downloadSelected(), 0);
    // Unlike a call without a selection, the return value 0 here means that the package is already
    // on disk.
    QCOMPARE(started.count(), 1);
}

void TestAmbientCgProvider::downloadedMaterialIsOneLibraryAsset()
{
    // A package as ambientCG packs it: the maps named Name_res-FORMAT_Map,
    // the set's own picture named after the asset, the material files.
    const QString id = QStringLiteral("Bricks059");
    routeAnswer(id, FakeHttpsServer::Response::json(answerOf(assetObject(id, standardDownloads(id))).toJson()));
    TestZipWriter zip;
    const QStringList maps{"Bricks059_1K-PNG_AmbientOcclusion.png", "Bricks059_1K-PNG_Color.png",
                           "Bricks059_1K-PNG_Displacement.png", "Bricks059_1K-PNG_NormalDX.png",
                           "Bricks059_1K-PNG_NormalGL.png", "Bricks059_1K-PNG_Roughness.png"};
    // Filler bytes and no real pictures, so the grouping checked below has to come from the file
    // names and not from the image content.
    for (const QString &map : maps)
        zip.add(map.toUtf8(), QByteArray(20000, 'm'));
    // Carries the bare asset name, without resolution or map, and is expected to become the
    // preview.
    zip.add("Bricks059.png", QByteArray(30000, 'p'));
    zip.add("Bricks059_1K-PNG.usda", QByteArray(900, 'u'));
    zip.add("Bricks059_1K-PNG.mtlx", "<materialx/>");
    routeZip(QStringLiteral("Bricks059_1K-PNG.zip"), zip);

    provider->assetDetails(id);
    QTRY_VERIFY_WITH_TIMEOUT(!provider->isLoading(), 10000);
    // Together with "png" this picks the 1K-PNG package, the one archive that has a route in this
    // test.
    provider->setSelectedResolution(QStringLiteral("1k"));
    provider->setSelectedFormat(QStringLiteral("png"));
    const int taskId = provider->downloadSelected();
    QVERIFY(taskId > 0);
    QTRY_COMPARE_WITH_TIMEOUT(manager->taskById(taskId)->state, QStringLiteral("completed"), 20000);

    // The download folder scanned as a library folder: one material named
    // after the asset, every file of the package in it, its picture the preview.
    QTemporaryDir data;
    QVERIFY(data.isValid());
    // The database lies in a folder of its own, outside the download root, so the scan cannot come
    // across it.
    Database db(data.filePath(QStringLiteral("kolvex.sqlite3")));
    QString error;
    QVERIFY2(db.open(&error), qPrintable(error));
    const qint64 folderId = db.addFolder(root->path(), &error);
    QVERIFY2(folderId > 0, qPrintable(error));
    QStringList messages;
    // One asset for the whole package: the maps, the picture and the material file must not turn
    // into entries of their own.
    QCOMPARE(db.scan(folderId, AssetAnalyzer::defaultSettings(), &messages), 1);
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    const QList<AssetSummary> assets = db.assets();
    QCOMPARE(assets.size(), 1);
    const QString folder = root->path() + QStringLiteral("/Materials/ambientcg/Bricks059");
    QCOMPARE(assets.first().name, QStringLiteral("bricks059"));
    QCOMPARE(assets.first().folder, folder);
    QCOMPARE(assets.first().preview, folder + QStringLiteral("/Bricks059.png"));
    QCOMPARE(assets.first().previewSource, QStringLiteral("Explicit preview"));
    // The .mtlx file and the manifest lie in the folder too, but are not among the asset's files.
    const QStringList all = QStringList{"Bricks059.png", "Bricks059_1K-PNG.usda"} + maps;
    QCOMPARE(assets.first().fileNames, all);
}

void TestAmbientCgProvider::hostileArchive()
{
    const QString id = QStringLiteral("Evil01");
    routeAnswer(id, FakeHttpsServer::Response::json(answerOf(assetObject(id, standardDownloads(id))).toJson()));
    TestZipWriter zip;
    // A harmless entry comes first on purpose. If names were checked one at a time during
    // extraction, this file would already be on disk when the second one is refused.
    zip.add("Evil01_Color.jpg", "fine");
    zip.add("../escaped.txt", "outside");
    routeZip(QStringLiteral("Evil01_2K-JPG.zip"), zip);

    provider->assetDetails(id);
    QTRY_VERIFY_WITH_TIMEOUT(!provider->isLoading(), 10000);
    // Nothing is chosen here. The default is 2k and jpg, which is why the archive was routed under
    // the 2K-JPG name.
    const int taskId = provider->downloadSelected();
    QVERIFY(taskId > 0);
    QTRY_COMPARE_WITH_TIMEOUT(manager->taskById(taskId)->state, QStringLiteral("failed"), 20000);
    // A failed task has to carry a text for the user, but its wording is not fixed here.
    QVERIFY(!manager->taskById(taskId)->error.isEmpty());
    QVERIFY(!manager->isDownloaded(id, QStringLiteral("2k/jpg/zip"), QStringLiteral("ambientcg")));
    // Nothing was extracted, inside the folder or beside it; the download
    // manager keeps only the refused archive itself where it landed.
    QCOMPARE(filesUnder(root->path()), QStringList{"Materials/ambientcg/Evil01/Evil01_2K-JPG.zip"});
}

void TestAmbientCgProvider::twoPackagesShareOneFolder()
{
    const QString id = QStringLiteral("Tiles101");
    routeAnswer(id, FakeHttpsServer::Response::json(answerOf(assetObject(id, standardDownloads(id))).toJson()));
    TestZipWriter small;
    // This name is in both archives with different bytes, which makes the clash. The roughness
    // maps have names of their own.
    small.add("Tiles101_Color.jpg", "one-k colour");
    small.add("Tiles101_1K-JPG_Roughness.jpg", "one-k roughness");
    routeZip(QStringLiteral("Tiles101_1K-JPG.zip"), small);
    TestZipWriter large;
    // The entry without a clash stands before the clashing one, so leftovers of a half-done
    // extraction would be seen at the end.
    large.add("Tiles101_2K-JPG_Roughness.jpg", "two-k roughness");
    large.add("Tiles101_Color.jpg", "two-k colour, other bytes");
    routeZip(QStringLiteral("Tiles101_2K-JPG.zip"), large);

    provider->assetDetails(id);
    QTRY_VERIFY_WITH_TIMEOUT(!provider->isLoading(), 10000);
    // The format stays at its default jpg, so this selects the 1K-JPG package and the next choice
    // the 2K-JPG one.
    provider->setSelectedResolution(QStringLiteral("1k"));
    const int first = provider->downloadSelected();
    QVERIFY(first > 0);
    QTRY_COMPARE_WITH_TIMEOUT(manager->taskById(first)->state, QStringLiteral("completed"), 20000);

    provider->setSelectedResolution(QStringLiteral("2k"));
    const int second = provider->downloadSelected();
    QVERIFY(second > 0 && second != first);
    // Waits for either outcome. If the second download wrongly succeeded, the checks below would
    // say so at once instead of running into the time limit.
    QTRY_VERIFY_WITH_TIMEOUT(manager->taskById(second)->state == QLatin1String("failed")
                                 || manager->taskById(second)->state == QLatin1String("completed"),
                             20000);

    // The first download keeps every byte; the clash is the second's failure.
    const QString folder = root->path() + QStringLiteral("/Materials/ambientcg/Tiles101");
    QCOMPARE(readFile(folder + QStringLiteral("/Tiles101_Color.jpg")), QByteArray("one-k colour"));
    QCOMPARE(readFile(folder + QStringLiteral("/Tiles101_1K-JPG_Roughness.jpg")), QByteArray("one-k roughness"));
    QVERIFY(manager->isDownloaded(id, QStringLiteral("1k/jpg/zip"), QStringLiteral("ambientcg")));
    QCOMPARE(manager->taskById(second)->state, QStringLiteral("failed"));
    QCOMPARE(manager->taskById(second)->error, QStringLiteral("The ZIP archive would overwrite an existing asset file."));
    QVERIFY(!manager->isDownloaded(id, QStringLiteral("2k/jpg/zip"), QStringLiteral("ambientcg")));
    // The second package leaves none of its files behind, not even the one whose name was free.
    QVERIFY(!QFile::exists(folder + QStringLiteral("/Tiles101_2K-JPG_Roughness.jpg")));
}

// The class has Q_OBJECT and is declared in a .cpp file, so the generated moc code has to be
// included after it.
QTEST_MAIN(TestAmbientCgProvider)
#include "tst_ambientcgprovider.moc"
