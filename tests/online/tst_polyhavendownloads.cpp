/*
 * Runs a Poly Haven provider against a local fake HTTPS server and checks what its downloads leave
 * on disk. The server and the temporary home last for the whole run, while the fake API, network
 * service, download manager, provider and download root are made anew for each test. A test puts
 * answers into the fake API, selects an asset, waits for what it needs, then queues a download and
 * follows the task by its id. Results are read from the provider's signals and rows, from the task
 * record, and from the files and manifest under the root.
 */
#include "online/DownloadManager.h"
#include "online/OnlineNetworkService.h"
#include "online/polyhaven/PolyHavenProvider.h"

#include "FakeHttpsServer.h"
#include "OnlineTestEnvironment.h"
#include "TestFiles.h"
#include "PolyHavenFixtures.h"
#include "TestPictures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace PolyHavenFixtures;

using TestFiles::readFile;
using TestFiles::filesUnder;

namespace {

// The main file comes first and the dependencies follow in stored order, so comparisons with this
// list also check the order of the package.
QStringList pathsOf(const OnlineAssetVariant &variant)
{
    QStringList paths{variant.path};
    for (const OnlineAssetFile &file : variant.dependencies)
        paths << file.path;
    return paths;
}

} // namespace

class TestPolyHavenDownloads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void endToEnd_data();
    void endToEnd();
    void wrongChecksumThenRetry();
    void queuedModelPackage();
    void repeatedRequests();
    void downloadBeforeList();
    void detailsOfAnotherAsset();
    void previewFile_data();
    void previewFile();
    void singleFile();

private:
    // Serves the asset and selects it; returns once its files and details
    // are taken.
    void selectServed(const QString &id, const QString &type, int apiType, const QJsonObject &files,
                      const QString &name = QString());
    // The category is chosen by the caller, so a test states where it expects the package to land.
    QString folderOf(const QString &category, const QString &id) const;

    FakeHttpsServer server;
    QTemporaryDir home;
    // These members are declared in the order init() fills them. The provider is last because it
    // works on the network service and the manager.
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<FakeApi> api;
    std::unique_ptr<OnlineNetworkService> network;
    std::unique_ptr<DownloadManager> downloads;
    std::unique_ptr<PolyHavenProvider> provider;
};

void TestPolyHavenDownloads::initTestCase()
{
    // init() deletes the application data folder, so the home has to be isolated before the first
    // test runs.
    OnlineTestEnvironment::isolateHome(home);
    OnlineTestEnvironment::startTrustedServer(server);
}

void TestPolyHavenDownloads::init()
{
    // Whatever an earlier test left in the application data is removed, so that a package finished
    // there does not count as downloaded here.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    server.clearRequests();
    api = std::make_unique<FakeApi>(server);
    network = std::make_unique<OnlineNetworkService>();
    downloads = std::make_unique<DownloadManager>();
    downloads->setDownloadRoot(root->path());
    // The provider is handed the two objects themselves, not copies, so both must exist before it
    // and stay until it is gone.
    provider = std::make_unique<PolyHavenProvider>(*network, *downloads);
    // The base address has to be set before an asset is loaded, or the requests would not go to
    // the fake server.
    provider->setApiBase(api->apiBase());
}

void TestPolyHavenDownloads::cleanup()
{
    // Taken down in the reverse order of init(): the provider goes first, while the objects it
    // uses are still there.
    provider.reset();
    downloads.reset();
    network.reset();
    api.reset();
    root.reset();
}

void TestPolyHavenDownloads::selectServed(const QString &id, const QString &type, int apiType,
                                          const QJsonObject &files, const QString &name)
{
    // Without a name the asset gets its id in capitals, for example "ROCK" for "rock", so a name
    // and an id stay distinguishable.
    api->setInfo(id, name.isEmpty() ? id.toUpper() : name, apiType, api->thumbnail(id));
    api->setFiles(id, files);
    // The spy has to be in place before the load starts, or an early signal would be missed.
    QSignalSpy variants(provider.get(), &PolyHavenProvider::variantsChanged);
    QSignalSpy details(provider.get(), &PolyHavenProvider::detailsChanged);
    provider->loadCatalogAsset(id, type);
    // A change signal alone is not enough, since the list must hold something to download. A
    // timeout here returns from this helper only, and the calling test goes on.
    QTRY_VERIFY_WITH_TIMEOUT(variants.count() >= 1 && provider->variantCount() > 0, 10000);
    // Files and details are separate answers and may come in either order. A download started
    // without the details would lack the preview and the source address, as
    // detailsOfAnotherAsset() shows.
    QTRY_VERIFY_WITH_TIMEOUT(provider->detailsMap().value("providerAssetId") == id, 10000);
}

