/*
 * Runs DownloadManager against a local HTTPS server and checks what stays on disk, in the manifest
 * and in the download index after archives, failures, cancels and later file changes. A test
 * registers bytes under a route, describes them in an OnlineAssetVariant, enqueues it and lets
 * waitEnd() turn the event loop until the task ends. Request counts then tell a fetched file from
 * one reused on disk. The server is started once for the run, while init() gives each test a new
 * folder, no index and an empty request log.
 */
#include "online/DownloadManager.h"

#include "FakeHttpsServer.h"
#include "OnlineTestEnvironment.h"
#include "TestZipWriter.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <utime.h>

namespace {

QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// An unreadable file yields the text "<missing>", so a failed comparison shows a missing file
// rather than an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Creates the parent folders too. A failing QVERIFY marks the test as failed but leaves only this
// helper, so the caller still runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Must name the same file as the manager's own index. It lies outside the temporary folder and
// depends on the standard paths test mode being switched on first.
QString indexPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/online-downloads.json");
}

// The states at which waitEnd() stops; another value counts as still in progress.
bool isTerminal(const QString &state)
{
    return state == QLatin1String("completed") || state == QLatin1String("failed")
        || state == QLatin1String("cancelled");
}

} // namespace

class TestDownloadIndex : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void archiveVariantEndToEnd();
    void hostileArchiveFails();
    void damagedArchiveWithoutChecksumFetchedAgain();
    void cancelMidExtraction();
    void unwritableManifestFailsTask();
    void indexLookups_data();
    void indexLookups();
    void changedFilesReadAsNotDownloaded();

private:
    OnlineAssetVariant archiveVariant(const QString &assetId, const QString &route, const QByteArray &zip);
    QString waitEnd(DownloadManager &manager, int taskId);

    FakeHttpsServer server;
    std::unique_ptr<QTemporaryDir> root;
};

void TestDownloadIndex::initTestCase()
{
    // Has to come before the first use of indexPath(): init() deletes the file found there, and
    // without test mode that would be the user's real index.
    QStandardPaths::setTestModeEnabled(true);
    OnlineTestEnvironment::startTrustedServer(server);
}

void TestDownloadIndex::init()
{
    // Assigning a new folder destroys the previous one, and with it the files of the test before.
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    // The index outlives the temporary folder, so an entry left by an earlier test could make an
    // asset look downloaded here.
    QFile::remove(indexPath());
    server.clearRequests();
}

// Serves the ZIP under the route and returns a variant that describes the ZIP itself: size and
// checksum belong to the archive, not to the files packed in it. The "archive" flag in the
// metadata is what sets it apart from the plain variants built further down, which are kept as
// they arrive.
OnlineAssetVariant TestDownloadIndex::archiveVariant(const QString &assetId, const QString &route,
                                                     const QByteArray &zip)
{
    server.route(route, FakeHttpsServer::Response::text(zip));
    OnlineAssetVariant v;
    v.assetId = assetId;
    v.identity = QStringLiteral("2K-PNG");
    // For the asset "Rock" this gives "Rock_2K-PNG.zip", the name under which the archive is
    // stored and later listed in the manifest.
    v.path = assetId + QStringLiteral("_2K-PNG.zip");
    v.url = server.url(route).toString();
    v.size = zip.size();
    v.checksum = md5Of(zip);
    // Mixed case on purpose: the folder and the manifest are expected to carry "ambientcg".
    v.metadata = {{QStringLiteral("providerId"), QStringLiteral("ambientCG")},
                  {QStringLiteral("assetType"), QStringLiteral("material")},
                  {QStringLiteral("archive"), true},
                  {QStringLiteral("license"), QStringLiteral("CC0")}};
    return v;
}

// Polls for up to 15 seconds. The task is looked up again in each round instead of keeping the
// pointer across qWait(), which runs the event loop and so the manager's own work. A null task
// counts as not ended yet. "<timeout>" equals no real state, so the caller's QCOMPARE fails and
// shows it.
QString TestDownloadIndex::waitEnd(DownloadManager &manager, int taskId)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000) {
        const DownloadManager::Task *task = manager.taskById(taskId);
        if (task && isTerminal(task->state))
            return task->state;
        QTest::qWait(5);
    }
    return QStringLiteral("<timeout>");
}

