// Reading the files the online layer keeps for itself: only regular files,
// opened without waiting. A pipe, a folder or a device at a cache path, at
// the login file or at the download index answers at once.
#include "online/DownloadManager.h"
#include "online/OnlineNetworkService.h"
#include "online/OnlineThumbnailImageProvider.h"
#include "online/RegularFileReader.h"
#include "online/ambientcg/AmbientCgProvider.h"
#include "online/polyhaven/PolyHavenProvider.h"
#include "online/sketchfab/SketchfabProvider.h"
#include "online/sketchfab/WindowsSecureStateStore.h"

#include "OnlineTestEnvironment.h"
#include "TestFiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using Result = RegularFileReader::Result;
// The result type has to be known to the meta-object system before kinds_data() can use it as a
// column and QFETCH can read it back.
Q_DECLARE_METATYPE(RegularFileReader::Result)

class TestRegularFileReader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    // Shared by both tests and not emptied between rows, unlike the application folders. So
    // kinds() names each file after its row, and the download root of pipeAtAKeptFile() lies in
    // here too.
    QTemporaryDir m_dir;

    static QString appData()
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        OnlineTestEnvironment::isolateHome(m_home);
    }

    // Runs before each data row, not once per test. Without it the pipe left by the "download
    // index" row would still lie at the index path when the "download manifest" row writes a real
    // index there.
    void init()
    {
        QDir(appData()).removeRecursively();
        QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).removeRecursively();
    }

    void kinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Result>("expected");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("regular") << "regular" << Result::Read << QByteArray("{\"a\":1}");
        QTest::newRow("empty regular") << "empty" << Result::Read << QByteArray();
        QTest::newRow("link to a regular file") << "link" << Result::Read << QByteArray("{\"a\":1}");
        // kinds() reads with a limit of 64, and the limit is inclusive: 64 bytes are read, while
        // the 65 bytes of the next row give TooLarge.
        QTest::newRow("at the bound") << "bound" << Result::Read << QByteArray(64, 'x');
        QTest::newRow("past the bound") << "large" << Result::TooLarge << QByteArray();
        QTest::newRow("missing") << "missing" << Result::Missing << QByteArray();
        // A path whose parent folders do not exist gives the same answer as an absent file in an
        // existing folder, so a caller need not create the folder before reading.
        QTest::newRow("missing folder") << "missing folder" << Result::Missing << QByteArray();
        QTest::newRow("pipe") << "pipe" << Result::NotRegular << QByteArray();
        QTest::newRow("link to a pipe") << "link to pipe" << Result::NotRegular << QByteArray();
        QTest::newRow("folder") << "folder" << Result::NotRegular << QByteArray();
        // The device row creates nothing: kinds() points the path at /dev/zero, which can be
        // opened and never reaches an end.
        QTest::newRow("device") << "device" << Result::NotRegular << QByteArray();
    }

    void kinds()
    {
        QFETCH(QString, kind);
        QFETCH(Result, expected);
        QFETCH(QByteArray, bytes);

        // Row names are unique, so each row gets a path that no earlier row has used.
        QString path = m_dir.filePath(QTest::currentDataTag());
        if (kind == "regular" || kind == "empty" || kind == "bound") {
            QVERIFY(TestFiles::writeFile(path, bytes));
        } else if (kind == "link") {
            QVERIFY(TestFiles::writeFile(path + ".target", bytes));
            QVERIFY(QFile::link(path + ".target", path));
        } else if (kind == "large") {
            QVERIFY(TestFiles::writeFile(path, QByteArray(65, 'x')));
        } else if (kind == "missing folder") {
            path = m_dir.filePath("no/such/folder/file.json");
        } else if (kind == "pipe") {
            // Nobody opens this pipe for writing. A plain blocking open for reading would wait
            // there until someone did.
            QVERIFY(TestFiles::makeFifo(path));
        } else if (kind == "link to pipe") {
            QVERIFY(TestFiles::makeFifo(path + ".target"));
            QVERIFY(QFile::link(path + ".target", path));
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "device") {
            path = QStringLiteral("/dev/zero");
        }

        // A marker that no row expects as file contents. It shows that a refused read leaves the
        // buffer alone, and in the "empty regular" row that a successful read does replace it,
        // with nothing.
        QByteArray read = "untouched";
        // No row expects Failed, so a call that never assigned its result cannot pass the
        // comparison below.
        Result result = Result::Failed;
        QVERIFY(TestFiles::returnsWithoutWriter(
            path, [&] { result = RegularFileReader::read(path, 64, &read); }));
        QCOMPARE(result, expected);
        QCOMPARE(read, expected == Result::Read ? bytes : QByteArray("untouched"));
    }

    // Every reader of a kept file, with a pipe where the file belongs: each
    // returns at once and takes nothing from it.
    void pipeAtAKeptFile_data()
    {
        // The place is both the row name and the key that picks a branch in pipeAtAKeptFile(). A
        // name without a branch leaves the pipe path empty and fails there.
        QTest::addColumn<QString>("place");
        for (const char *place : {"Poly Haven files cache", "Poly Haven asset list cache",
                                  "ambientCG cache", "Sketchfab query cache", "Sketchfab login",
                                  "download index", "download manifest", "online thumbnail"})
            QTest::newRow(place) << QString::fromLatin1(place);
    }

    // Each branch fills in three things: where the pipe goes, the call that reads that path, and a
    // check that nothing came of it. The common end then makes the pipe, runs the call and checks.
    // Objects are built in the branch while the path is still free, except for the login and the
    // index, where building the object is itself the read.
    void pipeAtAKeptFile()
    {
        QFETCH(QString, place);
        OnlineNetworkService network;
        // Declared before the two function objects, which hold the providers. Locals go in reverse
        // order, so the providers are destroyed while the manager and the network they refer to
        // still exist.
        std::unique_ptr<DownloadManager> downloads;
        const auto makeDownloads = [&] {
            downloads = std::make_unique<DownloadManager>();
            downloads->setDownloadRoot(m_dir.filePath(QStringLiteral("downloads")));
        };

        QString pipe;
        std::function<void()> call;
        std::function<bool()> nothingTaken;
        if (place == "Poly Haven files cache" || place == "Poly Haven asset list cache") {
            makeDownloads();
            auto provider = std::make_shared<PolyHavenProvider>(network, *downloads);
            const bool files = place == "Poly Haven files cache";
            pipe = provider->cacheDirectory()
                   + (files ? QStringLiteral("/files_rock.json") : QStringLiteral("/assets.json"));
            call = files ? std::function<void()>([provider] { provider->loadCachedVariants("rock"); })
                         : std::function<void()>([provider] { provider->loadCachedAssets(); });
            // One check serves both Poly Haven rows: variants come from the files cache, model
            // rows from the asset list.
            nothingTaken = [provider] {
                return provider->variantCount() == 0 && provider->model()->rowCount() == 0;
            };
        } else if (place == "ambientCG cache") {
            makeDownloads();
            // The service address is a local one, so a request made by mistake would not reach the
            // public service.
            auto provider = std::make_shared<AmbientCgProvider>(network, *downloads, nullptr,
                                                                QUrl("https://127.0.0.1:9"));
            pipe = provider->cacheFilePath(QStringLiteral("Bricks075A"));
            call = [provider] { provider->loadCached(QStringLiteral("Bricks075A")); };
            nothingTaken = [provider] { return provider->variantCount() == 0; };
        } else if (place == "Sketchfab query cache") {
            makeDownloads();
            auto provider = std::make_shared<SketchfabProvider>(
                network, *downloads, nullptr, QUrl("https://127.0.0.1:9"), QUrl("https://127.0.0.1:9"));
            pipe = provider->cachePath(QStringLiteral("chair"));
            // Shared by the two lambdas: the call stores its answer here and the check looks at it
            // afterwards.
            auto cached = std::make_shared<SketchfabCachedQuery>();
            call = [provider, cached] { *cached = provider->cachedQuery(QStringLiteral("chair")); };
            nothingTaken = [cached] { return cached->assets.isEmpty(); };
        } else if (place == "Sketchfab login") {
            // The provider reads its login when it is made: at every start.
            makeDownloads();
            // This store only tells where the login file lies. No provider may exist yet, because
            // its constructor is the call under test.
            pipe = WindowsSecureStateStore(QStringLiteral("sketchfab-auth.dat"), QString()).path();
            auto provider = std::make_shared<std::unique_ptr<SketchfabProvider>>();
            call = [&, provider] {
                *provider = std::make_unique<SketchfabProvider>(
                    network, *downloads, nullptr, QUrl("https://127.0.0.1:9"), QUrl("https://127.0.0.1:9"));
            };
            // The first half proves that the constructor ran to its end, the second that it took
            // no login from the pipe.
            nothingTaken = [provider] { return *provider && !(*provider)->isConnected(); };
        } else if (place == "download index") {
            pipe = appData() + QStringLiteral("/online-downloads.json");
            call = [&] { makeDownloads(); };
            nothingTaken = [&] { return downloads && downloads->rowCount() == 0; };
        } else if (place == "download manifest") {
            const QString folder = m_dir.filePath(QStringLiteral("downloads/Meshes/sketchfab/abc"));
            QVERIFY(QDir().mkpath(folder));
            // The index maps provider, asset and variant, joined by bars, to a folder. The same
            // three values are passed to isDownloaded() below, so the lookup gets as far as the
            // manifest in that folder.
            QVERIFY(TestFiles::writeFile(
                appData() + QStringLiteral("/online-downloads.json"),
                QJsonDocument(QJsonObject{{"sketchfab|abc|gltf", folder}}).toJson()));
            // The index has to be on disk before this, since the manager reads it when it is made.
            // The manifest path is still empty at this point and gets its pipe only further down.
            makeDownloads();
            pipe = folder + QStringLiteral("/manifest-gltf.json");
            // Starts as true, so that false can only come from the call.
            auto downloaded = std::make_shared<bool>(true);
            call = [&, downloaded] {
                *downloaded = downloads->isDownloaded(QStringLiteral("abc"), QStringLiteral("gltf"),
                                                      QStringLiteral("sketchfab"));
            };
            nothingTaken = [downloaded] { return !*downloaded; };
        } else if (place == "online thumbnail") {
            const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
            pipe = OnlineThumbnailImageProvider::filePathForId(id);
            QVERIFY(!pipe.isEmpty());
            // Starts as a real one-pixel image, so a null image afterwards proves that the
            // provider answered and had nothing to show.
            auto image = std::make_shared<QImage>(QImage(1, 1, QImage::Format_RGB32));
            call = [id, image] {
                OnlineThumbnailImageProvider provider;
                QSize size;
                *image = provider.requestImage(id, &size, QSize());
            };
            nothingTaken = [image] { return image->isNull(); };
        }
        QVERIFY(!pipe.isEmpty());
        QVERIFY(TestFiles::makeFifo(pipe));
        // The time check comes before the result check: if the call had not returned, the state
        // looked at by nothingTaken() would mean nothing.
        QVERIFY2(TestFiles::returnsWithoutWriter(pipe, call), "the reader waited on the pipe");
        QVERIFY(nothingTaken());
    }
};

QTEST_MAIN(TestRegularFileReader)
#include "tst_regularfilereader.moc"
