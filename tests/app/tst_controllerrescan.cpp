// The full rescan and the generated-cache clear of the controller, over real
// generated folder trees and the real library database.
#include "LibraryFixture.h"
#include "ScanFixture.h"

#include "library/AppSettings.h"
#include "preview/PreviewThumbnailCache.h"

#include <QSignalSpy>

using namespace ScanFixture;

// Tests fill a temporary home with small folder trees, scan them into the database, and then run a
// controller over the result. A rescan first lists the folders on a worker and then scans them as
// a batch, and the tests act at chosen points of that path. RescanCapture gathers the trace lines
// of each stage and is created before the controller so that none is missed. waitScanEnd is used
// where the scan's own outcome matters, waitSettled where the work that follows it must be
// finished too.
class TestControllerRescan : public QObject
{
    Q_OBJECT

private:
    // Qt Test runs all the tests on one object, so this member is shared; init() gives it a new
    // home before each of them.
    LibraryFixture m_fixture;

    bool writeSmallTree(const QString &root, const QString &prefix) const
    {
        // The three files come out as one asset, so two such trees give two rows in the model. The
        // prefix keeps the file names of different trees apart. The first write that fails ends
        // the chain and returns false.
        return LibraryFixture::writeFile(root + QStringLiteral("/%1_stone_BaseColor_2K.png").arg(prefix))
               && LibraryFixture::writeFile(root + QStringLiteral("/%1_stone_Normal_2K.png").arg(prefix))
               && LibraryFixture::writeFile(root + QStringLiteral("/%1_crate.fbx").arg(prefix));
    }

private slots:
    void initTestCase() { LibraryFixture::initApplication(); }
    // Runs before each test. If the home cannot be made, Qt Test records the failure and skips
    // that test's body.
    void init() { QVERIFY(m_fixture.makeHome()); }

    void noFoldersToRescan()
    {
        RescanCapture trace;
        AppController controller;
        QSignalSpy scanning(&controller, &AppController::scanningChanged);
        controller.rescanAll();
        // Scanning is already on when rescanAll() returns, before the worker has found that there
        // is nothing to do.
        QVERIFY(controller.scanning());
        QVERIFY(waitScanEnd(controller));
        // One signal for the start and one for the end, even with no folder to scan.
        QCOMPARE(scanning.count(), 2);
        QCOMPARE(controller.statusMessage(), QStringLiteral("No library folders to rescan."));

        // The order matters: the state is set and announced before the worker is created, so the
        // interface shows the scan from its first moment.
        const QStringList steps{"entered", "state-set", "scanningChanged-emitted",
                                "lightweight-inputs-captured", "worker-created", "worker-started"};
        const QStringList gui = trace.lines(QStringLiteral("Rescan GUI "));
        // Six steps plus the event-loop-yield line make seven. That last line is written once the
        // event loop gets control back, so it is polled for.
        QTRY_COMPARE(trace.lines(QStringLiteral("Rescan GUI ")).size(), steps.size() + 1);
        for (int i = 0; i < steps.size(); ++i)
            QVERIFY2(gui.at(i).startsWith(QStringLiteral("Rescan GUI %1 ns: ").arg(steps.at(i))),
                     qPrintable(gui.at(i)));
        QVERIFY(trace.lines(QStringLiteral("Rescan GUI ")).last().startsWith(
            QStringLiteral("Rescan GUI event-loop-yield ns: ")));
        QCOMPARE(trace.lines(QStringLiteral("Rescan root enumeration worker entered ns: ")).size(), 1);
        // The enumeration worker runs and reports even for an empty library, with a count of 0.
        const QStringList done = trace.lines(QStringLiteral("Rescan root enumeration worker ns: "));
        QCOMPARE(done.size(), 1);
        QVERIFY2(done.first().endsWith(QStringLiteral(" roots: 0")), qPrintable(done.first()));
    }

