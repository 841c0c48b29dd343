// The thumbnail catch-up against the scan pipeline: a scan that holds the
// pipeline while the catch-up feeds or is due, and the follow-up of a batch,
// which asks for the rewritten assets' thumbnails before the catch-up runs.
// Real scans, the real thumbnail service and small real OBJ meshes; the
// picture comes from a render function that can block, and the scans can be
// held at their start.
#include "LibraryFixture.h"
#include "ScanFixture.h"
#include "ThumbnailFixture.h"

#include "library/AppSettings.h"
#include "library/LibraryFile.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>

#include <atomic>

using ScanFixture::folderIdFor;
using ScanFixture::waitScanEnd;
using ThumbnailFixture::loadWithoutCatchUp;
using ThumbnailFixture::meshIn;
using ThumbnailFixture::writeMeshFolders;
using ThumbnailFixture::writeObj;

class TestControllerCatchUp : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;

    static AssetListModel &grid(AppController &controller)
    {
        return *static_cast<AssetListModel *>(controller.assetsModel());
    }
    // One folder per name, each holding `<name>.obj`; scanned and shown.
    QString meshPath(const QString &name) const { return meshIn(m_fixture.libraryPath(), name); }
    bool writeMeshes(const QStringList &names) const
    {
        return writeMeshFolders(m_fixture.libraryPath(), names)
               && LibraryFixture::scanInto(m_fixture.libraryPath(), false);
    }
    static bool load(AppController &controller, int assets) { return loadWithoutCatchUp(controller, assets); }
    static bool allReady(AppController &controller)
    {
        for (const AssetSummary &asset : grid(controller).assets()) {
            if (asset.hasMesh
                && grid(controller).generatedThumbnailState(asset.id) != AssetListModel::ThumbnailReady)
                return false;
        }
        return true;
    }
    // Nothing of the thumbnails left: no batch, no feed, the window idle.
    static bool thumbnailsSettled(AppController &controller)
    {
        return QTest::qWaitFor([&] {
            return !controller.thumbnailBatch().active && controller.thumbnailWorkIdle()
                   && controller.rescanFollowUpQueue().isEmpty()
                   && controller.backgroundActivityLabel() == QStringLiteral("Library up to date");
        }, 20000);
    }