void TestDownloadIndex::archiveVariantEndToEnd()
{
    const QString zipPath = root->path() + QStringLiteral("/source.zip");
    TestZipWriter writer;
    writer.add("Rock_Color.png", QByteArray(40000, 'c'));
    // An entry in a subfolder, to see that the archive's folder structure is kept on extraction.
    writer.add("maps/Rock_Normal.png", QByteArray(30000, 'n'));
    QVERIFY(writer.write(zipPath));
    const QByteArray zip = readAll(zipPath);
    const OnlineAssetVariant v = archiveVariant(QStringLiteral("Rock"), QStringLiteral("/zip/rock"), zip);
    const QString downloads = root->path() + QStringLiteral("/downloads");
    const QString folder = downloads + QStringLiteral("/Materials/ambientcg/Rock");

    {
        // This manager lives in a block of its own, so that the one created after it can know
        // about the download only from what was written to disk.
        DownloadManager manager;
        manager.setDownloadRoot(downloads);
        QSignalSpy completed(&manager, &DownloadManager::taskCompleted);
        const int id = manager.enqueue(v, QStringLiteral("Rock"));
        QCOMPARE(waitEnd(manager, id), QStringLiteral("completed"));
        QCOMPARE(completed.size(), 1);
        // The ZIP is deleted once its content is extracted; the task and the manifest both record
        // that below.
        QVERIFY(!QFile::exists(folder + QLatin1Char('/') + v.path));
        QCOMPARE(readAll(folder + QStringLiteral("/maps/Rock_Normal.png")), QByteArray(30000, 'n'));
        QVERIFY(manager.taskById(id)->archiveDeleted);

        const QJsonObject manifest =
            QJsonDocument::fromJson(readAll(folder + QStringLiteral("/manifest-2K-PNG.json"))).object();
        QCOMPARE(manifest.value(QStringLiteral("provider")).toString(), QStringLiteral("ambientcg"));
        QCOMPARE(manifest.value(QStringLiteral("license")).toString(), QStringLiteral("CC0"));
        // The variant names no creator. isNull() is false for an absent key, so the key itself has
        // to be there, holding a JSON null.
        QVERIFY(manifest.value(QStringLiteral("creator")).isNull());
        QCOMPARE(manifest.value(QStringLiteral("archive")).toBool(), true);
        QCOMPARE(manifest.value(QStringLiteral("archiveDeleted")).toBool(), true);
        QCOMPARE(manifest.value(QStringLiteral("archiveFile")).toString(), v.path);
        // The trailing Z marks the time as UTC in ISO 8601.
        QVERIFY(manifest.value(QStringLiteral("downloadedAt")).toString().endsWith(QLatin1Char('Z')));
        const QJsonArray files = manifest.value(QStringLiteral("files")).toArray();
        QCOMPARE(files.size(), 2); // the archive itself is gone
        QCOMPARE(files.at(0).toObject().value(QStringLiteral("path")).toString(), QStringLiteral("Rock_Color.png"));
        QCOMPARE(files.at(1).toObject().value(QStringLiteral("size")).toInteger(), 30000);
        // The only digest known is that of the ZIP, so the extracted files are listed without one.
        QVERIFY(!files.at(1).toObject().contains(QStringLiteral("md5")));

        // The provider is trimmed and compared without regard to case, so this finds the entry
        // stored for "ambientcg".
        QVERIFY(manager.isDownloaded(QStringLiteral("Rock"), QStringLiteral("2K-PNG"), QStringLiteral(" AmbientCG ")));
        QCOMPARE(manager.downloadedPath(QStringLiteral("Rock"), QStringLiteral("2K-PNG"), QStringLiteral("ambientcg")),
                 folder);
        // 0 means there is nothing to do; real task ids are greater than 0.
        QCOMPARE(manager.enqueue(v, QStringLiteral("Rock")), 0);
    }

    // After a restart: read from the index, no request, no task.
    DownloadManager restarted;
    restarted.setDownloadRoot(downloads);
    QVERIFY(restarted.isDownloaded(QStringLiteral("Rock"), QStringLiteral("2K-PNG"), QStringLiteral("ambientcg")));
    QCOMPARE(restarted.enqueue(v, QStringLiteral("Rock")), 0);
    // One request in total over both managers: the first download made it, and the second
    // enqueue() was answered from the index.
    QCOMPARE(server.requestCount(QStringLiteral("/zip/rock")), 1);

    // One extracted file deleted by the user: the re-download finishes,
    // keeping the identical files already there.
    QVERIFY(QFile::remove(folder + QStringLiteral("/Rock_Color.png")));
    // The index entry is still there; the answer turns false because a file listed for the
    // download is missing from the disk.
    QVERIFY(!restarted.isDownloaded(QStringLiteral("Rock"), QStringLiteral("2K-PNG"), QStringLiteral("ambientcg")));
    const int again = restarted.enqueue(v, QStringLiteral("Rock"));
    QVERIFY(again > 0);
    QCOMPARE(waitEnd(restarted, again), QStringLiteral("completed"));
    QCOMPARE(readAll(folder + QStringLiteral("/Rock_Color.png")), QByteArray(40000, 'c'));
    QVERIFY(restarted.isDownloaded(QStringLiteral("Rock"), QStringLiteral("2K-PNG"), QStringLiteral("ambientcg")));
}

