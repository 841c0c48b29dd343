// A scanned library gets its mesh thumbnails through the whole road: the
// catch-up, the thumbnail service, the real offscreen renderer, the WebP
// cache and the versioned URLs in the grid and the search results.
#include "LibraryFixture.h"
#include "ScanFixture.h"
#include "ThumbnailFixture.h"

#include "preview/PreviewThumbnailImageProvider.h"
#include "search/UnifiedSearchModel.h"

#include <QSignalSpy>

namespace {

// Follows meshes from a scanned folder to a published or failed thumbnail, with nothing put in
// place of the renderer. The two cases share one home, made once, and run in order: the second
// fills the cache folder's place with a file and waits for at least two assets, so it counts on
// those the first left in the library. Both read the error from the service's finished signal and
// skip when it equals this text, so the wording must match the service's exactly.
const QString kNoBackend = QStringLiteral("No offscreen QRhi backend could be created.");

// QFile::copy neither creates folders nor overwrites, so the target's folder is made first, and a
// target that already exists gives false.
bool copyFile(const QString &from, const QString &to)
{
    return QDir().mkpath(QFileInfo(to).absolutePath()) && QFile::copy(from, to);
}

// The fixture chair, padded with a comment so that it qualifies as a mesh.
bool writeChair(const QString &folder)
{
    const QString data = QStringLiteral(KOLVEX_SOURCE_DIR "/tests/preview/data/chair");
    if (!copyFile(data + QStringLiteral("/chair.mtl"), folder + QStringLiteral("/chair.mtl"))
        || !copyFile(data + QStringLiteral("/textures/wood_albedo.png"),
                     folder + QStringLiteral("/textures/wood_albedo.png")))
        return false;
    QFile source(data + QStringLiteral("/chair.obj"));
    // Opening a file for writing does not create its folder. This relies on the copies above
    // having made it, so they have to come first.
    QFile target(folder + QStringLiteral("/chair.obj"));
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly))
        return false;
    QByteArray body = source.readAll();
    // In an OBJ file "#" starts a comment that runs to the end of the line. The padding adds 2 +
    // 12000 + 1 = 12003 bytes and leaves the geometry as it was.
    body.append("# ");
    body.append(QByteArray(12000, 'x'));
    body.append('\n');
    return target.write(body) == body.size();
}

} // namespace

class TestControllerThumbnailEndToEnd : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;