    void managedFoldersAreRescanned()
    {
        const QString user = m_fixture.libraryPath(QStringLiteral("User"));
        const QString managed = m_fixture.libraryPath(QStringLiteral("Downloads"));
        QVERIFY(writeSmallTree(user, QStringLiteral("user")));
        QVERIFY(writeSmallTree(managed, QStringLiteral("managed")));
        // Only the user's folder is scanned beforehand, which is why the rescan below counts one
        // affected asset and not two.
        QVERIFY(LibraryFixture::scanInto(user));
        {
            // A finished download's folder, not scanned yet.
            Database database(AppController::databasePath());
            // The connection lives in its own scope, so it is closed before the controller starts
            // working on the same database.
            QVERIFY(database.open());
            QVERIFY(database.addManagedFolder(managed) != 0);
        }
        RescanCapture trace;
        AppController controller;
        controller.rescanAll();
        QVERIFY(waitSettled(controller));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete."));
        // One root is the user's folder and the other is the managed one: the enumeration takes
        // both kinds.
        QVERIFY(trace.lines(QStringLiteral("Rescan root enumeration worker ns: ")).first().endsWith(
            QStringLiteral(" roots: 2")));
        // Only the managed folder's assets were new.
        QVERIFY(trace.lines(QStringLiteral("Rescan post-scan worker ns: ")).first().endsWith(
            QStringLiteral(" affected: 1")));
        // One asset from each tree, so the managed folder's content is shown although the folder
        // itself is not listed.
        QCOMPARE(controller.assetsModel()->rowCount(), 2);
        // The folder list shows the user's folders only.
        QCOMPARE(controller.foldersModel()->rowCount(), 1);

        // A full rescan while the pipeline is busy is ignored.
        controller.rescanFolder(folderIdFor(user));
        QVERIFY(controller.scanning());
        // The count is taken with the folder scan already running. An ignored rescanAll() must
        // leave it unchanged, without even an "entered" line.
        const qsizetype guiLines = trace.lines(QStringLiteral("Rescan GUI")).size();
        controller.rescanAll();
        QCOMPARE(trace.lines(QStringLiteral("Rescan GUI")).size(), guiLines);
        // Lets the folder's scan finish before the controller is destroyed.
        QVERIFY(waitSettled(controller));
    }

    void folderAddedDuringTheEnumerationIsScannedFirstAndOnce()
    {
        const QString alpha = m_fixture.libraryPath(QStringLiteral("Alpha"));
        const QString beta = m_fixture.libraryPath(QStringLiteral("Beta"));
        QVERIFY(writeSmallTree(alpha, QStringLiteral("alpha")));
        QVERIFY(writeSmallTree(beta, QStringLiteral("beta")));
        // Only Alpha is in the library when the rescan starts; Beta is the folder added in the
        // middle of it.
        QVERIFY(LibraryFixture::scanInto(alpha));

        // The rescan's first scan is held before it writes: one holding the
        // write lock would send the new folder's record to the background
        // writer, and the folder would be queued only when that answers.
        WorkerHold hold({QStringLiteral("scan")});
        AppController controller;
        // The gate has to be set before rescanAll() starts any worker. It holds the "scan" kind
        // only, so the enumeration can still run.
        controller.setWorkerGate(hold.gate());
        controller.rescanAll();
        QVERIFY(controller.scanning());
        controller.addLibraryFolder(QUrl::fromLocalFile(beta));
        // The id can be read at once because addLibraryFolder() has already written the folder's
        // record when it returns.
        const qint64 betaId = folderIdFor(beta);
        // No event loop has run since rescanAll(), so the enumeration's result has not been
        // handled and Beta is alone in the queue.
        QCOMPARE(controller.scanQueue(), QList<qint64>{betaId});
        // Both folders gone from the disk: the batch's status lines show the
        // order the folders were scanned in, one line per scan.
        QVERIFY(QDir(alpha).removeRecursively());
        QVERIFY(QDir(beta).removeRecursively());
        hold.release(100);
        QVERIFY(waitScanEnd(controller));
        // Beta comes before Alpha because it was queued first. It has one line only, so a folder
        // that is both queued and in the library is not scanned twice.
        QCOMPARE(controller.statusMessage(),
                 QStringLiteral("Library folder is missing: %1\nLibrary folder is missing: %2")
                     .arg(beta, alpha));
        QVERIFY(controller.scanQueue().isEmpty());
    }

