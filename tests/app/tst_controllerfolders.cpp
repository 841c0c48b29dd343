// Library folders and the scan queue of the controller, over real generated
// folder trees and the real library database.
#include "LibraryFixture.h"
#include "ScanFixture.h"
#include "ThumbnailFixture.h"

#include "library/FolderWalker.h"

#include <algorithm>

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>

#include <algorithm>
#include <atomic>

using namespace ScanFixture;
using namespace std::chrono_literals;

class TestControllerFolders : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;

    // A mesh with its textures: one asset.
    bool writeSmallTree(const QString &root, const QString &prefix) const
    {
        return LibraryFixture::writeFile(root + QStringLiteral("/%1_stone_BaseColor_2K.png").arg(prefix))
               && LibraryFixture::writeFile(root + QStringLiteral("/%1_stone_Normal_2K.png").arg(prefix))
               && LibraryFixture::writeFile(root + QStringLiteral("/%1_crate.fbx").arg(prefix));
    }

    static int userFolderRows()
    {
        Database database(AppController::databasePath());
        return database.open() ? int(database.userFolders().size()) : -1;
    }

    static AssetListModel &grid(AppController &controller)
    {
        return *static_cast<AssetListModel *>(controller.assetsModel());
    }

    static AssetSummary named(AppController &controller, const QString &fragment)
    {
        AssetListModel &model = grid(controller);
        for (int row = 0; row < model.rowCount(); ++row) {
            const AssetSummary asset = model.asset(model.index(row));
            if (asset.name.contains(fragment, Qt::CaseInsensitive))
                return asset;
        }
        return {};
    }

    static bool resultsHold(QAbstractItemModel *model, qint64 assetId)
    {
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->data(model->index(row, 0), UnifiedSearchModel::LocalAssetIdRole).toLongLong()
                == assetId)
                return true;
        }
        return false;
    }

