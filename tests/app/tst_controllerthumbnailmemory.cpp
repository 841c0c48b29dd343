// What a restart finds of the last run's thumbnails: the thumbnails still
// current and the imports that failed, both in the first grid, before any
// request; a changed file is tried again, and "regenerate" always tries.
// Each run is a controller of its own over the same library and cache folder,
// with the real thumbnail service and memories; the picture comes from a
// render function that stores a solid image in the real cache.
#include "LibraryFixture.h"
#include "ScanFixture.h"
#include "ThumbnailFixture.h"

#include "preview/PreviewThumbnailFailureMemory.h"

#include <QSignalSpy>

using ThumbnailFixture::writeObj;

class TestControllerThumbnailMemory : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;

    static AssetListModel &grid(AppController &controller)
    {
        return *static_cast<AssetListModel *>(controller.assetsModel());
    }
    QString meshPath(const QString &name) const
    {
        return m_fixture.libraryPath() + QStringLiteral("/%1/%1.obj").arg(name);
    }
    // Two meshes an importer reads and one it cannot (20,000 bytes of 'x').
    bool writeLibrary() const
    {
        return writeObj(meshPath(QStringLiteral("anvil"))) && writeObj(meshPath(QStringLiteral("barrel")))
               && LibraryFixture::writeFile(meshPath(QStringLiteral("broken")))
               && LibraryFixture::scanInto(m_fixture.libraryPath(), false);
    }
    static AssetSummary asset(AppController &controller, const QString &name)
    {
        return LibraryFixture::assetNamed(grid(controller).assets(), name);
    }
    static int state(AppController &controller, const QString &name)
    {
        return grid(controller).generatedThumbnailState(asset(controller, name).id);
    }
    static QStringList failureEntries()
    {
        return QDir(PreviewThumbnailFailureMemory::folder()).entryList(QDir::Files);
    }

    // What one start saw: each mesh asset's thumbnail state when the first
    // grid was shown, and whether the thumbnail service was asked anything
    // until the start's thumbnail work was over.
    struct Start
    {
        QHash<QString, int> firstGrid;
        QHash<QString, bool> publishedFirst;
        int renders = 0;
        quint64 serviceJobs = 0;
        bool settled = false;
    };
    Start start(RenderSeam &seam, const std::function<void(AppController &)> &then = {})
    {
        Start seen;
        AppController controller(nullptr, seam.function());
        const int rendersBefore = seam.renders.load();
        connect(&controller, &AppController::libraryLoadedChanged, this, [&] {
            for (const QString &name : {QStringLiteral("anvil"), QStringLiteral("barrel"),
                                        QStringLiteral("broken")}) {
                seen.firstGrid.insert(name, state(controller, name));
                seen.publishedFirst.insert(
                    name, !grid(controller).generatedThumbnailUrl(asset(controller, name).id).isEmpty());
            }
        });
        controller.startAsyncBootstrap();
        if (!QTest::qWaitFor([&] { return controller.bootstrapApplied(); }, 20000))
            return seen;
        // The catch-up armed by the start has run to its end.
        seen.settled = QTest::qWaitFor([&] {
            return controller.thumbnailCatchUpPrepared() && controller.thumbnailWorkIdle()
                   && !controller.thumbnailBatch().active;
        }, 30000);
        if (then)
            then(controller);
        seen.renders = seam.renders.load() - rendersBefore;
        seen.serviceJobs = controller.thumbnailService()->stats().importsCompleted;
        return seen;
    }