// One entry that climbs out of the target folder fails the whole task, and the harmless entry
// before it must not stay behind either.
void TestDownloadIndex::hostileArchiveFails()
{
    const QString zipPath = root->path() + QStringLiteral("/evil.zip");
    TestZipWriter writer;
    writer.add("fine.png", "fine");
    // From the folder Materials/ambientcg/Evil this path leads to Materials/ambientcg/escape.txt,
    // the place checked below.
    writer.add("../escape.txt", "out");
    QVERIFY(writer.write(zipPath));
    const OnlineAssetVariant v = archiveVariant(QStringLiteral("Evil"), QStringLiteral("/zip/evil"), readAll(zipPath));
    DownloadManager manager;
    manager.setDownloadRoot(root->path() + QStringLiteral("/downloads"));
    QSignalSpy completed(&manager, &DownloadManager::taskCompleted);
    const int id = manager.enqueue(v, QStringLiteral("Evil"));
    QCOMPARE(waitEnd(manager, id), QStringLiteral("failed"));
    QCOMPARE(manager.taskById(id)->error, QStringLiteral("The ZIP archive contains an unsafe path."));
    const QString folder = manager.taskById(id)->outputPath;
    // The folder holds the ZIP and nothing else, so "fine.png" is absent although it comes first
    // in the archive.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{v.path});
    QVERIFY(!QFile::exists(root->path() + QStringLiteral("/downloads/Materials/ambientcg/escape.txt")));
    QCOMPARE(completed.size(), 0);
    // A failed task writes no index entry, and as init() removed the file, it must still not
    // exist.
    QVERIFY(!QFile::exists(indexPath()));
}

void TestDownloadIndex::damagedArchiveWithoutChecksumFetchedAgain()
{
    // A provider without checksums; the first answer is an error page with
    // status 200, the second the real archive.
    const QString zipPath = root->path() + QStringLiteral("/good.zip");
    TestZipWriter writer;
    writer.add("Rock_Color.png", QByteArray(4000, 'c'));
    QVERIFY(writer.write(zipPath));
    OnlineAssetVariant v = archiveVariant(QStringLiteral("Rock"), QStringLiteral("/zip/flaky"), readAll(zipPath));
    // With no digest to compare, the fault shows only when the bytes are opened as a ZIP.
    v.checksum.clear();
    // Replaces the answer that archiveVariant() registered for the same route.
    server.route(QStringLiteral("/zip/flaky"),
                 FakeHttpsServer::Response::text("<html><body>Service unavailable</body></html>"));

    DownloadManager manager;
    manager.setDownloadRoot(root->path() + QStringLiteral("/downloads"));
    const int id = manager.enqueue(v, QStringLiteral("Rock"));
    QCOMPARE(waitEnd(manager, id), QStringLiteral("failed"));
    QCOMPARE(manager.taskById(id)->error, QStringLiteral("The downloaded ZIP archive is corrupt or unreadable."));
    const QString folder = manager.taskById(id)->outputPath;
    // Without a checksum a bad file left here could pass for the finished download on retry, so it
    // has to be gone.
    QVERIFY(!QFile::exists(folder + QLatin1Char('/') + v.path));

    server.route(QStringLiteral("/zip/flaky"), FakeHttpsServer::Response::text(readAll(zipPath)));
    manager.retry(id);
    QCOMPARE(waitEnd(manager, id), QStringLiteral("completed"));
    // One request for the error page and one for the real archive: retry() did fetch again.
    QCOMPARE(server.requestCount(QStringLiteral("/zip/flaky")), 2);
    QCOMPARE(readAll(folder + QStringLiteral("/Rock_Color.png")), QByteArray(4000, 'c'));
}