QString TestPolyHavenDownloads::folderOf(const QString &category, const QString &id) const
{
    return root->path() + '/' + category + "/polyhaven/" + id;
}

// The expected files are in ascending order of path. "rock-preview.png" comes before "rock_2k.bin"
// because the hyphen sorts before the underscore.
void TestPolyHavenDownloads::endToEnd_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("apiType");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QStringList>("files");

    QTest::newRow("texture set") << "pbr-material" << 1 << "Materials" << "2k/all/all"
                                 << QStringList{"manifest-2k_all_all.json", "rock-preview.png",
                                                "rock_diff_2k.jpg", "rock_disp_2k.exr",
                                                "rock_nor_gl_2k.jpg", "rock_rough_2k.jpg"};
    // The last part of the identity is the chosen format for a model, here gltf, while texture
    // sets and HDRIs have "all" there.
    QTest::newRow("model") << "3d-model" << 2 << "Meshes" << "2k/all/gltf"
                           << QStringList{"manifest-2k_all_gltf.json", "rock-preview.png", "rock_2k.bin",
                                          "rock_2k.gltf", "textures/rock_diff_2k.jpg"};
    QTest::newRow("hdri") << "hdri" << 0 << "HDRIs" << "2k/all/all"
                          << QStringList{"manifest-2k_all_all.json", "rock-preview.png", "rock_2k.exr"};
}