private slots:
    void initTestCase() { LibraryFixture::initApplication(); }
    void init() { QVERIFY(m_fixture.makeHome()); }

    void addedFolderIsScannedIntoTheModels()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root));
        RescanCapture trace;
        AppController controller;
        // Captured when the batch ends: the follow-up queue then holds every
        // rewritten asset, and takes them one by one afterwards.
        qsizetype followUpAtEnd = -1;
        connect(&controller, &AppController::scanningChanged, &controller, [&] {
            if (!controller.scanning())
                followUpAtEnd = controller.rescanFollowUpQueue().size();
        });

        controller.addLibraryFolder(QUrl::fromLocalFile(root));
        QVERIFY(controller.scanning());
        // The folder row is shown at once, before its scan has run.
        QCOMPARE(controller.foldersModel()->rowCount(), 1);
        QVERIFY(waitScanEnd(controller));

        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete."));
        QCOMPARE(controller.assetsModel()->rowCount(), 3);
        const QStringList postScan = trace.lines(QStringLiteral("Rescan post-scan worker ns: "));
        QCOMPARE(postScan.size(), 1);
        QVERIFY2(postScan.first().endsWith(QStringLiteral(" affected: 3")), qPrintable(postScan.first()));

        // The post-scan work derived the tags and classifications.
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        const AssetSummary chair = LibraryFixture::assetNamed(database.assets(), QStringLiteral("chair"));
        QVERIFY(chair.id != 0);
        QVERIFY(!database.tagsForAsset(chair.key).isEmpty());

        QCOMPARE(followUpAtEnd, qsizetype(3));
        QTRY_VERIFY_WITH_TIMEOUT(controller.rescanFollowUpQueue().isEmpty(), 5000);
        QVERIFY(waitSettled(controller));
    }

    // A scan batch's grid is installed before its derived tags and
    // classifications are written, and already shows them; once the batch
    // ends it equals the library as stored. A tag saved while the pass works
    // makes it work its rows out again: the library is then read afresh. A
    // refresh asked for meanwhile (an image label check asks for one) and a
    // selection made meanwhile read the library only once it is written.
    void gridShowsDerivedRowsBeforeTheyAreWritten_data()
    {
        QTest::addColumn<bool>("tagMeanwhile");
        QTest::addColumn<bool>("refreshMeanwhile");
        QTest::addColumn<bool>("selectMeanwhile");
        QTest::newRow("nothing else writes") << false << false << false;
        QTest::newRow("a tag saved during the pass") << true << false << false;
        QTest::newRow("a refresh during the pass") << false << true << false;
        QTest::newRow("a selection during the pass") << false << false << true;
    }

    void gridShowsDerivedRowsBeforeTheyAreWritten()
    {
        QFETCH(bool, tagMeanwhile);
        QFETCH(bool, refreshMeanwhile);
        QFETCH(bool, selectMeanwhile);
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root));
        QSemaphore written;
        QSemaphore resume;
        AppController controller;
        controller.setPipelineProbe([&](const QString &step) {
            if (step == QLatin1String("derivation-read") && tagMeanwhile) {
                // Another writer, between the pass's read and its write.
                Database other(AppController::databasePath());
                const AssetSummary chair =
                    other.open() ? LibraryFixture::assetNamed(other.assets(), QStringLiteral("chair")) : AssetSummary();
                if (chair.id != 0)
                    other.addUserTag(chair.key, QStringLiteral("Boulder"));
            } else if (step == QLatin1String("derivation-written")) {
                // The pass holds its transaction here, until its commit.
                written.release();
                resume.tryAcquire(1, 30000);
            }
        });
        auto release = qScopeGuard([&resume] { resume.release(); });
        controller.addLibraryFolder(QUrl::fromLocalFile(root));
        QVERIFY(QTest::qWaitFor([&written] { return written.tryAcquire(); }, 30000));

        // Nothing derived is stored yet, and the grid shows every asset with
        // its derived tags.
        QTRY_COMPARE_WITH_TIMEOUT(grid(controller).rowCount(), 3, 10000);
        QVERIFY(controller.scanning());
        {
            Database database(AppController::databasePath());
            QVERIFY(database.open());
            for (const AssetSummary &asset : database.assets()) {
                for (const TagValue &tag : database.tagsForAsset(asset.key))
                    QCOMPARE(tag.source, QStringLiteral("user"));
            }
        }
        grid(controller).setSearchText(QStringLiteral("mesh"));
        QCOMPARE(grid(controller).rowCount(), 1);
        QVERIFY(named(controller, QStringLiteral("chair")).id != 0);
        grid(controller).setSearchText(QString());
        if (selectMeanwhile)
            controller.selectAsset(named(controller, QStringLiteral("chair")).id);
        if (refreshMeanwhile) {
            controller.refresh(false);
            // A read that ran now would have been installed by now.
            QTest::qWait(300);
            QTRY_VERIFY_WITH_TIMEOUT(!controller.libraryLoading(), 10000);
            grid(controller).setSearchText(QStringLiteral("mesh"));
            QCOMPARE(grid(controller).rowCount(), 1);
            grid(controller).setSearchText(QString());
        }

        release.dismiss();
        resume.release();
        QVERIFY(waitScanEnd(controller));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete."));
        QVERIFY(waitSettled(controller));
        if (selectMeanwhile) {
            // The selected asset's details show its derived tags.
            QStringList tags;
            for (const QVariant &tag : controller.selectedTags())
                tags.append(tag.toMap().value(QStringLiteral("name")).toString());
            QVERIFY2(tags.contains(QStringLiteral("Mesh")), qPrintable(tags.join(QLatin1Char(','))));
        }

        // What the grid matches on is what the library holds.
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        const QHash<QString, QStringList> stored = database.tagNamesByAssetKey();
        for (const AssetSummary &asset : database.assets()) {
            const QStringList names = stored.value(asset.key);
            QVERIFY(!names.isEmpty());
            for (const QString &name : names) {
                grid(controller).setSearchText(name);
                QVERIFY2(grid(controller).rowCount() >= 1, qPrintable(name));
            }
        }
        grid(controller).setSearchText(QStringLiteral("boulder"));
        QCOMPARE(grid(controller).rowCount(), tagMeanwhile ? 1 : 0);
        grid(controller).setSearchText(QString());
        QVERIFY(keysToDerive(database, database.assets(),
                             Taxonomy::load(QStringLiteral(":/config/taxonomy.json")).signature)
                    .isEmpty());
    }

    // While a batch runs the window counts the files walked and the assets
    // found, through the folder scans and the post-scan work; the counts go
    // with the batch.
    void scanCountsShowWhileTheBatchRuns()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root));
        WorkerHold hold({QStringLiteral("scan"), QStringLiteral("postScan")});
        AppController controller;
        controller.setWorkerGate(hold.gate());
        QSignalSpy activity(&controller, &AppController::backgroundActivityChanged);

        controller.addLibraryFolder(QUrl::fromLocalFile(root));
        QTRY_COMPARE_WITH_TIMEOUT(hold.arrived(), 1, 20000);
        // Nothing walked yet: the label alone, with its sweep.
        QCOMPARE(controller.backgroundActivityLabel(), QStringLiteral("Scanning library"));
        QVERIFY(controller.backgroundActivityIndeterminate());
        QCOMPARE(controller.backgroundActivityDetail(), QString());

        hold.release();
        QTRY_COMPARE_WITH_TIMEOUT(hold.arrived(), 2, 20000);
        QVERIFY(controller.scanning());
        QCOMPARE(controller.backgroundActivityDetail(), QString::fromUtf8("6 files \u00b7 3 assets"));
        QCOMPARE(controller.backgroundActivityLabel(), QStringLiteral("Scanning library"));
        QVERIFY(controller.backgroundActivityIndeterminate());
        QCOMPARE(controller.backgroundActivityTotal(), 0);

        hold.release();
        QVERIFY(waitScanEnd(controller));
        QCOMPARE(controller.backgroundActivityDetail(), QString());
        QVERIFY(waitSettled(controller));

        // A second batch counts from nothing again; one that found the same
        // files ends without post-scan work.
        controller.rescanFolder(folderIdFor(root));
        QTRY_COMPARE_WITH_TIMEOUT(hold.arrived(), 3, 20000);
        QCOMPARE(controller.backgroundActivityDetail(), QString());
        hold.release();
        QVERIFY(waitScanEnd(controller));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete. No changes detected."));
        QVERIFY(activity.count() > 0);
    }

    void folderAddedDuringABatchJoinsIt()
    {
        const QString first = m_fixture.libraryPath(QStringLiteral("First"));
        const QString second = m_fixture.libraryPath(QStringLiteral("Second"));
        QVERIFY(writeSmallTree(first, QStringLiteral("first")));
        QVERIFY(writeSmallTree(second, QStringLiteral("second")));
        RescanCapture trace;
        // The first folder's scan is held before it writes: a scan holding
        // the write lock would send the second folder's record to the
        // background writer, and the folder would join once that answers.
        WorkerHold hold({QStringLiteral("scan")});
        AppController controller;
        controller.setWorkerGate(hold.gate());
        QSignalSpy scanning(&controller, &AppController::scanningChanged);

        controller.addLibraryFolder(QUrl::fromLocalFile(first));
        QVERIFY(controller.scanning());
        QTRY_COMPARE_WITH_TIMEOUT(hold.arrived(), 1, 20000);
        controller.addLibraryFolder(QUrl::fromLocalFile(second));
        const qint64 secondId = folderIdFor(second);
        QVERIFY(secondId != 0);
        QCOMPARE(controller.scanQueue(), QList<qint64>{secondId});
        // Rescanning a folder already queued changes nothing.
        controller.rescanFolder(secondId);
        QCOMPARE(controller.scanQueue(), QList<qint64>{secondId});

        hold.release(100);
        QVERIFY(waitScanEnd(controller));
        // One batch: one rise and one fall, one post-scan over both folders.
        QCOMPARE(scanning.count(), 2);
        const QStringList postScan = trace.lines(QStringLiteral("Rescan post-scan worker ns: "));
        QCOMPARE(postScan.size(), 1);
        QVERIFY2(postScan.first().endsWith(QStringLiteral(" affected: 2")), qPrintable(postScan.first()));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete."));
        QCOMPARE(controller.assetsModel()->rowCount(), 2);
        QCOMPARE(controller.foldersModel()->rowCount(), 2);
        QVERIFY(waitSettled(controller));
    }

    // The start-up derivation of a library an older version scanned writes
    // in one transaction, on a large library for longer than a scan waits
    // for the write lock: a scan asked for meanwhile waits for the pass
    // rather than failing with "Unable to start scan transaction.".
    void scanWaitsForTheStartUpDerivation()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(writeSmallTree(root, QStringLiteral("plain")));
        // Scanned, its tags not yet derived.
        QVERIFY(LibraryFixture::scanInto(root, false));
        QSemaphore written;
        QSemaphore resume;
        std::atomic<bool> scanStarted{false};
        AppController controller;
        controller.setPipelineProbe([&](const QString &step) {
            if (step == QLatin1String("scan-started")) {
                scanStarted = true;
            } else if (step == QLatin1String("derivation-written") && !scanStarted) {
                // The pass holds the write lock here, until its commit.
                written.release();
                resume.tryAcquire(1, 30000);
            }
        });
        auto release = qScopeGuard([&resume] { resume.release(); });
        controller.startAsyncBootstrap();
        QVERIFY(QTest::qWaitFor([&written] { return written.tryAcquire(); }, 30000));
        QVERIFY(controller.taxonomyMaintenanceRunning());
        controller.rescanFolder(folderIdFor(root));
        QVERIFY(controller.scanning());
        QTest::qWait(500);
        QVERIFY(!scanStarted);

        release.dismiss();
        resume.release();
        QVERIFY(waitSettled(controller));
        QVERIFY(scanStarted);
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete. No changes detected."));
        QCOMPARE(grid(controller).rowCount(), 1);
    }

    void unchangedFolderEndsWithoutPostScanWork()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(writeSmallTree(root, QStringLiteral("plain")));
        AppController controller;
        controller.addLibraryFolder(QUrl::fromLocalFile(root));
        QVERIFY(waitSettled(controller));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete."));

        RescanCapture trace;
        controller.rescanFolder(folderIdFor(root));
        QVERIFY(controller.scanning());
        QVERIFY(waitScanEnd(controller));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete. No changes detected."));
        QVERIFY(trace.lines(QStringLiteral("Rescan post-scan worker")).isEmpty());
        QVERIFY(controller.rescanFollowUpQueue().isEmpty());
        QCOMPARE(controller.assetsModel()->rowCount(), 1);
    }

    // Files no larger than the size threshold make no asset on their own:
    // the batch's status says how many were left out and why, once for the
    // whole batch, whether or not it changed an asset. Folders just added
    // that hold no asset are named: their scan is no "no change". A rescan
    // that rewrites nothing does not say it again.
    void smallFilesLeftOutAreSaidOnce_data()
    {
        QTest::addColumn<bool>("withAsset");
        QTest::addColumn<QString>("status");
        QTest::newRow("only small files")
            << false
            << "Scan complete. No assets found in <first>, <second>. 3 files left out: a file of "
               "10 KB or less makes no asset on its own.";
        QTest::newRow("beside an asset")
            << true
            << "Scan complete. 3 files left out: a file of 10 KB or less makes no asset on its own.";
    }

    void smallFilesLeftOutAreSaidOnce()
    {
        QFETCH(bool, withAsset);
        QFETCH(QString, status);
        const QString first = m_fixture.libraryPath(QStringLiteral("First"));
        const QString second = m_fixture.libraryPath(QStringLiteral("Second"));
        if (withAsset)
            QVERIFY(writeSmallTree(first, QStringLiteral("big")));
        // At the threshold and under it; in two folders of one batch.
        QVERIFY(LibraryFixture::writeFile(first + QStringLiteral("/Notes/tiny_crate.fbx"), 100));
        QVERIFY(LibraryFixture::writeFile(first + QStringLiteral("/Notes/tiny_stone_Normal.png"), 10240));
        QVERIFY(LibraryFixture::writeFile(second + QStringLiteral("/small_rock.obj"), 2000));
        AppController controller;
        QStringList said;
        connect(&controller, &AppController::statusMessageChanged, &controller,
                [&] { said << controller.statusMessage(); });

        controller.addLibraryFolder(QUrl::fromLocalFile(first));
        controller.addLibraryFolder(QUrl::fromLocalFile(second));
        QVERIFY(waitSettled(controller));
        QCOMPARE(controller.statusMessage(),
                 QString(status).replace(QStringLiteral("<first>"), first)
                     .replace(QStringLiteral("<second>"), second));
        QCOMPARE(said.filter(QStringLiteral("left out")).size(), 1);
        QCOMPARE(controller.assetsModel()->rowCount(), withAsset ? 1 : 0);

        controller.rescanFolder(folderIdFor(first));
        QVERIFY(waitScanEnd(controller));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete. No changes detected."));
    }

    // A rescan whose only change is files gone from disk: the grid, the
    // search results and the selection follow, and the status says so.
    void deletionsReloadTheLibrary_data()
    {
        QTest::addColumn<QString>("removed");  // under the library folder; empty: nothing
        QTest::addColumn<QString>("selected"); // the asset selected and searched for
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("selectedStays");
        QTest::addColumn<QStringList>("selectedFiles"); // its files afterwards, when it stays
        QTest::newRow("one file of a multi-file asset")
            << "Rock/rock_wall_Normal_2K.png" << "rock" << 3 << true
            << QStringList{"rock_wall_ARM_2K.png", "rock_wall_BaseColor_2K.png"};
        QTest::newRow("a whole asset folder, another asset selected")
            << "Chair" << "sky" << 2 << true << QStringList{"sunset_sky_4k.hdr"};
        QTest::newRow("the selected asset's folder")
            << "Chair" << "chair" << 2 << false << QStringList{};
        QTest::newRow("the selected asset's only file")
            << "Sky/sunset_sky_4k.hdr" << "sky" << 2 << false << QStringList{};
        QTest::newRow("nothing")
            << "" << "rock" << 3 << true
            << QStringList{"rock_wall_ARM_2K.png", "rock_wall_BaseColor_2K.png",
                           "rock_wall_Normal_2K.png"};
    }

    void deletionsReloadTheLibrary()
    {
        QFETCH(QString, removed);
        QFETCH(QString, selected);
        QFETCH(int, rows);
        QFETCH(bool, selectedStays);
        QFETCH(QStringList, selectedFiles);
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root));
        AppController controller;
        controller.addLibraryFolder(QUrl::fromLocalFile(root));
        QVERIFY(waitSettled(controller));
        QCOMPARE(grid(controller).rowCount(), 3);
        const AssetSummary chosen = named(controller, selected);
        QVERIFY(chosen.id != 0);
        controller.selectAsset(chosen.id);
        QCOMPARE(controller.selectedAssetId(), chosen.id);
        controller.setSearchText(selected);
        QTRY_VERIFY_WITH_TIMEOUT(resultsHold(controller.unifiedSearchModel(), chosen.id), 10000);

        if (!removed.isEmpty()) {
            const QFileInfo gone(root + QLatin1Char('/') + removed);
            QVERIFY(gone.isDir() ? QDir(gone.filePath()).removeRecursively()
                                 : QFile::remove(gone.filePath()));
        }
        QSignalSpy selection(&controller, &AppController::selectedAssetChanged);
        controller.rescanFolder(folderIdFor(root));
        QVERIFY(waitScanEnd(controller));
        QCOMPARE(controller.statusMessage(), removed.isEmpty()
                                                 ? QStringLiteral("Scan complete. No changes detected.")
                                                 : QStringLiteral("Scan complete."));
        QVERIFY(waitSettled(controller));
        QCOMPARE(grid(controller).rowCount(), rows);
        const AssetSummary after = grid(controller).assetById(chosen.id);
        QCOMPARE(after.id != 0, selectedStays);
        if (selectedStays) {
            QCOMPARE(after.fileNames, selectedFiles);
            QCOMPARE(controller.selectedAssetId(), chosen.id);
            QTRY_VERIFY_WITH_TIMEOUT(resultsHold(controller.unifiedSearchModel(), chosen.id), 10000);
            if (removed.isEmpty())
                QCOMPARE(selection.count(), 0);
        } else {
            QCOMPARE(controller.selectedAssetId(), qint64(0));
            QVERIFY(controller.selectedDetails().isEmpty());
            QVERIFY(selection.count() >= 1);
            QTRY_VERIFY_WITH_TIMEOUT(!resultsHold(controller.unifiedSearchModel(), chosen.id), 10000);
        }
        // Nothing left to drop: the next rescan reports no change.
        controller.rescanFolder(folderIdFor(root));
        QVERIFY(waitScanEnd(controller));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete. No changes detected."));
        QCOMPARE(grid(controller).rowCount(), rows);
        QVERIFY(waitSettled(controller));
    }

    void failingFoldersEndWithOneLineEach()
    {
        const QString first = m_fixture.libraryPath(QStringLiteral("First"));
        const QString second = m_fixture.libraryPath(QStringLiteral("Second"));
        QVERIFY(writeSmallTree(first, QStringLiteral("first")));
        QVERIFY(writeSmallTree(second, QStringLiteral("second")));
        AppController controller;
        controller.addLibraryFolder(QUrl::fromLocalFile(first));
        controller.addLibraryFolder(QUrl::fromLocalFile(second));
        QVERIFY(waitSettled(controller));
        const qint64 firstId = folderIdFor(first);
        const qint64 secondId = folderIdFor(second);

        QVERIFY(QDir(first).removeRecursively());
        QVERIFY(QDir(second).removeRecursively());
        controller.rescanFolder(firstId);
        controller.rescanFolder(secondId);
        QVERIFY(waitScanEnd(controller));
        QCOMPARE(controller.statusMessage(),
                 QStringLiteral("Library folder is missing: %1\nLibrary folder is missing: %2")
                     .arg(first, second));
        // A failed scan rolls back: the assets stay as they were.
        QCOMPARE(controller.assetsModel()->rowCount(), 2);
    }

    void folderDeletedAfterItWasQueued()
    {
        const QString first = m_fixture.libraryPath(QStringLiteral("First"));
        const QString second = m_fixture.libraryPath(QStringLiteral("Second"));
        QVERIFY(writeSmallTree(first, QStringLiteral("first")));
        QVERIFY(writeSmallTree(second, QStringLiteral("second")));
        // Held before it writes, as in folderAddedDuringABatchJoinsIt.
        WorkerHold hold({QStringLiteral("scan")});
        AppController controller;
        controller.setWorkerGate(hold.gate());
        controller.addLibraryFolder(QUrl::fromLocalFile(first));
        QTRY_COMPARE_WITH_TIMEOUT(hold.arrived(), 1, 20000);
        controller.addLibraryFolder(QUrl::fromLocalFile(second));
        QCOMPARE(controller.scanQueue().size(), 1);
        // Gone before its turn: the batch goes on and reports it.
        QVERIFY(QDir(second).removeRecursively());
        hold.release(100);
        QVERIFY(waitScanEnd(controller));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Library folder is missing: %1").arg(second));
        QCOMPARE(controller.assetsModel()->rowCount(), 1);
        QVERIFY(waitSettled(controller));
    }

    void removalWaitsForTheBatch()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root));
        AppController controller;
        controller.addLibraryFolder(QUrl::fromLocalFile(root));
        const qint64 folderId = folderIdFor(root);
        QVERIFY(controller.scanning());

        controller.removeLibraryFolder(folderId);
        QCOMPARE(controller.statusMessage(), QStringLiteral("Wait for the current scan to finish."));
        QCOMPARE(userFolderRows(), 1);

        QVERIFY(waitSettled(controller));
        QCOMPARE(controller.assetsModel()->rowCount(), 3);
        controller.removeLibraryFolder(folderId);
        QCOMPARE(controller.statusMessage(), QStringLiteral("Library folder removed."));
        QCOMPARE(userFolderRows(), 0);
        QCOMPARE(controller.foldersModel()->rowCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(controller.assetsModel()->rowCount(), 0, 10000);
    }

    // A file lies in one library folder only, so each asset shows once. A
    // folder inside a library folder is refused, naming that folder; a
    // folder around library folders takes them in, and the user's favourite
    // and tag follow the asset to the key the outer folder gives it: the
    // same key for a texture set, another for an HDRI family named by the
    // folder taken in.
    void nestedFoldersNeverShowAFileTwice_data()
    {
        QTest::addColumn<bool>("around");
        QTest::addColumn<QString>("innerName");
        QTest::addColumn<QString>("probe");
        QTest::newRow("inside") << false << "Rock" << "rock";
        QTest::newRow("around") << true << "Rock" << "rock";
        QTest::newRow("around an HDRI folder") << true << "HDRIs" << "dusk";
    }

    void nestedFoldersNeverShowAFileTwice()
    {
        QFETCH(bool, around);
        QFETCH(QString, innerName);
        QFETCH(QString, probe);
        const QString root = m_fixture.libraryPath();
        const QString inner = root + QLatin1Char('/') + innerName;
        QVERIFY(m_fixture.writeTree(root));
        QVERIFY(LibraryFixture::writeFile(root + QStringLiteral("/HDRIs/dusk_4k.hdr")));
        AppController controller;
        controller.addLibraryFolder(QUrl::fromLocalFile(around ? inner : root));
        QVERIFY(waitSettled(controller));
        QCOMPARE(controller.assetsModel()->rowCount(), around ? 1 : 4);
        QString before;
        if (around) {
            const AssetSummary asset = named(controller, probe);
            before = asset.key;
            controller.toggleFavorite(asset.id);
            controller.selectAsset(asset.id);
            controller.addUserTag(QStringLiteral("Mossy"));
            QTRY_COMPARE(controller.libraryWrites().waiting(), 0);
        }

        // As a chooser may give it: with a trailing slash.
        const QString second = (around ? root : inner) + QLatin1Char('/');
        // The addition is written once the library's write lock is free (a
        // thumbnail or the first scan's upkeep may hold it on a busy
        // machine); what it says is said then, and may be followed at once
        // by its scan's own status.
        QStringList said;
        connect(&controller, &AppController::statusMessageChanged, &controller,
                [&] { said << controller.statusMessage(); });
        controller.addLibraryFolder(QUrl::fromLocalFile(second));
        if (!around) {
            QTRY_COMPARE(controller.statusMessage(),
                     QStringLiteral("The folder %1 is already in the library: it lies inside the "
                                    "library folder %2.")
                         .arg(inner, root));
            QVERIFY(!controller.scanning());
        } else {
            const QString takenIn = QStringLiteral("The new library folder takes in the library folders "
                                                   "inside it: %1.").arg(inner);
            const auto toldTakenIn = [&] {
                return std::any_of(said.cbegin(), said.cend(),
                                   [&](const QString &text) { return text.startsWith(takenIn); });
            };
            QTRY_VERIFY_WITH_TIMEOUT(toldTakenIn(), 60000);
            QVERIFY(waitSettled(controller));
        }
        QCOMPARE(userFolderRows(), 1);
        QCOMPARE(controller.foldersModel()->rowCount(), 1);
        QCOMPARE(folderIdFor(inner), 0);
        QSet<QString> keys;
        for (const AssetSummary &asset : grid(controller).assets())
            keys.insert(asset.key);
        QCOMPARE(keys.size(), 4);
        QCOMPARE(controller.assetsModel()->rowCount(), 4);
        if (around) {
            const AssetSummary asset = named(controller, probe);
            QCOMPARE(asset.key != before, innerName == QLatin1String("HDRIs"));
            QVERIFY(asset.favorite);
            Database database(AppController::databasePath());
            QVERIFY(database.open());
            bool tagged = false;
            for (const TagValue &tag : database.tagsForAsset(asset.key)) {
                tagged = tagged
                         || (tag.name == QLatin1String("Mossy") && tag.source == QLatin1String("user"));
            }
            QVERIFY(tagged);
        }
    }

    void onlyExistingLocalDirectoriesAreAdded_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty url") << "empty" << QString();
        QTest::newRow("remote url") << "remote" << QStringLiteral("Library path is not a folder.");
        QTest::newRow("missing path") << "missing" << QStringLiteral("Library folder is missing: %1");
        QTest::newRow("file") << "file" << QStringLiteral("Library path is not a folder.");
    }

    void onlyExistingLocalDirectoriesAreAdded()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        const QString missing = m_fixture.libraryPath(QStringLiteral("Nowhere"));
        const QString file = m_fixture.libraryPath(QStringLiteral("plain.fbx"));
        QVERIFY(LibraryFixture::writeFile(file));
        QUrl url;
        if (kind == QLatin1String("remote"))
            url = QUrl(QStringLiteral("https://example.com/library"));
        else if (kind == QLatin1String("missing"))
            url = QUrl::fromLocalFile(missing);
        else if (kind == QLatin1String("file"))
            url = QUrl::fromLocalFile(file);

        AppController controller;
        controller.addLibraryFolder(url);
        QCOMPARE(controller.statusMessage(), expected.contains(QLatin1String("%1"))
                                                 ? expected.arg(missing) : expected);
        QVERIFY(!controller.scanning());
        QVERIFY(controller.scanQueue().isEmpty());
        QCOMPARE(userFolderRows(), 0);
    }

    void lockedDatabaseAddsTheFolderOnceFree()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(writeSmallTree(root, QStringLiteral("plain")));
        AppController controller;
        {
            // Another connection holds the write lock, as a scan transaction
            // does: the folder waits for it instead of being dropped.
            Database holder(AppController::databasePath());
            QVERIFY(holder.open());
            QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE")));
            controller.addLibraryFolder(QUrl::fromLocalFile(root));
            QVERIFY2(!controller.statusMessage().contains(QStringLiteral("locked")),
                     qPrintable(controller.statusMessage()));
            QCOMPARE(controller.libraryWrites().waiting(), 1);
            QVERIFY(!controller.scanning());
            QTest::qWait(400);
            QCOMPARE(userFolderRows(), 0);
            QVERIFY(holder.exec(QStringLiteral("ROLLBACK")));
        }
        // Written, then its scan queued and run.
        QTRY_COMPARE(controller.libraryWrites().waiting(), 0);
        QVERIFY(waitSettled(controller));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete."));
        QCOMPARE(userFolderRows(), 1);
        QCOMPARE(controller.foldersModel()->rowCount(), 1);
    }

    // A folder whose first scan never completed (the application was quit
    // or killed before the scan's commit) is scanned at the next start; one
    // whose scan completed, even with nothing to index, is not.
    void unfinishedFirstScanResumesAtTheNextStart()
    {
        const QString root = m_fixture.libraryPath();
        const QString empty = m_fixture.libraryPath(QStringLiteral("Empty"));
        QVERIFY(m_fixture.writeTree(root));
        QVERIFY(QDir().mkpath(empty));
        {
            AppController controller;
            controller.addLibraryFolder(QUrl::fromLocalFile(empty));
            QVERIFY(waitSettled(controller));
            // A new folder that holds nothing is named, not called unchanged.
            QCOMPARE(controller.statusMessage(),
                     QStringLiteral("Scan complete. No assets found in %1.").arg(empty));
        }
        {
            // What a run cut short before the scan's commit leaves: the row.
            Database database(AppController::databasePath());
            QVERIFY(database.open());
            QVERIFY(database.addFolder(root) != 0);
            QCOMPARE(database.unscannedFolders(), QList<qint64>{folderIdFor(root)});
        }

        RescanCapture trace;
        AppController controller;
        QSignalSpy scanning(&controller, &AppController::scanningChanged);
        controller.startAsyncBootstrap();
        QVERIFY(QTest::qWaitFor([&] { return controller.bootstrapApplied(); }, 20000));
        QTRY_VERIFY_WITH_TIMEOUT(scanning.count() >= 2 && !controller.scanning(), 30000);
        QVERIFY(waitSettled(controller));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete."));
        QCOMPARE(controller.assetsModel()->rowCount(), 3);
        QCOMPARE(controller.foldersModel()->rowCount(), 2);
        // One folder scanned: the empty one was not.
        QCOMPARE(trace.lines(QStringLiteral("Rescan post-scan worker ns: ")).size(), 1);
        QCOMPARE(scanning.count(), 2);
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        QVERIFY(database.unscannedFolders().isEmpty());
    }

    // A share that stops answering during a rescan: once its listing has
    // waited past the notice delay the status names the folder, the assets
    // stay, and quitting waits neither for that listing nor for a thumbnail
    // render held meanwhile.
    void stalledListingIsNamedAndQuittingDoesNotWaitForIt()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root));
        QVERIFY(ThumbnailFixture::writeObj(root + QStringLiteral("/Crate/crate.obj")));
        const QString stalled = root + QStringLiteral("/Rock");
        QSemaphore answer;
        std::atomic<bool> stalling{false};
        // Its walk runs on once answered, past the controller: the test waits
        // for its end before the probe goes.
        QSemaphore scanEnded;
        FolderWalker::setListingProbe([&](const QString &folder) {
            if (stalling.load() && folder == stalled)
                answer.tryAcquire(1, 60000);
        });
        auto removeProbe = qScopeGuard([] { FolderWalker::setListingProbe({}); });
        // The crate's thumbnail render is held from the start.
        RenderSeam render;
        render.gated = true;
        AppController controller(nullptr, render.function());
        controller.setListingStallNotice(300ms);
        controller.setPipelineProbe([&scanEnded](const QString &step) {
            if (step == QLatin1String("scan-committed"))
                scanEnded.release();
        });
        controller.addLibraryFolder(QUrl::fromLocalFile(root));
        QVERIFY(waitSettled(controller));
        QVERIFY(scanEnded.tryAcquire(1, 30000));
        const int assets = controller.assetsModel()->rowCount();
        QCOMPARE(assets, 4);

        QTRY_COMPARE_WITH_TIMEOUT(render.renders.load(), 1, 20000);
        stalling = true;
        controller.rescanFolder(folderIdFor(root));
        QVERIFY(controller.scanning());
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusMessage(),
                                  QStringLiteral("%1 is not answering; its assets are kept.")
                                      .arg(QDir::toNativeSeparators(stalled)),
                                  20000);
        QVERIFY(controller.scanning());
        QCOMPARE(controller.assetsModel()->rowCount(), assets);

        QElapsedTimer quitting;
        quitting.start();
        controller.shutdown();
        const qint64 quitMs = quitting.elapsed();
        // Bounded by the waits it may take, with a margin five times what
        // the rest of a quit takes on a loaded machine: the scan and the
        // render are held until the test lets them go.
        QVERIFY2(quitMs < (WorkerRunner::kDefaultJoinBound + AppController::kThumbnailStopBound).count()
                              + 5000,
                 qPrintable(QString::number(quitMs)));
        QVERIFY(controller.workAbandoned());

        // Answered at last: the scan and the render end on their own, and
        // the library keeps every asset.
        stalling = false;
        answer.release(100);
        render.permits.release(100);
        QVERIFY(scanEnded.tryAcquire(1, 30000));
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        QCOMPARE(database.assets().size(), qsizetype(assets));
    }

    // The folder stays named for as long as it is silent, past the
    // failure's reading time and behind any text offered meanwhile, and the
    // notice goes once it answers.
    void silentFolderStaysNamedUntilItAnswers()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root));
        const QString stalled = root + QStringLiteral("/Rock");
        QSemaphore answer;
        QSemaphore scanEnded;
        FolderWalker::setListingProbe([&](const QString &folder) {
            if (folder == stalled)
                answer.tryAcquire(1, 60000);
        });
        auto removeProbe = qScopeGuard([&] {
            answer.release(100);
            scanEnded.tryAcquire(1, 30000);
            FolderWalker::setListingProbe({});
        });
        AppController controller;
        controller.setListingStallNotice(300ms);
        controller.setFailureHold(200ms);
        controller.setPipelineProbe([&scanEnded](const QString &step) {
            if (step == QLatin1String("scan-committed"))
                scanEnded.release();
        });
        QSignalSpy standing(&controller, &AppController::standingNoticeChanged);
        controller.addLibraryFolder(QUrl::fromLocalFile(root));
        const QString notice = QStringLiteral("%1 is not answering; its assets are kept.")
                                   .arg(QDir::toNativeSeparators(stalled));
        QTRY_COMPARE_WITH_TIMEOUT(controller.standingNotice(), notice, 20000);
        QTRY_COMPARE(controller.statusMessage(), notice);
        // Well past the failure's time, with a routine text offered since.
        controller.setStatus(QStringLiteral("Settings saved."));
        QTRY_COMPARE(controller.statusMessage(), QStringLiteral("Settings saved."));
        QTest::qWait(1500);
        QCOMPARE(controller.standingNotice(), notice);
        QCOMPARE(standing.count(), 1);
        QVERIFY(controller.scanning());

        answer.release(100);
        QTRY_COMPARE_WITH_TIMEOUT(controller.standingNotice(), QString(), 20000);
        QVERIFY(scanEnded.tryAcquire(1, 30000));
        QCOMPARE(standing.count(), 2);
    }

    void quittingMidBatchEndsWithinTheBound()
    {
        const QString root = m_fixture.libraryPath();
        for (int i = 0; i < 60; ++i) {
            QVERIFY(LibraryFixture::writeFile(
                root + QStringLiteral("/set%1/set%1_BaseColor_2K.png").arg(i)));
            QVERIFY(LibraryFixture::writeFile(root + QStringLiteral("/set%1/set%1_mesh.obj").arg(i)));
        }
        QElapsedTimer quitting;
        {
            AppController controller;
            controller.addLibraryFolder(QUrl::fromLocalFile(root));
            QVERIFY(controller.scanning());
            quitting.start();
            controller.shutdown();
        }
        QVERIFY2(quitting.elapsed() < WorkerRunner::kDefaultJoinBound.count() + 5000,
                 qPrintable(QString::number(quitting.elapsed())));

        // The library opens with its old content or the new one, never half:
        // a scan now either finds everything in place or writes it all.
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        QCOMPARE(database.userFolders().size(), 1);
        const qsizetype before = database.assets().size();
        QStringList messages;
        database.scan(database.userFolders().first().first, AssetAnalyzer::defaultSettings(),
                      &messages);
        const qsizetype after = database.assets().size();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
        QVERIFY2(after > 0, qPrintable(QString::number(before)));
        QVERIFY2(before == 0 || before == after,
                 qPrintable(QStringLiteral("%1 of %2").arg(before).arg(after)));
    }
};

QTEST_MAIN(TestControllerFolders)
#include "tst_controllerfolders.moc"