// Cancels while the extractor sits on its worker thread. The task must end at once, and the
// worker, when it goes on, must leave neither extracted files nor a manifest.
void TestDownloadIndex::cancelMidExtraction()
{
    const QString zipPath = root->path() + QStringLiteral("/big.zip");
    TestZipWriter writer;
    writer.add("a.bin", QByteArray(3 * 1024 * 1024, 'a')).stored();
    writer.add("b.bin", QByteArray(3 * 1024 * 1024, 'b')).stored();
    QVERIFY(writer.write(zipPath));
    const OnlineAssetVariant v = archiveVariant(QStringLiteral("Big"), QStringLiteral("/zip/big"), readAll(zipPath));

    // The extractor asks for free space first, on its worker: hold it there
    // until the task has been cancelled.
    auto started = std::make_shared<std::atomic_bool>(false);
    // Both flags are shared pointers captured by value, so the probe can still use them on its
    // worker if this function has already returned.
    auto release = std::make_shared<std::atomic_bool>(false);
    DownloadManager manager;
    manager.setDownloadRoot(root->path() + QStringLiteral("/downloads"));
    manager.setExtractionFreeSpaceProbe([started, release](const QString &) -> qint64 {
        started->store(true);
        QElapsedTimer clock;
        clock.start();
        // The limit of 10 seconds keeps the worker from waiting for good if the test fails before
        // it sets the flag.
        while (!release->load() && clock.elapsed() < 10000)
            QThread::msleep(2);
        return -1;
    });
    const int id = manager.enqueue(v, QStringLiteral("Big"));
    // Wait until the worker is inside the probe; a cancel before that would hit the transfer
    // instead of the extraction.
    QTRY_VERIFY(started->load());
    manager.cancel(id);
    // Only after cancel(), so the extractor's next step already meets a cancelled task.
    release->store(true);
    // Read without waiting: cancel() sets the state itself and does not depend on the worker
    // finishing.
    QCOMPARE(manager.taskById(id)->state, QStringLiteral("cancelled"));
    QCOMPARE(manager.taskById(id)->error, QStringLiteral("Cancelled."));
    const QString folder = manager.taskById(id)->outputPath;
    QTRY_VERIFY(!QFile::exists(folder + QStringLiteral("/a.bin")) && !QFile::exists(folder + QStringLiteral("/b.bin")));
    // The condition above also holds before the worker has written a byte, so give it time and
    // look again.
    QTest::qWait(100);
    QVERIFY(!QFile::exists(folder + QStringLiteral("/a.bin")));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/manifest-2K-PNG.json")));
}