void TestPolyHavenDownloads::endToEnd()
{
    QFETCH(QString, type);
    QFETCH(int, apiType);
    QFETCH(QString, category);
    QFETCH(QString, identity);
    QFETCH(QStringList, files);

    const QJsonObject answer = apiType == 0   ? api->hdri("rock")
                               : apiType == 1 ? api->textureSet("rock")
                                              : api->model("rock");
    selectServed("rock", type, apiType, answer, "Rock Wall");
    // Nothing has chosen a resolution yet, so 2k is the provider's own default out of the three on
    // offer.
    QCOMPARE(provider->currentResolution(), QStringLiteral("2k"));
    QCOMPARE(provider->selectedPackageIdentity(), identity);
    QCOMPARE(provider->selectedResolutions().size(), 3);
    QCOMPARE(provider->selectedResolutions().first().toMap().value("label").toString(),
             QStringLiteral("1K All"));

    QSignalSpy started(provider.get(), &PolyHavenProvider::downloadStarted);
    QSignalSpy changed(provider.get(), &PolyHavenProvider::variantsChanged);
    QSignalSpy completed(downloads.get(), &DownloadManager::taskCompleted);
    const int taskId = provider->downloadSelected();
    QVERIFY(taskId > 0);
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.first(), (QVariantList{taskId, "rock", identity}));
    QCOMPARE(downloads->taskById(taskId)->label, QStringLiteral("Rock Wall"));
    // wait() looks for a signal that arrives from now on, so nothing between queuing and this line
    // may run the event loop.
    QVERIFY(completed.wait(20000));
    QCOMPARE(downloads->taskById(taskId)->state, QStringLiteral("completed"));
    // Completion does not announce a change of the variants. The downloaded flags checked below
    // come from asking for the rows again.
    QCOMPARE(changed.count(), 0);

    const QString folder = folderOf(category, "rock");
    QCOMPARE(completed.first().at(2).toString(), folder);
    QCOMPARE(filesUnder(folder), files);
    for (const QString &file : std::as_const(files)) {
        // The manifest and the preview are not among the asset's listed files, so they are
        // compared on their own below.
        if (file.startsWith("manifest") || file.endsWith("-preview.png"))
            continue;
        // The fake API knows files by bare name: "textures/rock_diff_2k.jpg" on disk is looked up
        // as "rock_diff_2k.jpg".
        const QString name = file.section('/', -1);
        QCOMPARE(readFile(folder + '/' + file), api->bytesOf("rock", name));
    }
    QCOMPARE(readFile(folder + "/rock-preview.png"), TestPictures::encoded("PNG"));

    // replace() changes the string it is called on, hence the copy of the identity. "2k/all/gltf"
    // gives "manifest-2k_all_gltf.json", so packages of one asset can share a folder without
    // sharing a manifest.
    const QJsonObject manifest =
        QJsonDocument::fromJson(readFile(folder + "/manifest-" + QString(identity).replace('/', '_') + ".json")).object();
    QCOMPARE(manifest.value("provider").toString(), QStringLiteral("polyhaven"));
    QCOMPARE(manifest.value("license").toString(), QStringLiteral("CC0"));
    QCOMPARE(manifest.value("sourceUrl").toString(), QStringLiteral("https://polyhaven.com/a/rock"));
    QCOMPARE(manifest.value("assetId").toString(), QStringLiteral("rock"));
    QCOMPARE(manifest.value("identity").toString(), identity);
    // The manifest lists every file but itself: the texture set has six files on disk and five
    // entries.
    QCOMPARE(manifest.value("files").toArray().size(), files.size() - 1);

    QVERIFY(downloads->isDownloaded("rock", identity, QString()));
    for (const QVariant &row : provider->selectedVariants()) {
        const QVariantMap map = row.toMap();
        // The flag belongs to one resolution. Having the 2k package must not mark the other rows.
        QCOMPARE(map.value("downloaded").toBool(), map.value("resolution").toString() == QLatin1String("2k"));
    }

    // Already on disk: nothing is queued, nothing is said.
    QSignalSpy errors(provider.get(), &PolyHavenProvider::providerError);
    QCOMPARE(provider->downloadSelected(), 0);
    QCOMPARE(started.count(), 1);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(downloads->rowCount(), 1);

    // A file deleted after completion: a new task fetches the package again.
    QVERIFY(QFile::remove(folder + '/' + files.last()));
    // Row 1 is the 2k package. Its flag drops as soon as one file is gone, so it follows the disk
    // and not just the finished task.
    QVERIFY(!provider->selectedVariants().at(1).toMap().value("downloaded").toBool());
    const int again = provider->downloadSelected();
    // A finished task is not started again; the new one gets a greater id.
    QVERIFY(again > taskId);
    QCOMPARE(started.count(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(downloads->taskById(again)->state, QStringLiteral("completed"), 20000);
    QVERIFY(provider->selectedVariants().at(1).toMap().value("downloaded").toBool());
}

// One bad file fails the whole package. Neither that file nor a manifest may remain, since either
// could make the package look complete.
void TestPolyHavenDownloads::wrongChecksumThenRetry()
{
    QJsonObject answer = api->textureSet("rock");
    const QString rough = "rock_rough_2k.jpg";
    // Replaces just the 2k jpg record of the Rough map, which is part of the default package.
    merge(answer, nest("Rough", "2k", "jpg", api->corruptFile("rock", rough, "rough bytes")));
    selectServed("rock", "pbr-material", 1, answer);

    const int taskId = provider->downloadSelected();
    QVERIFY(taskId > 0);
    QTRY_COMPARE_WITH_TIMEOUT(downloads->taskById(taskId)->state, QStringLiteral("failed"), 20000);
    QCOMPARE(downloads->taskById(taskId)->error, QStringLiteral("Checksum verification failed."));
    const QString folder = folderOf("Materials", "rock");
    QVERIFY(!QFile::exists(folder + "/manifest-2k_all_all.json"));
    QVERIFY(!QFile::exists(folder + '/' + rough));
    QVERIFY(!downloads->isDownloaded("rock", "2k/all/all", QString()));
    QVERIFY(!provider->selectedVariants().at(1).toMap().value("downloaded").toBool());

    // The server mends the file; asking again makes a new task that completes.
    api->file("rock", rough, "rough bytes");
    // The asset is not selected again, so the provider still works from the record and checksum it
    // read before. Only the bytes on the server have changed.
    const int retried = provider->downloadSelected();
    QVERIFY(retried > taskId);
    // Waiting for the state to leave "downloading" lets a failure end the wait at once, and
    // comparing the error first puts its message in the test output.
    QTRY_VERIFY_WITH_TIMEOUT(downloads->taskById(retried)->state != QLatin1String("downloading"), 20000);
    QCOMPARE(downloads->taskById(retried)->error, QString());
    QCOMPARE(downloads->taskById(retried)->state, QStringLiteral("completed"));
    QVERIFY(provider->selectedVariants().at(1).toMap().value("downloaded").toBool());
}

// Looks at the package as it was queued, before it finishes: what the provider hands over decides
// which files are fetched and what the manifest can say.
void TestPolyHavenDownloads::queuedModelPackage()
{
    selectServed("chair", "3d-model", 2, api->model("chair"), "Office Chair");
    provider->setSelectedFormat("fbx");
    const int taskId = provider->downloadSelected();
    QVERIFY(taskId > 0);
    // A copy, so the checks below do not depend on how the task's own record changes while it
    // runs.
    const OnlineAssetVariant queued = downloads->taskById(taskId)->variant;
    QCOMPARE(queued.identity, QStringLiteral("2k/all/fbx"));
    QCOMPARE(queued.assetId, QStringLiteral("chair"));
    // The preview is added after the asset's own files, which is why the last dependency is taken
    // as the preview below.
    QCOMPARE(pathsOf(queued), (QStringList{"chair_2k.fbx", "textures/chair_diff_2k.jpg", "chair-preview.png"}));
    const OnlineAssetFile preview = queued.dependencies.last();
    // The size and checksum of a thumbnail are not known. The size is then -1, unlike the 0 that
    // parseFiles() gives a record without a size.
    QCOMPARE(preview.size, qint64(-1));
    QCOMPARE(preview.checksum, QString());
    QCOMPARE(preview.url, server.url("/thumbs/chair.png").toString());

    QCOMPARE(queued.metadata.keys(),
             (QStringList{"assetType", "fileCount", "format", "license", "providerId", "sourceUrl"}));
    QCOMPARE(queued.metadata.value("assetType").toString(), QStringLiteral("3d-model"));
    // Counts the fbx file and its texture but not the preview, although three files are queued.
    QCOMPARE(queued.metadata.value("fileCount").toLongLong(), qint64(2));
    QCOMPARE(queued.metadata.value("format").toString(), QStringLiteral("fbx"));
    QCOMPARE(queued.metadata.value("license").toString(), QStringLiteral("CC0"));
    QCOMPARE(queued.metadata.value("providerId").toString(), QStringLiteral("polyhaven"));
    QCOMPARE(queued.metadata.value("sourceUrl").toString(), QStringLiteral("https://polyhaven.com/a/chair"));
    QTRY_COMPARE_WITH_TIMEOUT(downloads->taskById(taskId)->state, QStringLiteral("completed"), 20000);
    QVERIFY(QFile::exists(folderOf("Meshes", "chair") + "/chair_2k.fbx"));
}

void TestPolyHavenDownloads::repeatedRequests()
{
    selectServed("rock", "pbr-material", 1, api->textureSet("rock"));
    // The first file of the 2k package waits until let go.
    const QString first = "/dl/rock/rock_diff_2k.jpg";
    const QByteArray bytes = api->bytesOf("rock", "rock_diff_2k.jpg");
    // Set after selectServed(), so that it replaces the route already made for this file. The held
    // reply keeps the task unfinished for as long as the test needs.
    server.route(first, FakeHttpsServer::Response::heldUntilReleased(binary(bytes, "image/jpeg")));

    QSignalSpy started(provider.get(), &PolyHavenProvider::downloadStarted);
    const int id = provider->downloadSelected();
    QVERIFY(id > 0);
    // Asking again for a package still in progress gives the same task. The start signal is sent a
    // second time with the same values, but no second row appears.
    QCOMPARE(provider->downloadSelected(), id);
    QCOMPARE(started.count(), 2);
    QCOMPARE(started.at(0), started.at(1));
    QCOMPARE(downloads->rowCount(), 1);

    // The request must have reached the server first, so that cancel() meets a transfer under way
    // and not a task still waiting to begin.
    QTRY_COMPARE(server.heldCount(), 1);
    downloads->cancel(id);
    QCOMPARE(downloads->taskById(id)->state, QStringLiteral("cancelled"));
    // The new route answers at once. Otherwise the next task would be held like the first.
    server.route(first, binary(bytes, "image/jpeg"));
    const int next = provider->downloadSelected();
    // A cancelled task is left as it is, and the same package gets a new one.
    QVERIFY(next > id);
    QCOMPARE(started.count(), 3);
    QCOMPARE(started.last(), (QVariantList{next, "rock", "2k/all/all"}));
    QTRY_COMPARE_WITH_TIMEOUT(downloads->taskById(next)->state, QStringLiteral("completed"), 20000);
    // The server outlives this test, so the reply still held for the cancelled task is let go
    // here.
    server.releaseHeld();
}

// A download asked for before the file list has come must fail with a message and queue nothing,
// then work once the list is there.
void TestPolyHavenDownloads::downloadBeforeList()
{
    api->setInfo("rock", "Rock", 1, api->thumbnail("rock"));
    api->setFilesResponse("rock", FakeHttpsServer::Response::heldUntilReleased(
                                      FakeHttpsServer::Response::json(QJsonDocument(api->textureSet("rock")).toJson())));
    provider->loadCatalogAsset("rock", "pbr-material");
    QTRY_COMPARE(server.heldCount(), 1);

    // The spies start after the load, so signals sent by the selection itself are not counted.
    QSignalSpy errors(provider.get(), &PolyHavenProvider::providerError);
    QSignalSpy started(provider.get(), &PolyHavenProvider::downloadStarted);
    QSignalSpy changed(provider.get(), &PolyHavenProvider::variantsChanged);
    QCOMPARE(provider->downloadSelected(), 0);
    QCOMPARE(errors.count(), 1);
    // The quotes in the message are empty because no resolution is chosen until a list arrives.
    QCOMPARE(errors.first(), (QVariantList{"No files are available for resolution ''.", false}));
    QCOMPARE(started.count(), 0);
    QCOMPARE(downloads->rowCount(), 0);
    QCOMPARE(provider->currentResolution(), QString());

    // The list then arrives and the download goes ahead.
    server.releaseHeld();
    QVERIFY(changed.wait(10000));
    QCOMPARE(provider->currentResolution(), QStringLiteral("2k"));
    QVERIFY(provider->downloadSelected() > 0);
}

void TestPolyHavenDownloads::detailsOfAnotherAsset()
{
    // The first asset has all its details, so a name, preview and source address are at hand that
    // could leak into the next one.
    selectServed("rock", "pbr-material", 1, api->textureSet("rock"), "Rock Wall");
    // The next asset's details have not come: none of the previous asset's
    // facts may go into its download.
    api->setFiles("moss", api->textureSet("moss"));
    // selectServed() cannot be used for this asset: it waits for details, and this answer does not
    // come.
    server.route("/api/info/moss", FakeHttpsServer::Response::hangForever());
    QSignalSpy changed(provider.get(), &PolyHavenProvider::variantsChanged);
    provider->loadCatalogAsset("moss", "pbr-material");
    QVERIFY(changed.wait(10000));

    const int taskId = provider->downloadSelected();
    QVERIFY(taskId > 0);
    const DownloadManager::Task *task = downloads->taskById(taskId);
    // With no name to show, the label falls back to the id.
    QCOMPARE(task->label, QStringLiteral("moss"));
    QCOMPARE(task->variant.assetId, QStringLiteral("moss"));
    for (const OnlineAssetFile &file : task->variant.dependencies)
        QVERIFY2(!file.path.contains("preview"), qPrintable(file.path));
    QVERIFY(!task->variant.metadata.value("sourceUrl").isValid());
    QTRY_COMPARE_WITH_TIMEOUT(downloads->taskById(taskId)->state, QStringLiteral("completed"), 20000);
    const QJsonObject manifest =
        QJsonDocument::fromJson(readFile(folderOf("Materials", "moss") + "/manifest-2k_all_all.json")).object();
    // isNull() is false for a key that is not there, so the manifest must hold "sourceUrl" with a
    // null value. The license does not depend on the details and is still written.
    QVERIFY(manifest.value("sourceUrl").isNull());
    QCOMPARE(manifest.value("license").toString(), QStringLiteral("CC0"));
}

// An empty path in a row means that no preview may be added.
void TestPolyHavenDownloads::previewFile_data()
{
    QTest::addColumn<QVariantMap>("details");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url");

    const QString https = "https://cdn.example/thumb.png";
    QTest::newRow("https address") << QVariantMap{{"providerAssetId", "rock_wall"}, {"thumbnailDownloadUrl", https}}
                                   << QStringList() << "rock_wall-preview.png" << https;
    QTest::newRow("plain http") << QVariantMap{{"providerAssetId", "rock_wall"},
                                               {"thumbnailDownloadUrl", "http://cdn.example/t.png"}}
                                << QStringList() << "" << "";
    QTest::newRow("no address") << QVariantMap{{"providerAssetId", "rock_wall"}} << QStringList() << "" << "";
    QTest::newRow("empty details") << QVariantMap() << QStringList() << "" << "";
    QTest::newRow("thumbnailUrl when no download address")
        << QVariantMap{{"providerAssetId", "rock_wall"}, {"thumbnailUrl", https}} << QStringList()
        << "rock_wall-preview.png" << https;
    QTest::newRow("local source is no address")
        << QVariantMap{{"providerAssetId", "rock_wall"}, {"thumbnailUrl", "image://online/abc"}} << QStringList()
        << "" << "";
    // The presence of the key decides, not its value: an empty download address still keeps
    // thumbnailUrl from being used.
    QTest::newRow("empty download address wins")
        << QVariantMap{{"providerAssetId", "rock_wall"}, {"thumbnailDownloadUrl", ""}, {"thumbnailUrl", https}}
        << QStringList() << "" << "";
    // Names are compared without regard to case, because on some file systems both would be the
    // same file and one would overwrite the other.
    QTest::newRow("name taken in other case")
        << QVariantMap{{"providerAssetId", "rock_wall"}, {"thumbnailDownloadUrl", https}}
        << QStringList{"textures/a.jpg", "ROCK_WALL-Preview.PNG"} << "" << "";
    // Details without an id leave the variant's own assetId to name the file.
    QTest::newRow("variant id without details id") << QVariantMap{{"thumbnailDownloadUrl", https}} << QStringList()
                                                   << "variant_id-preview.png" << https;
    // Each slash becomes one underscore and the two dots together become one, so "a/../b" turns
    // into "a___b" and stays a plain file name.
    QTest::newRow("id made safe") << QVariantMap{{"providerAssetId", "a/../b"}, {"thumbnailDownloadUrl", https}}
                                  << QStringList{"a.jpg"} << "a___b-preview.png" << https;
}

void TestPolyHavenDownloads::previewFile()
{
    QFETCH(QVariantMap, details);
    QFETCH(QStringList, existing);
    QFETCH(QString, path);
    QFETCH(QString, url);

    OnlineAssetVariant variant;
    variant.assetId = "variant_id";
    variant.path = "rock_wall-preview.png"; // the variant's own file is not compared
    variant.url = "https://cdn.example/own.png";
    for (const QString &name : std::as_const(existing))
        variant.dependencies.append(OnlineAssetFile{name, "https://cdn.example/" + name, 5, "x"});
    PolyHavenProvider::addPreviewFile(variant, details);
    if (path.isEmpty()) {
        QCOMPARE(variant.dependencies.size(), existing.size());
        return;
    }
    QCOMPARE(variant.dependencies.size(), existing.size() + 1);
    const OnlineAssetFile added = variant.dependencies.last();
    QCOMPARE(added.path, path);
    QCOMPARE(added.url, url);
    QCOMPARE(added.size, qint64(-1));
    QCOMPARE(added.checksum, QString());
}

void TestPolyHavenDownloads::singleFile()
{
    selectServed("rock", "pbr-material", 1, api->textureSet("rock"));
    QSignalSpy started(provider.get(), &PolyHavenProvider::downloadStarted);
    // Valid indexes run from 0 to variantCount() - 1. The nearest values outside are refused with
    // 0 and leave no signal or task behind.
    QCOMPARE(provider->downloadVariant(-1), 0);
    QCOMPARE(provider->downloadVariant(provider->variantCount()), 0);
    QCOMPARE(started.count(), 0);
    QCOMPARE(downloads->rowCount(), 0);

    const OnlineAssetVariant first = provider->fileVariants().first();
    const int taskId = provider->downloadVariant(0);
    QVERIFY(taskId > 0);
    QCOMPARE(started.first(), (QVariantList{taskId, "rock", first.identity}));
    const DownloadManager::Task *task = downloads->taskById(taskId);
    QCOMPARE(task->variant.identity, first.identity);
    // A single file goes under "Other", not "Materials", and its metadata has no assetType,
    // although the asset was loaded as a texture set.
    QCOMPARE(task->outputPath, folderOf("Other", "rock"));
    QCOMPARE(pathsOf(task->variant), pathsOf(first) << "rock-preview.png");
    // The file record's own members stay beside the provider's facts.
    QCOMPARE(task->variant.metadata.value("md5").toString(), first.checksum);
    QCOMPARE(task->variant.metadata.value("providerId").toString(), QStringLiteral("polyhaven"));
    QCOMPARE(task->variant.metadata.value("license").toString(), QStringLiteral("CC0"));
    QVERIFY(!task->variant.metadata.contains("assetType"));
    QTRY_COMPARE_WITH_TIMEOUT(downloads->taskById(taskId)->state, QStringLiteral("completed"), 20000);
    QVERIFY(QFile::exists(folderOf("Other", "rock") + '/' + first.path));
}

QTEST_MAIN(TestPolyHavenDownloads)
#include "tst_polyhavendownloads.moc"