private slots:
    void initTestCase()
    {
        LibraryFixture::initApplication();
        QVERIFY(m_fixture.makeHome());
    }

    void scannedMeshesGetRenderedThumbnails()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(writeChair(root + QStringLiteral("/chair")));
        // A second mesh with a preview image named after a preview word keeps it.
        QVERIFY(ThumbnailFixture::writeObj(root + QStringLiteral("/lamp/desk_lamp.obj")));
        QVERIFY(LibraryFixture::writeFile(root + QStringLiteral("/lamp/desk_lamp_preview.png")));

        AppController controller;
        QStringList labels;
        // The activity label is passing: by the time the thumbnail is ready it may have moved on.
        // Collecting each value from before the folder is added lets the test look for "Generating
        // thumbnails" afterwards.
        connect(&controller, &AppController::backgroundActivityChanged, &controller,
                [&] { labels.append(controller.backgroundActivityLabel()); });
        QSignalSpy finished(controller.thumbnailService(), &PreviewThumbnailService::finishedWithMaterialState);
        controller.setSearchText(QStringLiteral("chair"));

        controller.addLibraryFolder(QUrl::fromLocalFile(root));
        QVERIFY(ScanFixture::waitScanEnd(controller));
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 1, 120000);
        // Of the signal's arguments, index 2 is the success flag and index 3 the error text. The
        // text is read first so that a machine that cannot draw skips the case and does not fail
        // it.
        const QString error = finished.first().at(3).toString();
        if (error == kNoBackend)
            QSKIP("No drawing QRhi on this machine (needs an X server and GL 3.3).");
        QVERIFY2(finished.first().at(2).toBool(), qPrintable(error));

        auto *grid = static_cast<AssetListModel *>(controller.assetsModel());
        const AssetSummary chair = LibraryFixture::assetNamed(grid->assets(), QStringLiteral("chair"));
        const AssetSummary lamp = LibraryFixture::assetNamed(grid->assets(), QStringLiteral("lamp"));
        QVERIFY(chair.id != 0 && lamp.id != 0);
        // The service's signal comes before the grid is known to have taken the result, so the
        // state is waited for before the URL is read.
        QTRY_COMPARE_WITH_TIMEOUT(grid->generatedThumbnailState(chair.id), int(AssetListModel::ThumbnailReady),
                                  60000);
        const QString url = grid->generatedThumbnailUrl(chair.id).toString();
        QVERIFY2(url.startsWith(QStringLiteral("image://thumbnails/")) && url.contains(QStringLiteral(".webp?v=")),
                 qPrintable(url));
        // The explicit preview wins: no render for the lamp.
        QCOMPARE(grid->generatedThumbnailState(lamp.id), int(AssetListModel::ThumbnailNone));
        QTRY_VERIFY_WITH_TIMEOUT(controller.thumbnailWorkIdle(), 60000);
        QVERIFY(labels.contains(QStringLiteral("Generating thumbnails")));
        QTRY_COMPARE(controller.backgroundActivityLabel(), QStringLiteral("Library up to date"));

        // The search results show the same picture.
        auto *results = static_cast<UnifiedSearchModel *>(controller.unifiedSearchModel());
        QTRY_VERIFY_WITH_TIMEOUT(results->rowCount() >= 1, 20000);
        const QHash<int, QByteArray> roles = results->roleNames();
        // Looks the role's number up by its name, so the test does not depend on the model's
        // numbering; -1 means that the model has no such role.
        const int thumbnailRole = roles.key(QByteArrayLiteral("thumbnailUrl"), -1);
        QVERIFY(thumbnailRole >= 0);
        QTRY_COMPARE(results->index(0, 0).data(thumbnailRole).toString(), url);

        // The provider serves the file behind the URL.
        PreviewThumbnailImageProvider provider;
        QSize size;
        const QImage served = provider.requestImage(url.mid(QStringLiteral("image://thumbnails/").size()),
                                                    &size, QSize());
        QCOMPARE(served.size(), QSize(256, 256));
    }

    void unwritableThumbnailFolderIsReported()
    {
        // The cache folder's place taken by a file: nothing can be stored.
        const QString folder = PreviewThumbnailCache::cacheDirectory();
        // The first case may have left pictures here, and a file cannot be written where a folder
        // stands. A folder that does not exist counts as removed.
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(LibraryFixture::writeFile(folder, 10));
        const QString mesh = m_fixture.libraryPath(QStringLiteral("Other")) + QStringLiteral("/crate/crate.obj");
        QVERIFY(ThumbnailFixture::writeObj(mesh));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath(QStringLiteral("Other")), false));

        AppController controller;
        QSignalSpy finished(controller.thumbnailService(), &PreviewThumbnailService::finishedWithMaterialState);
        controller.refresh(false);
        QTRY_VERIFY_WITH_TIMEOUT(controller.assetsModel()->rowCount() >= 2, 20000);
        auto *grid = static_cast<AssetListModel *>(controller.assetsModel());
        const AssetSummary crate = LibraryFixture::assetNamed(grid->assets(), QStringLiteral("crate"));
        AppController::ThumbnailCandidate candidate;
        candidate.sourcePath = mesh;
        candidate.consumers = {ThumbnailFixture::consumerFor(crate, mesh)};
        // Submitted directly, so the case does not have to wait for the catch-up to reach the
        // crate.
        QVERIFY(controller.submitThumbnailCandidate(candidate, PreviewThumbnailService::Priority));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 120000);
        const QString error = finished.first().at(3).toString();
        if (error == kNoBackend)
            QSKIP("No drawing QRhi on this machine (needs an X server and GL 3.3).");
        QCOMPARE(error, QStringLiteral("WebP thumbnail storage is unavailable."));
        QTRY_COMPARE(grid->generatedThumbnailState(crate.id), int(AssetListModel::ThumbnailFailed));
        // Clears the blocking file away so that the cache folder can be created again.
        QVERIFY(QFile::remove(folder));
    }
};

QTEST_MAIN(TestControllerThumbnailEndToEnd)
#include "tst_controllerthumbnailendtoend.moc"