// The download itself succeeds here, but without its manifest the task may not count as completed.
// The verified file stays, so that a retry needs no new transfer.
void TestDownloadIndex::unwritableManifestFailsTask()
{
    const QByteArray bytes("plain texture bytes");
    server.route(QStringLiteral("/plain"), FakeHttpsServer::Response::text(bytes));
    OnlineAssetVariant v;
    v.assetId = QStringLiteral("Plain");
    v.identity = QStringLiteral("1k");
    v.path = QStringLiteral("plain.png");
    v.url = server.url(QStringLiteral("/plain")).toString();
    v.size = bytes.size();
    // Digests are compared without regard to case; md5Of() returns lower-case hex.
    v.checksum = md5Of(bytes).toUpper();
    DownloadManager manager;
    manager.setDownloadRoot(root->path());
    // The variant has no metadata: without an asset type it goes to "Other", without a provider to
    // "polyhaven".
    const QString folder = root->path() + QStringLiteral("/Other/polyhaven/Plain");
    // A folder with the manifest's name is in the way, so no file can be written there.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/manifest-1k.json")));
    QSignalSpy completed(&manager, &DownloadManager::taskCompleted);
    const int id = manager.enqueue(v, QStringLiteral("Plain"));
    QCOMPARE(waitEnd(manager, id), QStringLiteral("failed"));
    QCOMPARE(manager.taskById(id)->error, QStringLiteral("Cannot write the download manifest."));
    QCOMPARE(completed.size(), 0);
    QCOMPARE(readAll(folder + QStringLiteral("/plain.png")), bytes);
    QVERIFY(!manager.isDownloaded(v.assetId, v.identity, QString()));
    QVERIFY(!QFile::exists(indexPath()));

    // Once the obstacle is gone, a retry completes without fetching again.
    QVERIFY(QDir(folder).rmdir(QStringLiteral("manifest-1k.json")));
    manager.retry(id);
    QCOMPARE(waitEnd(manager, id), QStringLiteral("completed"));
    // Still one request: the retry found plain.png on disk with the right digest and only the
    // manifest was left to do.
    QCOMPARE(server.requestCount(QStringLiteral("/plain")), 1);
    // An empty provider reads like the null one above; both stand for polyhaven.
    QVERIFY(manager.isDownloaded(v.assetId, v.identity, QStringLiteral("")));
}

// The rows hold the raw text of an index file. Its keys have the form provider|asset|identity and
// its values are folders. "@FOLDER@" stands in for the folder because init() creates a new one for
// each row, and the test fills it in.
void TestDownloadIndex::indexLookups_data()
{
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<bool>("downloaded");

    const QByteArray folderText = "\"@FOLDER@\"";
    QTest::newRow("full key") << QByteArray("{\"ambientcg|A|1k\":" + folderText + "}") << "ambientcg" << true;
    QTest::newRow("capitalised provider") << QByteArray("{\"ambientcg|A|1k\":" + folderText + "}") << " AmbientCG " << true;
    QTest::newRow("blank provider is polyhaven") << QByteArray("{\"polyhaven|A|1k\":" + folderText + "}") << "  " << true;
    // A key of the older form has no provider part. It counts for polyhaven and, as the next row
    // shows, for no other provider.
    QTest::newRow("legacy key, polyhaven") << QByteArray("{\"A|1k\":" + folderText + "}") << "polyhaven" << true;
    QTest::newRow("legacy key, other provider") << QByteArray("{\"A|1k\":" + folderText + "}") << "ambientcg" << false;
    QTest::newRow("non-string value") << QByteArray("{\"ambientcg|A|1k\":42}") << "ambientcg" << false;
    // The closing brace is missing, so the text is no valid JSON and no entry can be read from it.
    QTest::newRow("malformed index") << QByteArray("{\"ambientcg|A|1k\":" + folderText) << "ambientcg" << false;
    QTest::newRow("array index") << QByteArray("[" + folderText + "]") << "ambientcg" << false;
}