    // The enumeration fails (its connection cannot open) while a folder is
    // added: that folder is still scanned, and the status keeps the failure.
    void folderAddedWhileTheEnumerationFailsIsScanned()
    {
        const QString beta = m_fixture.libraryPath(QStringLiteral("Beta"));
        QVERIFY(writeSmallTree(beta, QStringLiteral("beta")));
        // Created while the home is still good, so only the enumeration meets the broken path.
        AppController controller;
        // The enumeration takes the library's path when it starts: a home
        // where no data folder can be made fails its open.
        const QByteArray home = qgetenv("HOME");
        // Both variables are saved because the data folder comes from XDG_DATA_HOME, or from HOME
        // when that is not set.
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        const QString blocker = m_fixture.home->filePath(QStringLiteral("blocker"));
        // The blocker is an ordinary file, and no folder can be created beneath a file, whatever
        // the user's permissions.
        QVERIFY(LibraryFixture::writeFile(blocker, 10));
        qputenv("HOME", (blocker + QStringLiteral("/home")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (blocker + QStringLiteral("/share")).toLocal8Bit());
        controller.rescanAll();
        // Restored as soon as rescanAll() returns, since the path has been taken by then. The
        // calls below need the real home to find the library.
        qputenv("HOME", home);
        qputenv("XDG_DATA_HOME", dataHome);
        QVERIFY(controller.scanning());
        controller.addLibraryFolder(QUrl::fromLocalFile(beta));
        QCOMPARE(controller.scanQueue(), QList<qint64>{folderIdFor(beta)});

        QVERIFY(waitSettled(controller));
        // Beta's single asset is there, so the failed enumeration did not drop the queue.
        QCOMPARE(controller.assetsModel()->rowCount(), 1);
        QVERIFY(controller.scanQueue().isEmpty());
        // Beta's successful scan must not replace the failure with its own completion message.
        // Only the start is compared, as more detail may follow it.
        QVERIFY2(controller.statusMessage().startsWith(
                     QStringLiteral("Unable to create the database directory.")),
                 qPrintable(controller.statusMessage()));
    }

    // A rescan whose enumeration fails is a failed scan: its reason stands
    // for the empty grid to say until a scan ends without one.
    void failedEnumerationStandsAsTheScansFailure()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root));
        QVERIFY(LibraryFixture::scanInto(root));
        AppController controller;
        // Gives a settled starting point with no failure, so the flag checked later comes from
        // this rescan.
        QVERIFY(waitSettled(controller));
        QVERIFY(!controller.lastScanFailed());
        const QByteArray home = qgetenv("HOME");
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        const QString blocker = m_fixture.home->filePath(QStringLiteral("blocker"));
        QVERIFY(LibraryFixture::writeFile(blocker, 10));
        qputenv("HOME", (blocker + QStringLiteral("/home")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (blocker + QStringLiteral("/share")).toLocal8Bit());
        controller.rescanAll();
        qputenv("HOME", home);
        qputenv("XDG_DATA_HOME", dataHome);
        QVERIFY(waitScanEnd(controller));
        QVERIFY(controller.lastScanFailed());
        QVERIFY2(controller.lastScanFailure().startsWith(
                     QStringLiteral("Unable to create the database directory.")),
                 qPrintable(controller.lastScanFailure()));

        // The environment is back to normal, so this enumeration succeeds and the scan that
        // follows has to remove both the flag and its text.
        controller.rescanAll();
        QVERIFY(waitScanEnd(controller));
        QVERIFY(waitSettled(controller));
        QVERIFY(!controller.lastScanFailed());
        QCOMPARE(controller.lastScanFailure(), QString());
    }

    void clearKeepsTheUsersOwnAndForcesReanalysis()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(m_fixture.writeTree(root));
        QVERIFY(LibraryFixture::scanInto(root));
        const QString thumbnails = PreviewThumbnailCache::cacheDirectory();
        QVERIFY(!thumbnails.isEmpty());
        // Makes sure the thumbnail folder exists with something in it, so its absence later shows
        // that the clear removed it.
        QVERIFY(LibraryFixture::writeFile(thumbnails + QStringLiteral("/cached.webp"), 100));
        // Kept outside the scope so that the same asset can be recognised through the later
        // connections.
        QString chairKey;
        {
            Database database(AppController::databasePath());
            QVERIFY(database.open());
            const AssetSummary chair = LibraryFixture::assetNamed(database.assets(), QStringLiteral("chair"));
            const AssetSummary rock = LibraryFixture::assetNamed(database.assets(), QStringLiteral("rock"));
            chairKey = chair.key;
            // Rock must have a preview now, or finding it empty after the clear would prove
            // nothing.
            QVERIFY(!rock.preview.isEmpty());
            QVERIFY(database.addUserTag(chair.key, QStringLiteral("keeper")));
            QVERIFY(database.setFavorite(chair.key, true));
            // Chair now has one user tag and one AI tag. The clear must take the AI tag and leave
            // "keeper" and the favorite mark.
            QVERIFY(database.replaceAiTagsForAsset(
                chair.key, {TagValue{QStringLiteral("furniture"), QStringLiteral("ai")}}));
            QVERIFY(!database.classificationsForAsset(chair.key).isEmpty());
        }

        RescanCapture trace;
        AppController controller;
        controller.clearGeneratedCache();
        // A clear counts as a scan: it turns the scanning state on, and AI tagging is suspended
        // from the same moment.
        QVERIFY(controller.scanning());
        QVERIFY(controller.aiSuspended());
        // Refused while it runs.
        controller.removeLibraryFolder(folderIdFor(root));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Wait for the current scan to finish."));
        // A second clear is refused with the same message instead of being queued behind the
        // first.
        controller.clearGeneratedCache();
        QCOMPARE(controller.statusMessage(), QStringLiteral("Wait for the current scan to finish."));
        QVERIFY(waitScanEnd(controller));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Generated cache cleared. Rescan when ready."));
        QVERIFY(!QFileInfo::exists(thumbnails));
        // The refresh shows the cleared library.
        QTRY_COMPARE_WITH_TIMEOUT(controller.assetsModel()->rowCount(), 3, 10000);
        QVERIFY(waitSettled(controller));

        {
            // A new connection reads what is stored in the database, not what the controller holds
            // in memory.
            Database database(AppController::databasePath());
            QVERIFY(database.open());
            for (const AssetSummary &asset : database.assets()) {
                QVERIFY(asset.preview.isEmpty());
                QVERIFY(asset.previewSource.isEmpty());
                QVERIFY(database.classificationsForAsset(asset.key).isEmpty());
                const QList<TagValue> tags = database.tagsForAsset(asset.key);
                if (asset.key == chairKey) {
                    QVERIFY(asset.favorite);
                    // Of chair's two tags only the user's is left. The other assets never had a
                    // user tag, so theirs must be empty.
                    QCOMPARE(tags.size(), 1);
                    QCOMPARE(tags.first().source, QStringLiteral("user"));
                } else {
                    QVERIFY(tags.isEmpty());
                }
            }
        }

        // Every file is analysed again by the next scan; AI tagging resumes.
        controller.rescanFolder(folderIdFor(root));
        // AI tagging resumes within the rescanFolder() call and does not wait for the scan to end.
        QVERIFY(!controller.aiSuspended());
        QVERIFY(waitSettled(controller));
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete."));
        // All three assets count as affected although no file on disk has changed, because the
        // clear dropped their stored analysis.
        QVERIFY(trace.lines(QStringLiteral("Rescan post-scan worker ns: ")).last().endsWith(
            QStringLiteral(" affected: 3")));
        // The preview and the classifications are back, so what the clear removes can be rebuilt
        // by a scan alone.
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        QVERIFY(!LibraryFixture::assetNamed(database.assets(), QStringLiteral("rock")).preview.isEmpty());
        QVERIFY(!database.classificationsForAsset(chairKey).isEmpty());
    }

    void thumbnailFolderThatStaysIsReported()
    {
        // A file where the folder must be cannot be removed as a folder; the
        // same holds for root, whom permissions would not stop.
        const QString thumbnails = PreviewThumbnailCache::cacheDirectory();
        // Writes a file at the path of the thumbnail folder itself, not inside it.
        QVERIFY(LibraryFixture::writeFile(thumbnails, 100));
        AppController controller;
        controller.clearGeneratedCache();
        QVERIFY(waitScanEnd(controller));
        // The database part of the clear still counts as done; the message only adds that the
        // folder stayed.
        QCOMPARE(controller.statusMessage(),
                 QStringLiteral("Generated cache cleared, but the thumbnail folder could not be removed."));
        QVERIFY(waitSettled(controller));
    }

    void folderQueuedDuringAClearStartsAfterIt()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(writeSmallTree(root, QStringLiteral("plain")));
        QVERIFY(LibraryFixture::scanInto(root));
        AppController controller;
        controller.clearGeneratedCache();
        QVERIFY(controller.scanning());
        const qint64 folderId = folderIdFor(root);
        // A rescan asked for during a clear is queued, unlike removing a folder or clearing again,
        // which are refused.
        controller.rescanFolder(folderId);
        QCOMPARE(controller.scanQueue(), QList<qint64>{folderId});
        // The clear ends, then the queued folder's batch runs by itself.
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusMessage(), QStringLiteral("Scan complete."), 30000);
        QVERIFY(waitSettled(controller));
        // The queue empties by itself: no further call is needed after the clear has ended.
        QVERIFY(controller.scanQueue().isEmpty());
    }

    void fullRescanResumesAiAfterAClear()
    {
        const QString root = m_fixture.libraryPath();
        QVERIFY(writeSmallTree(root, QStringLiteral("plain")));
        QVERIFY(LibraryFixture::scanInto(root));
        AppController controller;
        controller.clearGeneratedCache();
        QVERIFY(waitSettled(controller));
        // The end of the clear does not resume AI tagging; it stays suspended until a rescan.
        QVERIFY(controller.aiSuspended());
        controller.rescanAll();
        // Still suspended while the folders are only being enumerated.
        QVERIFY(controller.aiSuspended());
        QVERIFY(waitSettled(controller));
        // It resumes at some point after the enumeration, when the folders are really scanned.
        // rescanFolder() has no enumeration to wait for and resumes at once.
        QVERIFY(!controller.aiSuspended());
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete."));
    }

    void rescanOnOpenFollowsTheDeferredServices()
    {
        // The stored settings are loaded and changed in one field, so the rest keep their values.
        // They are saved before the controller exists, so it finds the option on.
        Settings settings = AppSettings::load();
        settings.rescanOnOpen = true;
        AppSettings::save(settings);
        const QString root = m_fixture.libraryPath();
        QVERIFY(writeSmallTree(root, QStringLiteral("plain")));
        QVERIFY(LibraryFixture::scanInto(root));

        RescanCapture trace;
        AppController controller;
        // The rescan on open belongs to the asynchronous start; the other tests here skip this
        // call and start their scans themselves.
        controller.startAsyncBootstrap();
        QTRY_VERIFY_WITH_TIMEOUT(!trace.lines(QStringLiteral("Rescan GUI entered")).isEmpty(), 20000);
        // By the time the rescan has entered, the bootstrap data must already be applied.
        QVERIFY(controller.bootstrapApplied());
        QVERIFY(waitSettled(controller));
        // Opening the library starts exactly one rescan, even after everything has settled.
        QCOMPARE(trace.lines(QStringLiteral("Rescan GUI entered")).size(), 1);
        // The folder was scanned before the start and nothing has changed since, so the status has
        // the longer form and not the plain "Scan complete." seen when assets were affected.
        QCOMPARE(controller.statusMessage(), QStringLiteral("Scan complete. No changes detected."));
    }
};

QTEST_MAIN(TestControllerRescan)
#include "tst_controllerrescan.moc"