private slots:
    void initTestCase() { LibraryFixture::initApplication(); }
    void init() { QVERIFY(m_fixture.makeHome()); }

    // The catch-up does not feed while a scan holds the pipeline; when the
    // scan ends it goes on with what it had left.
    void scanStartedMidFeedResumesTheCatchUp()
    {
        const QStringList names{QStringLiteral("anvil"), QStringLiteral("barrel"),
                                QStringLiteral("crate"), QStringLiteral("drum")};
        QVERIFY(writeMeshes(names));
        const qint64 folderId = folderIdFor(m_fixture.libraryPath());
        QVERIFY(folderId != 0);
        RenderSeam seam;
        seam.gated = true;
        WorkerHold hold({QStringLiteral("scan")});
        AppController controller(nullptr, seam.function());
        controller.setWorkerGate(hold.gate());
        QVERIFY(load(controller, int(names.size())));

        controller.startThumbnailCatchUp();
        QTRY_COMPARE_WITH_TIMEOUT(seam.renders.load(), 1, 20000);
        QCOMPARE(controller.pendingThumbnails().size(), 2);

        // A rescan starts while two thumbnails are on their way; it is held
        // at its start, so they finish while it runs.
        controller.rescanFolder(folderId);
        QVERIFY(controller.scanning());
        QTRY_COMPARE_WITH_TIMEOUT(hold.arrived(), 1, 20000);
        seam.permits.release(100);
        QTRY_VERIFY_WITH_TIMEOUT(controller.pendingThumbnails().isEmpty(), 20000);
        QVERIFY(controller.scanning());
        QVERIFY(controller.thumbnailCatchUpActive());
        QCOMPARE(controller.thumbnailCatchUpQueue().size(), 2);
        QCOMPARE(controller.backgroundActivityLabel(), QStringLiteral("Scanning library"));

        hold.release();
        QVERIFY(waitScanEnd(controller));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete. No changes detected."));
        QTRY_VERIFY_WITH_TIMEOUT(allReady(controller), 20000);
        QCOMPARE(seam.renders.load(), int(names.size()));
        QVERIFY(thumbnailsSettled(controller));
        QVERIFY(!controller.thumbnailCatchUpActive());
    }

    // The catch-up runs on its own after a scan or a restore: when it cannot
    // read the library the window says so, and a routine text set meanwhile
    // does not take its place.
    void catchUpThatCannotReadTheLibraryIsTold()
    {
        QVERIFY(writeMeshes({QStringLiteral("anvil")}));
        RenderSeam seam;
        AppController controller(nullptr, seam.function());
        controller.setFailureHold(std::chrono::milliseconds(60000));
        QVERIFY(load(controller, 1));
        const QString reason = QStringLiteral("The library file is being restored.");
        LibraryFile::hold(AppController::databasePath(), reason);
        auto release = qScopeGuard([] { LibraryFile::release(AppController::databasePath()); });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("catch-up preparation failed")));
        controller.startThumbnailCatchUp();
        const QString told = QStringLiteral("The thumbnails could not be brought up to date: %1").arg(reason);
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusMessage(), told, 20000);
        controller.setStatus(QStringLiteral("Scan complete."));
        QCOMPARE(controller.statusMessage(), told);
        QCOMPARE(seam.renders.load(), 0);
    }

    // With rescan-on-open the start-up's catch-up falls due while the rescan
    // of an unchanged library runs: it runs once the rescan is over.
    void rescanOnOpenWithAnUnchangedLibraryPublishesThumbnails()
    {
        Settings settings = AppSettings::load();
        settings.rescanOnOpen = true;
        AppSettings::save(settings);
        const QStringList names{QStringLiteral("anvil"), QStringLiteral("barrel")};
        QVERIFY(writeMeshes(names));
        RenderSeam seam;
        WorkerHold hold({QStringLiteral("scan")});
        AppController controller(nullptr, seam.function());
        controller.setWorkerGate(hold.gate());

        controller.startAsyncBootstrap();
        QTRY_VERIFY_WITH_TIMEOUT(controller.bootstrapApplied(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(hold.arrived(), 1, 20000);
        QVERIFY(controller.scanning());
        // Its timer runs out within the scan and is refused.
        QTRY_VERIFY_WITH_TIMEOUT(!controller.thumbnailCatchUpTimerActive(), 20000);
        QVERIFY(!controller.thumbnailCatchUpPreparing());
        QVERIFY(!controller.thumbnailCatchUpPrepared());
        QCOMPARE(seam.renders.load(), 0);

        hold.release();
        QVERIFY(waitScanEnd(controller));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete. No changes detected."));
        QTRY_VERIFY_WITH_TIMEOUT(allReady(controller), 20000);
        QCOMPARE(seam.renders.load(), int(names.size()));
        QVERIFY(thumbnailsSettled(controller));
    }

    // A batch that rewrote only assets without a mesh leaves no follow-up:
    // nothing waits for a timer, and the thumbnails go idle at once.
    void followUpOverTexturesOnlyEndsAtOnce()
    {
        const QString root = m_fixture.libraryPath();
        for (const QString &file : {QStringLiteral("Rock/rock_wall_BaseColor_2K.png"),
                                    QStringLiteral("Rock/rock_wall_Normal_2K.png"),
                                    QStringLiteral("Moss/moss_floor_BaseColor_2K.png"),
                                    QStringLiteral("Moss/moss_floor_Roughness_2K.png"),
                                    QStringLiteral("Bark/bark_BaseColor_1K.jpg"),
                                    QStringLiteral("Sky/sunset_sky_4k.hdr")}) {
            QVERIFY(LibraryFixture::writeFile(root + QLatin1Char('/') + file));
        }
        RenderSeam seam;
        AppController controller(nullptr, seam.function());
        qsizetype followUpWhenReleased = -1;
        connect(&controller, &AppController::scanningChanged, this, [&] {
            if (!controller.scanning())
                followUpWhenReleased = controller.rescanFollowUpQueue().size();
        });
        controller.addLibraryFolder(QUrl::fromLocalFile(root));
        QVERIFY(waitScanEnd(controller));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete."));
        QCOMPARE(controller.assetsModel()->rowCount(), 4);
        // The four rewritten assets were queued, and all passed over in the
        // same turn the batch ended.
        QCOMPARE(followUpWhenReleased, qsizetype(4));
        QVERIFY(controller.rescanFollowUpQueue().isEmpty());
        QVERIFY(!controller.thumbnailBatch().active);
        QVERIFY(!controller.backgroundActivityActive());
        QVERIFY(controller.thumbnailCatchUpTimerActive());
        QVERIFY(thumbnailsSettled(controller));
        QCOMPARE(seam.renders.load(), 0);
    }

    // The follow-up's thumbnails are in the batch total from the start, so the
    // window counts "0 / 3" rather than a total that grows with each request;
    // the requests themselves stay 75 ms apart and every one is counted once.
    void followUpCountsItsThumbnailsUpFront()
    {
        const QStringList names{QStringLiteral("anvil"), QStringLiteral("barrel"),
                                QStringLiteral("crate")};
        for (const QString &name : names)
            QVERIFY(writeObj(meshPath(name)));
        QVERIFY(LibraryFixture::writeFile(m_fixture.libraryPath()
                                          + QStringLiteral("/Rock/rock_wall_BaseColor_2K.png")));
        RenderSeam seam;
        seam.gated = true;
        AppController controller(nullptr, seam.function());
        int totalWhenReleased = -1;
        connect(&controller, &AppController::scanningChanged, this, [&] {
            if (!controller.scanning())
                totalWhenReleased = controller.thumbnailBatch().total;
        });
        controller.addLibraryFolder(QUrl::fromLocalFile(m_fixture.libraryPath()));
        QVERIFY(waitScanEnd(controller));
        QCOMPARE(totalWhenReleased, 3);
        QCOMPARE(controller.backgroundActivityLabel(), QStringLiteral("Generating thumbnails"));
        QVERIFY(!controller.backgroundActivityIndeterminate());
        QCOMPARE(controller.backgroundActivityTotal(), 3);
        QCOMPARE(controller.backgroundActivityCompleted(), 0);
        // The first mesh was asked for at once; the others wait their turn.
        QCOMPARE(controller.pendingThumbnails().size(), 1);

        seam.permits.release(100);
        QTRY_VERIFY_WITH_TIMEOUT(allReady(controller), 20000);
        QCOMPARE(controller.thumbnailBatch().total, 3);
        QCOMPARE(controller.thumbnailBatch().completed, 3);
        QVERIFY(thumbnailsSettled(controller));
        QCOMPARE(seam.renders.load(), 3);
    }

    // A mesh whose thumbnail failed, mended on disk and found by a rescan, is
    // tried again in the same run.
    void mendedMeshIsTriedAgainAfterARescan()
    {
        const QString broken = meshPath(QStringLiteral("broken"));
        QVERIFY(LibraryFixture::writeFile(broken));
        QVERIFY(writeMeshes({QStringLiteral("anvil")}));
        RenderSeam seam;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller, 2));
        const qint64 brokenId = LibraryFixture::assetNamed(grid(controller).assets(), QStringLiteral("broken")).id;
        controller.startThumbnailCatchUp();
        QTRY_COMPARE_WITH_TIMEOUT(grid(controller).generatedThumbnailState(brokenId),
                                  int(AssetListModel::ThumbnailFailed), 20000);
        QVERIFY(thumbnailsSettled(controller));
        QCOMPARE(seam.renders.load(), 1);

        QVERIFY(writeObj(broken, 20500));
        controller.rescanFolder(folderIdFor(m_fixture.libraryPath()));
        QVERIFY(waitScanEnd(controller));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete."));
        QTRY_COMPARE_WITH_TIMEOUT(grid(controller).generatedThumbnailState(brokenId),
                                  int(AssetListModel::ThumbnailReady), 20000);
        QCOMPARE(seam.renders.load(), 2);
        QVERIFY(thumbnailsSettled(controller));
    }

    // A share may stop answering at any time: neither the catch-up nor the
    // follow-up of a scan looks at a mesh or its maps from the window's
    // thread (the catch-up's worker looks, the follow-up takes what the scan
    // has just recorded), and what they ask for is still rendered.
    void thumbnailsAreAskedForWithoutLookingOnTheWindow_data()
    {
        QTest::addColumn<bool>("followUp");
        QTest::newRow("catch-up") << false;
        QTest::newRow("scan follow-up") << true;
    }
    void thumbnailsAreAskedForWithoutLookingOnTheWindow()
    {
        QFETCH(bool, followUp);
        const QStringList names{QStringLiteral("anvil"), QStringLiteral("barrel"),
                                QStringLiteral("crate")};
        for (const QString &name : names)
            QVERIFY(writeObj(meshPath(name)));
        QVERIFY(LibraryFixture::writeFile(m_fixture.libraryPath()
                                          + QStringLiteral("/anvil/anvil_basecolor.png")));
        if (!followUp)
            QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath(), false));
        RenderSeam seam;
        AppController controller(nullptr, seam.function());
        QThread *const window = QThread::currentThread();
        std::atomic<int> lookedOnWindow{0};
        std::atomic<int> looked{0};
        controller.setFileLook([&](const QString &path) {
            ++looked;
            if (QThread::currentThread() == window)
                ++lookedOnWindow;
            return FileStamp::of(path);
        });
        if (followUp) {
            controller.addLibraryFolder(QUrl::fromLocalFile(m_fixture.libraryPath()));
            QVERIFY(waitScanEnd(controller));
        } else {
            QVERIFY(load(controller, int(names.size())));
            controller.startThumbnailCatchUp();
        }
        QTRY_VERIFY_WITH_TIMEOUT(allReady(controller), 20000);
        QVERIFY(thumbnailsSettled(controller));
        QCOMPARE(seam.renders.load(), int(names.size()));
        QCOMPARE(lookedOnWindow.load(), 0);
        if (!followUp)
            QVERIFY(looked.load() > 0); // the worker looked through the seam
    }
};

QTEST_MAIN(TestControllerCatchUp)
#include "tst_controllercatchup.moc"