private slots:
    void initTestCase() { LibraryFixture::initApplication(); }
    void init() { QVERIFY(m_fixture.makeHome()); }

    // The first start renders two meshes and fails on the third; the next
    // start shows all three outcomes with its first grid and asks the
    // service for nothing.
    void restartShowsThumbnailsAndFailuresWithTheFirstGrid()
    {
        QVERIFY(writeLibrary());
        RenderSeam seam;
        seam.storing = true;

        const Start first = start(seam);
        QVERIFY(first.settled);
        QCOMPARE(first.firstGrid.value(QStringLiteral("anvil")), int(AssetListModel::ThumbnailNone));
        QCOMPARE(first.renders, 2);
        QCOMPARE(first.serviceJobs, quint64(3));
        QCOMPARE(failureEntries().size(), 1);

        const Start second = start(seam);
        QVERIFY(second.settled);
        QCOMPARE(second.firstGrid.value(QStringLiteral("anvil")), int(AssetListModel::ThumbnailReady));
        QCOMPARE(second.firstGrid.value(QStringLiteral("barrel")), int(AssetListModel::ThumbnailReady));
        QVERIFY(second.publishedFirst.value(QStringLiteral("anvil")));
        QCOMPARE(second.firstGrid.value(QStringLiteral("broken")), int(AssetListModel::ThumbnailFailed));
        QVERIFY(!second.publishedFirst.value(QStringLiteral("broken")));
        QCOMPARE(second.renders, 0);
        QCOMPARE(second.serviceJobs, quint64(0));
    }

    // A failed mesh changed on disk is tried again by the next start; a
    // texture of a rendered one changed likewise gets a new render.
    void changedFilesAreTriedAgain()
    {
        QVERIFY(writeLibrary());
        RenderSeam seam;
        seam.storing = true;
        QCOMPARE(start(seam).serviceJobs, quint64(3));
        const QDateTime failedAt = QFileInfo(QDir(PreviewThumbnailFailureMemory::folder())
                                                 .filePath(failureEntries().value(0)))
                                       .lastModified();

        // Rewritten, still unreadable: read again, and failed again.
        QVERIFY(LibraryFixture::writeFile(meshPath(QStringLiteral("broken")), 20001));
        const Start again = start(seam);
        QCOMPARE(again.firstGrid.value(QStringLiteral("broken")), int(AssetListModel::ThumbnailNone));
        QCOMPARE(again.firstGrid.value(QStringLiteral("anvil")), int(AssetListModel::ThumbnailReady));
        QCOMPARE(again.serviceJobs, quint64(1));
        QCOMPARE(again.renders, 0);
        QCOMPARE(failureEntries().size(), 1);
        QVERIFY(QFileInfo(QDir(PreviewThumbnailFailureMemory::folder()).filePath(failureEntries().value(0)))
                    .lastModified()
                >= failedAt);

        // Mended: rendered by the next start, and no longer remembered as failed.
        QVERIFY(writeObj(meshPath(QStringLiteral("broken"))));
        const Start mended = start(seam);
        QCOMPARE(mended.firstGrid.value(QStringLiteral("broken")), int(AssetListModel::ThumbnailNone));
        QCOMPARE(mended.renders, 1);
        QVERIFY(failureEntries().isEmpty());
        QCOMPARE(start(seam).firstGrid.value(QStringLiteral("broken")), int(AssetListModel::ThumbnailReady));
    }

    // "Regenerate" reads a remembered failure's mesh again although nothing
    // changed, and the outcome is remembered anew.
    void regenerateAlwaysTries()
    {
        QVERIFY(writeLibrary());
        RenderSeam seam;
        seam.storing = true;
        start(seam);
        QCOMPARE(failureEntries().size(), 1);
        const QString entry = QDir(PreviewThumbnailFailureMemory::folder()).filePath(failureEntries().value(0));

        quint64 jobs = 0;
        bool forgottenAtOnce = false;
        int finalState = -1;
        const Start regenerated = start(seam, [&](AppController &controller) {
            const AssetSummary broken = asset(controller, QStringLiteral("broken"));
            QTRY_VERIFY(controller.canRegenerateThumbnail(broken.id));
            // Forgotten as the regeneration goes out, once its mesh was looked at.
            QObject guard;
            QObject::connect(&controller, &AppController::assetFilesLooked, &guard,
                             [&] { forgottenAtOnce = !QFileInfo::exists(entry); });
            controller.regenerateThumbnail(broken.id);
            QVERIFY(ThumbnailFixture::filesLooked(controller, broken.id));
            QVERIFY(QTest::qWaitFor([&] {
                return controller.pendingThumbnails().isEmpty()
                       && grid(controller).generatedThumbnailState(broken.id)
                              == AssetListModel::ThumbnailFailed;
            }, 20000));
            finalState = grid(controller).generatedThumbnailState(broken.id);
            jobs = controller.thumbnailService()->stats().importsCompleted;
        });
        QCOMPARE(regenerated.firstGrid.value(QStringLiteral("broken")), int(AssetListModel::ThumbnailFailed));
        QVERIFY(forgottenAtOnce);
        QCOMPARE(finalState, int(AssetListModel::ThumbnailFailed));
        QCOMPARE(jobs, quint64(1));
        QVERIFY(QFileInfo::exists(entry));
    }

    // A folder removed and added again is scanned afresh, but its meshes'
    // outcomes are still remembered: the batch's follow-up has nothing to
    // ask for, and the thumbnails go idle in the turn the batch ends.
    void readdedFolderAsksForNothing()
    {
        QVERIFY(writeObj(meshPath(QStringLiteral("anvil"))));
        QVERIFY(writeObj(meshPath(QStringLiteral("barrel"))));
        QVERIFY(LibraryFixture::writeFile(meshPath(QStringLiteral("broken"))));
        RenderSeam seam;
        seam.storing = true;
        AppController controller(nullptr, seam.function());
        const QUrl folder = QUrl::fromLocalFile(m_fixture.libraryPath());
        controller.addLibraryFolder(folder);
        const auto settled = [&] {
            return QTest::qWaitFor([&] {
                return !controller.scanning() && controller.rescanFollowUpQueue().isEmpty()
                       && controller.thumbnailCatchUpPrepared() && controller.thumbnailWorkIdle()
                       && !controller.thumbnailBatch().active;
            }, 30000);
        };
        QVERIFY(settled());
        QCOMPARE(seam.renders.load(), 2);
        QCOMPARE(state(controller, QStringLiteral("broken")), int(AssetListModel::ThumbnailFailed));
        const quint64 jobs = controller.thumbnailService()->stats().importsCompleted;
        QCOMPARE(jobs, quint64(3));

        const qint64 folderId = ScanFixture::folderIdFor(m_fixture.libraryPath());
        controller.removeLibraryFolder(folderId);
        QTRY_COMPARE_WITH_TIMEOUT(controller.assetsModel()->rowCount(), 0, 20000);
        controller.addLibraryFolder(folder);
        QVERIFY(ScanFixture::waitScanEnd(controller));
        QCOMPARE(controller.assetsModel()->rowCount(), 3);
        QVERIFY(controller.rescanFollowUpQueue().isEmpty());
        QCOMPARE(state(controller, QStringLiteral("anvil")), int(AssetListModel::ThumbnailReady));
        QCOMPARE(state(controller, QStringLiteral("barrel")), int(AssetListModel::ThumbnailReady));
        QCOMPARE(state(controller, QStringLiteral("broken")), int(AssetListModel::ThumbnailFailed));
        QVERIFY(!controller.thumbnailBatch().active);
        QVERIFY(settled());
        QCOMPARE(controller.thumbnailService()->stats().importsCompleted, jobs);
        QCOMPARE(seam.renders.load(), 2);
    }

    // A rescan that finds a rendered mesh's texture changed asks for its
    // thumbnail again in the same run; an unchanged mesh keeps its picture.
    void rescanWithAChangedTextureRendersAgain()
    {
        QVERIFY(writeObj(meshPath(QStringLiteral("anvil"))));
        QVERIFY(writeObj(meshPath(QStringLiteral("barrel"))));
        const QString texture = m_fixture.libraryPath() + QStringLiteral("/anvil/anvil_BaseColor.png");
        QVERIFY(LibraryFixture::writeFile(texture));
        RenderSeam seam;
        seam.storing = true;
        AppController controller(nullptr, seam.function());
        controller.addLibraryFolder(QUrl::fromLocalFile(m_fixture.libraryPath()));
        const auto settled = [&] {
            return QTest::qWaitFor([&] {
                return !controller.scanning() && !controller.libraryLoading()
                       && controller.rescanFollowUpQueue().isEmpty() && controller.thumbnailCatchUpPrepared()
                       && controller.thumbnailWorkIdle() && !controller.thumbnailBatch().active;
            }, 30000);
        };
        QVERIFY(settled());
        QCOMPARE(seam.renders.load(), 2);
        QCOMPARE(state(controller, QStringLiteral("anvil")), int(AssetListModel::ThumbnailReady));
        QVERIFY(asset(controller, QStringLiteral("anvil")).fileNames.contains(QStringLiteral("anvil_BaseColor.png")));
        const QUrl anvilBefore = grid(controller).generatedThumbnailUrl(asset(controller, QStringLiteral("anvil")).id);
        const QUrl barrelBefore =
            grid(controller).generatedThumbnailUrl(asset(controller, QStringLiteral("barrel")).id);

        QVERIFY(LibraryFixture::writeFile(texture, 20001));
        controller.rescanFolder(ScanFixture::folderIdFor(m_fixture.libraryPath()));
        QVERIFY(ScanFixture::waitScanEnd(controller));
        QVERIFY(settled());
        QCOMPARE(seam.renders.load(), 3);
        QCOMPARE(state(controller, QStringLiteral("anvil")), int(AssetListModel::ThumbnailReady));
        QVERIFY(grid(controller).generatedThumbnailUrl(asset(controller, QStringLiteral("anvil")).id) != anvilBefore);
        QCOMPARE(grid(controller).generatedThumbnailUrl(asset(controller, QStringLiteral("barrel")).id),
                 barrelBefore);
    }
};

QTEST_MAIN(TestControllerThumbnailMemory)
#include "tst_controllerthumbnailmemory.moc"