void TestDownloadIndex::indexLookups()
{
    QFETCH(QByteArray, index);
    QFETCH(QString, provider);
    QFETCH(bool, downloaded);

    const QString folder = root->path() + QStringLiteral("/A");
    const QByteArray texture("texture");
    writeFile(folder + QStringLiteral("/t.png"), texture);
    // An older manifest: no stamps, upper-case digest, the old file name.
    const QJsonObject manifest{{QStringLiteral("files"),
                                QJsonArray{QJsonObject{{QStringLiteral("path"), QStringLiteral("t.png")},
                                                       {QStringLiteral("md5"), md5Of(texture).toUpper()},
                                                       {QStringLiteral("size"), texture.size()}}}}};
    writeFile(folder + QStringLiteral("/manifest.json"), QJsonDocument(manifest).toJson());
    // Changes the copy fetched for this row. It must be written before the manager exists, which
    // then finds it in place.
    writeFile(indexPath(), index.replace("@FOLDER@", folder.toUtf8()));

    DownloadManager manager;
    // Set up before the first query, because that query starts the check whose end is awaited
    // below.
    QSignalSpy changed(&manager, &DownloadManager::stateChanged);
    // Unstamped files are checked on a worker first.
    QVERIFY(!manager.isDownloaded(QStringLiteral("A"), QStringLiteral("1k"), provider));
    if (downloaded) {
        QVERIFY(changed.wait(5000));
        QVERIFY(manager.isDownloaded(QStringLiteral("A"), QStringLiteral("1k"), provider));
        QCOMPARE(manager.downloadedPath(QStringLiteral("A"), QStringLiteral("1k"), provider), folder);
    } else {
        // No signal can be awaited for a negative answer, so allow time in which a wrong one would
        // appear.
        QTest::qWait(100);
        QVERIFY(!manager.isDownloaded(QStringLiteral("A"), QStringLiteral("1k"), provider));
        QCOMPARE(manager.downloadedPath(QStringLiteral("A"), QStringLiteral("1k"), provider), QString());
    }
}

// A download counts only while its files match what was recorded. A changed time stamp makes the
// answer false until the content has been hashed again, and the digest then decides.
void TestDownloadIndex::changedFilesReadAsNotDownloaded()
{
    const QByteArray a("first texture"), b("second texture");
    server.route(QStringLiteral("/c/a"), FakeHttpsServer::Response::text(a));
    server.route(QStringLiteral("/c/b"), FakeHttpsServer::Response::text(b));
    OnlineAssetVariant v;
    v.assetId = QStringLiteral("C");
    v.identity = QStringLiteral("2k");
    v.path = QStringLiteral("a.png");
    v.url = server.url(QStringLiteral("/c/a")).toString();
    v.size = a.size();
    v.checksum = md5Of(a);
    // The second file has a digest of its own, so both files can be checked later without the
    // server.
    v.dependencies = {{QStringLiteral("b.png"), server.url(QStringLiteral("/c/b")).toString(), b.size(), md5Of(b)}};
    DownloadManager manager;
    manager.setDownloadRoot(root->path());
    const int id = manager.enqueue(v, QStringLiteral("C"));
    QCOMPARE(waitEnd(manager, id), QStringLiteral("completed"));
    const QString folder = manager.taskById(id)->outputPath;
    QVERIFY(manager.isDownloaded(v.assetId, v.identity, QString()));

    // Touched but identical: false until its check, then true with a signal.
    const QString pathA = folder + QStringLiteral("/a.png");
    // Access and modification time, in seconds since 1970. The content stays the same, so nothing
    // but the stamp differs from the record.
    struct utimbuf times {1000000000, 1000000000};
    QCOMPARE(utime(QFile::encodeName(pathA).constData(), &times), 0);
    QSignalSpy changed(&manager, &DownloadManager::stateChanged);
    // This query both answers false and starts the check whose signal is awaited next.
    QVERIFY(!manager.isDownloaded(v.assetId, v.identity, QString()));
    QVERIFY(changed.wait(5000));
    QVERIFY(manager.isDownloaded(v.assetId, v.identity, QString()));

    // One byte changed: false, and stays false after its check.
    QByteArray edited = b;
    // "second texture" becomes "Second texture": still 14 bytes, so the size cannot give the
    // change away, only the digest.
    edited[0] = 'S';
    writeFile(folder + QStringLiteral("/b.png"), edited);
    QVERIFY(!manager.isDownloaded(v.assetId, v.identity, QString()));
    QTest::qWait(200);
    QVERIFY(!manager.isDownloaded(v.assetId, v.identity, QString()));
    QCOMPARE(manager.downloadedPath(v.assetId, v.identity, QString()), QString());

    // Deleted: false at once.
    QVERIFY(QFile::remove(pathA));
    QVERIFY(!manager.isDownloaded(v.assetId, v.identity, QString()));
}

QTEST_GUILESS_MAIN(TestDownloadIndex)
#include "tst_downloadindex.moc"
