// The controller's thumbnail requests, results and background catch-up, over
// the real thumbnail service and cache, real scanned libraries and small real
// OBJ meshes; only the picture itself comes from a render function that can
// block, fail or count.
#include "LibraryFixture.h"
#include "ThumbnailFixture.h"

#include <QSignalSpy>

#include <chrono>
#include <thread>

using ThumbnailFixture::consumerFor;
using ThumbnailFixture::loadWithoutCatchUp;
using ThumbnailFixture::meshIn;
using ThumbnailFixture::writeMeshFolders;
using ThumbnailFixture::writeObj;

// Runs a controller against meshes that are written and scanned first, because the controller
// loads its grid from the scanned library. Requests enter by a direct submit or by the catch-up;
// results come back through the event loop, so the tests wait with QTRY macros and then compare
// grid states, URL versions, batch counts and log lines. A gated render seam holds a render until
// a permit is released, which lets a test inspect or change things halfway. Seam and log capture
// are declared before the controller, so they outlive it. A few tests call static controller
// functions and need no controller object.
class TestControllerThumbnails : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests; init() calls makeHome() on it before each test function and each data
    // row. Tests compare exact asset counts, so meshes left over from an earlier test would break
    // them.
    LibraryFixture m_fixture;

    // The cast is unchecked, so it relies on assetsModel() really returning an AssetListModel.
    static AssetListModel *grid(AppController &controller)
    {
        return static_cast<AssetListModel *>(controller.assetsModel());
    }

    // One folder per name, each holding `<name>.obj`; scanned and shown.
    QString meshPath(const QString &name) const { return meshIn(m_fixture.libraryPath(), name); }
    // The scan is skipped if a mesh could not be written. Call this before load(), which expects
    // the scanned assets to be there.
    bool writeMeshes(const QStringList &names) const
    {
        return writeMeshFolders(m_fixture.libraryPath(), names)
               && LibraryFixture::scanInto(m_fixture.libraryPath(), false);
    }
    // `assets` is the number of assets the test expects to see loaded. Tests start the catch-up
    // themselves afterwards, so background requests don't mix with the ones they submit.
    static bool load(AppController &controller, int assets) { return loadWithoutCatchUp(controller, assets); }
    // Searches the assets the grid holds now, so load() has to come first. The first test treats
    // id 0 as "not found".
    static AssetSummary asset(AppController &controller, const QString &name)
    {
        return LibraryFixture::assetNamed(grid(controller)->assets(), name);
    }
    // Reads one stats snapshot and wants waiting, importing and render queue all at zero. It
    // dereferences the service, which is null after shutdown(), so use it before that.
    static bool serviceIdle(AppController &controller)
    {
        const PreviewThumbnailService::Stats stats = controller.thumbnailService()->stats();
        return stats.pending == 0 && stats.activeImports == 0 && stats.renderQueue == 0;
    }
    // The suffix includes ".webp?v=", so the whole number has to match: version 1 accepts "?v=1"
    // but neither "?v=11" nor "?v=21".
    static bool urlHasVersion(const QUrl &url, quint64 version)
    {
        return url.toString().startsWith(QStringLiteral("image://thumbnails/"))
               && url.toString().endsWith(QStringLiteral(".webp?v=%1").arg(version));
    }

private slots:
    void initTestCase() { LibraryFixture::initApplication(); }
    // Qt Test skips the test function when a check in init() fails, so no test runs without its
    // home.
    void init() { QVERIFY(m_fixture.makeHome()); }

    // One candidate with two consumers must cost one render and count as one batch item, yet
    // publish a separate URL version to each consumer.
    void sharedMeshIsRenderedOnceForEveryAsset()
    {
        QVERIFY(writeMeshes({QStringLiteral("anvil"), QStringLiteral("barrel")}));
        RenderSeam seam;
        ThumbnailLogCapture log;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller, 2));
        const AssetSummary anvil = asset(controller, QStringLiteral("anvil"));
        const AssetSummary barrel = asset(controller, QStringLiteral("barrel"));
        QVERIFY(anvil.id != 0 && barrel.id != 0);

        AppController::ThumbnailCandidate candidate;
        candidate.sourcePath = meshPath(QStringLiteral("anvil"));
        // Both consumers name anvil's file, although barrel has a mesh of its own; the sharing is
        // built by hand here.
        candidate.consumers = {consumerFor(anvil, candidate.sourcePath),
                               consumerFor(barrel, candidate.sourcePath)};
        QVERIFY(controller.submitThumbnailCandidate(candidate, PreviewThumbnailService::Priority));
        // Checked before the event loop runs again: the submit itself must mark the asset pending
        // and open the batch, not a later result.
        QCOMPARE(grid(controller)->generatedThumbnailState(anvil.id), int(AssetListModel::ThumbnailPending));
        QVERIFY(controller.thumbnailBatch().active);
        QCOMPARE(controller.backgroundActivityLabel(), QStringLiteral("Generating thumbnails"));

        // An entry leaves the pending list when its result has been handled, so an empty list
        // means that the URLs below can be read.
        QTRY_VERIFY_WITH_TIMEOUT(controller.pendingThumbnails().isEmpty(), 30000);
        QCOMPARE(seam.renders.load(), 1);
        const QUrl first = grid(controller)->generatedThumbnailUrl(anvil.id);
        const QUrl second = grid(controller)->generatedThumbnailUrl(barrel.id);
        // The version counter moves once per consumer served, in consumer order: anvil gets 1,
        // barrel gets 2, and the controller's counter ends at 2.
        QVERIFY2(urlHasVersion(first, 1), qPrintable(first.toString()));
        QVERIFY2(urlHasVersion(second, 2), qPrintable(second.toString()));
        QCOMPARE(grid(controller)->generatedThumbnailState(barrel.id), int(AssetListModel::ThumbnailReady));
        QCOMPARE(controller.thumbnailUrlVersion(), quint64(2));
        QCOMPARE(log.lines(QStringLiteral("[Thumbnail] priority complete:")),
                 QStringList{QStringLiteral("[Thumbnail] priority complete: consumers= 2 success= true")});
        // The batch counts source files, not consumers: two assets served by one mesh make 1 of 1.
        QCOMPARE(controller.thumbnailBatch().priorityCompleted, 1);
        QCOMPARE(controller.thumbnailBatch().completed, 1);
        QCOMPARE(controller.thumbnailBatch().total, 1);
        // The batch may close a little after the last result, hence another wait instead of a
        // plain check.
        QTRY_VERIFY(!controller.thumbnailBatch().active);
        QTRY_COMPARE(controller.backgroundActivityLabel(), QStringLiteral("Library up to date"));

        // The same file again publishes a new URL: views reload it.
        const AppController::ThumbnailConsumer again = consumerFor(anvil, candidate.sourcePath);
        // Clears anvil's earlier result, so the URL checked below has to come from the second
        // request.
        grid(controller)->resetGeneratedThumbnail(anvil.id);
        candidate.consumers = {again};
        QVERIFY(controller.submitThumbnailCandidate(candidate, PreviewThumbnailService::Priority));
        QTRY_VERIFY_WITH_TIMEOUT(controller.pendingThumbnails().isEmpty(), 30000);
        // Anvil goes from version 1 to 3, not 2, because the counter is shared by all assets and
        // barrel took 2.
        QVERIFY(urlHasVersion(grid(controller)->generatedThumbnailUrl(anvil.id), 3));
    }

    // A priority request for a file already requested in the background must merge into the
    // existing entry, and the single result must serve both assets.
    void priorityJoinsTheBackgroundRequestInFlight()
    {
        QVERIFY(writeMeshes({QStringLiteral("anvil"), QStringLiteral("barrel")}));
        RenderSeam seam;
        // Without the gate the background render could finish before the priority request arrives,
        // and there would be nothing to join.
        seam.gated = true;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller, 2));
        const AssetSummary anvil = asset(controller, QStringLiteral("anvil"));
        const AssetSummary barrel = asset(controller, QStringLiteral("barrel"));
        const QString path = meshPath(QStringLiteral("anvil"));

        AppController::ThumbnailCandidate background;
        background.sourcePath = path;
        background.consumers = {consumerFor(anvil, path)};
        QVERIFY(controller.submitThumbnailCandidate(background, PreviewThumbnailService::Background));
        QCOMPARE(controller.backgroundThumbnailsInFlight(), 1);
        QVERIFY(!controller.hasPriorityThumbnailWork());

        AppController::ThumbnailCandidate priority;
        priority.sourcePath = path;
        priority.consumers = {consumerFor(barrel, path)};
        QVERIFY(controller.submitThumbnailCandidate(priority, PreviewThumbnailService::Priority));
        QCOMPARE(controller.pendingThumbnails().size(), 1);
        // Entries are keyed by normalized path, which is how two candidates for the same file meet
        // in one entry.
        const AppController::PendingThumbnail entry =
            controller.pendingThumbnails().value(AppController::normalizedThumbnailPath(path));
        QCOMPARE(entry.consumers.size(), 2);
        // Joining adds the priority flag and keeps the background one, so the entry counts as both
        // kinds of work until it finishes.
        QVERIFY(entry.background && entry.priority);
        QVERIFY(controller.hasPriorityThumbnailWork());
        QCOMPARE(grid(controller)->generatedThumbnailState(barrel.id), int(AssetListModel::ThumbnailPending));
        // No second request reached the service.
        const PreviewThumbnailService::Stats stats = controller.thumbnailService()->stats();
        // An upper bound, since how far the one request has got at this moment is not fixed.
        QVERIFY(stats.pending + stats.activeImports + stats.renderQueue <= 1);

        // More permits than the one render expected: a needless second render would run through
        // and show in the count, not stall the wait.
        seam.permits.release(4);
        QTRY_VERIFY_WITH_TIMEOUT(controller.pendingThumbnails().isEmpty(), 30000);
        QCOMPARE(seam.renders.load(), 1);
        QCOMPARE(grid(controller)->generatedThumbnailState(anvil.id), int(AssetListModel::ThumbnailReady));
        QCOMPARE(grid(controller)->generatedThumbnailState(barrel.id), int(AssetListModel::ThumbnailReady));
        // The joined entry must still give back its background slot, or the catch-up would have
        // one less to feed with.
        QCOMPARE(controller.backgroundThumbnailsInFlight(), 0);
    }

    // Ten meshes go through a gated catch-up while a priority request cuts in. The test watches
    // two limits after each result: how many background files are out at once, and that no new one
    // is fed while the priority file is pending.
    void catchUpFeedsTwoAtATimeAndYieldsToPriority()
    {
        const QStringList names{QStringLiteral("anvil"),  QStringLiteral("barrel"), QStringLiteral("crate"),
                                QStringLiteral("drum"),   QStringLiteral("easel"),  QStringLiteral("fence"),
                                QStringLiteral("gate"),   QStringLiteral("hammer"), QStringLiteral("ingot"),
                                QStringLiteral("kettle")};
        QVERIFY(writeMeshes(names));
        RenderSeam seam;
        seam.gated = true;
        ThumbnailLogCapture log;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller, 10));

        int mostBackground = 0;
        bool backgroundAddedDuringPriority = false;
        // Stays empty until the priority request is about to be submitted, which switches off the
        // second rule in `check` before then.
        QString priorityKey;
        QSet<QString> backgroundAtPriority;
        const auto check = [&] {
            int background = 0;
            for (auto it = controller.pendingThumbnails().cbegin(); it != controller.pendingThumbnails().cend(); ++it) {
                background += it->background ? 1 : 0;
                // While the priority file is pending, another key is allowed only if it was
                // already pending when the request was made. Any other key means the catch-up fed
                // a new file too early.
                if (!priorityKey.isEmpty() && controller.pendingThumbnails().contains(priorityKey)
                    && it.key() != priorityKey && !backgroundAtPriority.contains(it.key()))
                    backgroundAddedDuringPriority = true;
            }
            mostBackground = std::max(mostBackground, background);
            // The limit is checked against the entries' flags and against the controller's own
            // counter, so a drift between the two can't hide an excess.
            mostBackground = std::max(mostBackground, controller.backgroundThumbnailsInFlight());
        };
        // After the controller's own handler, which feeds the next ones.
        connect(controller.thumbnailService(), &PreviewThumbnailService::finishedWithMaterialState,
                &controller, check);

        controller.startThumbnailCatchUp();
        // The eligible files are collected asynchronously after the start call, so the catch-up
        // turns active some time later.
        QTRY_VERIFY_WITH_TIMEOUT(controller.thumbnailCatchUpActive(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(seam.renders.load(), 1, 20000);
        check();
        // Ten files are eligible but two are handed over; the first render is held at the gate, so
        // no result can make room for a third.
        QCOMPARE(controller.pendingThumbnails().size(), 2);
        QCOMPARE(log.lines(QStringLiteral("[Thumbnail] catch-up start:")),
                 QStringList{QStringLiteral("[Thumbnail] catch-up start: background eligible= 10")});
        // The total covers all eligible files from the start, not just the two in flight.
        QCOMPARE(controller.thumbnailBatch().total, 10);

        // The user asks for an asset still in the queue meanwhile.
        QString wanted;
        // Ends with the last name that is not pending. If anvil and barrel are in flight, that is
        // kettle.
        for (const QString &name : names) {
            if (!controller.pendingThumbnails().contains(AppController::normalizedThumbnailPath(meshPath(name))))
                wanted = name;
        }
        AppController::ThumbnailCandidate priority;
        priority.sourcePath = meshPath(wanted);
        priority.consumers = {consumerFor(asset(controller, wanted), priority.sourcePath)};
        // Taken before the submit, so it holds the background files already out, which may finish,
        // and not the wanted one.
        backgroundAtPriority = QSet<QString>(controller.pendingThumbnails().keyBegin(),
                                             controller.pendingThumbnails().keyEnd());
        priorityKey = AppController::normalizedThumbnailPath(priority.sourcePath);
        // The file is still in the catch-up queue, so this makes a new entry and does not join an
        // existing one.
        QVERIFY(controller.submitThumbnailCandidate(priority, PreviewThumbnailService::Priority));
        QVERIFY(controller.hasPriorityThumbnailWork());

        // Enough permits for all ten renders and for surplus ones, which the render count below
        // would reveal.
        seam.permits.release(100);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.thumbnailCatchUpActive() && controller.pendingThumbnails().isEmpty(),
                                 60000);
        QVERIFY(mostBackground <= AppController::kMaxBackgroundThumbnails);
        QVERIFY(!backgroundAddedDuringPriority);
        for (const QString &name : names) {
            QCOMPARE(grid(controller)->generatedThumbnailState(asset(controller, name).id),
                     int(AssetListModel::ThumbnailReady));
        }
        // Its queued candidate found it already on its way.
        QCOMPARE(seam.renders.load(), 10);
        // Nine background files plus the one done as priority make the ten meshes; the wanted file
        // is logged under priority only.
        QCOMPARE(log.lines(QStringLiteral("[Thumbnail] catch-up complete:")),
                 QStringList{QStringLiteral("[Thumbnail] catch-up complete: background completed= 9 "
                                            "priority completed= 1 failed= 0 remaining= 0")});
        // The total started at 10 and the priority request added one. The wanted file's queued
        // candidate is settled without a render, so 9 + 1 + 1 gives 11 completed against ten
        // renders.
        QCOMPARE(controller.thumbnailBatch().completed, 11);
        QCOMPARE(controller.thumbnailBatch().total, 11);
        QTRY_VERIFY(!controller.thumbnailBatch().active);
        QVERIFY(controller.thumbnailWorkIdle());
    }

    // A result that claims success but has no thumbnail path must count as a failure. The failed
    // file is then left out of the catch-up until the failed list is cleared.
    void emptyPathIsAFailureAndFailedPathsWaitForTheNextBatch()
    {
        QVERIFY(writeMeshes({QStringLiteral("anvil")}));
        RenderSeam seam;
        // Holds the real render back, so the hand-made result below reaches the controller first.
        seam.gated = true;
        ThumbnailLogCapture log;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller, 1));
        const AssetSummary anvil = asset(controller, QStringLiteral("anvil"));
        const QString path = meshPath(QStringLiteral("anvil"));
        const QString key = AppController::normalizedThumbnailPath(path);

        controller.startThumbnailCatchUp();
        QTRY_COMPARE_WITH_TIMEOUT(seam.renders.load(), 1, 20000);
        // A success without a path, as a render function could report it.
        emit controller.thumbnailService()->finishedWithMaterialState(path, QString(), true, QString(), false);
        // Published once a worker has looked at the mesh.
        QTRY_COMPARE(grid(controller)->generatedThumbnailState(anvil.id), int(AssetListModel::ThumbnailFailed));
        // The failed list uses the same normalized keys as the pending list.
        QVERIFY(controller.failedCatchUpPaths().contains(key));
        QCOMPARE(controller.thumbnailBatch().failed, 1);
        // The entry is gone although the service is still busy with the file; this is why the real
        // result finds nobody waiting.
        QVERIFY(controller.pendingThumbnails().isEmpty());

        // The real result comes later for a file no longer asked for: ignored.
        seam.permits.release();
        QTRY_VERIFY_WITH_TIMEOUT(serviceIdle(controller), 20000);
        QCOMPARE(grid(controller)->generatedThumbnailState(anvil.id), int(AssetListModel::ThumbnailFailed));
        // Zero means no URL was ever published, so the late success used up no version number.
        QCOMPARE(controller.thumbnailUrlVersion(), quint64(0));

        // Eligible again, but the failed file is not queued until a batch ends.
        grid(controller)->resetGeneratedThumbnail(anvil.id);
        // Makes the catch-up look for eligible files again but keeps the failed list, unlike the
        // reset after a scan further down.
        controller.rearmThumbnailCatchUp();
        // Both flags are awaited, so the checks below see the outcome of a finished preparation.
        QTRY_VERIFY_WITH_TIMEOUT(controller.thumbnailCatchUpPrepared() && !controller.thumbnailCatchUpPreparing(),
                                 20000);
        QVERIFY(!controller.thumbnailCatchUpActive());
        QCOMPARE(seam.renders.load(), 1);
        // Without a space before the zero, this is the line logged when there was nothing to
        // queue. A batch that ran ends with "remaining= 0".
        QVERIFY(log.lines().last().endsWith(QStringLiteral("remaining=0")));

        // Empties the failed list, so the next start may queue the file again.
        controller.resetThumbnailCatchUpAfterScan();
        QVERIFY(controller.failedCatchUpPaths().isEmpty());
        controller.startThumbnailCatchUp();
        // The permit can be given before the render asks for it; the semaphore keeps it until
        // then.
        seam.permits.release();
        QTRY_COMPARE_WITH_TIMEOUT(grid(controller)->generatedThumbnailState(anvil.id),
                                  int(AssetListModel::ThumbnailReady), 20000);
        // Two in all: the ignored render and the one after the reset.
        QCOMPARE(seam.renders.load(), 2);
    }

    // An empty status stands for "no message at all". The wording differs for some failed, all
    // failed, and a batch of one.
    void batchEndSaysHowManyFailed_data()
    {
        QTest::addColumn<QStringList>("meshes");
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<QString>("status");
        const QStringList three{QStringLiteral("anvil"), QStringLiteral("barrel"), QStringLiteral("crate")};
        QTest::newRow("all succeed") << three << QStringList() << QString();
        QTest::newRow("one of three fails")
            << three << QStringList{QStringLiteral("barrel")}
            << QStringLiteral("1 of 3 thumbnails could not be generated.");
        QTest::newRow("all fail") << three << three << QStringLiteral("None of 3 thumbnails could be generated.");
        QTest::newRow("the only one fails") << QStringList{QStringLiteral("anvil")}
                                            << QStringList{QStringLiteral("anvil")}
                                            << QStringLiteral("The thumbnail could not be generated.");
    }

    // The window counts a batch as "N / total"; when it ends with failures
    // the status says how many, instead of the count just stopping.
    void batchEndSaysHowManyFailed()
    {
        QFETCH(QStringList, meshes);
        QFETCH(QStringList, failing);
        QFETCH(QString, status);
        QVERIFY(writeMeshes(meshes));
        // Takes the place of the gated seam because nothing has to be held here. `failing` is
        // captured by value, so the function carries its own list.
        const auto render = [failing](const QString &path, const PreviewScene &,
                                      const PreviewThumbnailCache::MaterialState &, const QString &) {
            PreviewThumbnailService::RenderResult result;
            // The base name of "barrel.obj" is "barrel", the form used in the data rows.
            if (failing.contains(QFileInfo(path).completeBaseName())) {
                result.error = QStringLiteral("Test render failed.");
                return result;
            }
            // Nothing is written to this path. The result needs a non-empty one, as an empty path
            // counts as a failure.
            result.thumbnailPath = QDir::tempPath() + QStringLiteral("/batch-") + QFileInfo(path).completeBaseName()
                                   + QStringLiteral(".webp");
            result.success = true;
            return result;
        };
        ThumbnailLogCapture log;
        AppController controller(nullptr, render);
        QVERIFY(load(controller, int(meshes.size())));
        // Created after the load, so status messages from loading are not counted.
        QSignalSpy statusChanged(&controller, &AppController::statusMessageChanged);

        controller.startThumbnailCatchUp();
        // `completed` includes failures: with three of three failing it still reaches 3. The
        // message belongs to the batch's end, so the wait also covers `active`.
        QTRY_VERIFY_WITH_TIMEOUT(controller.thumbnailBatch().completed == int(meshes.size())
                                     && !controller.thumbnailBatch().active,
                                 60000);
        QCOMPARE(controller.thumbnailBatch().failed, int(failing.size()));
        QCOMPARE(controller.thumbnailBatch().total, int(meshes.size()));
        if (status.isEmpty()) {
            QCOMPARE(statusChanged.count(), 0);
        } else {
            QCOMPARE(controller.statusMessage(), status);
            // One message per batch, even if several files failed.
            QCOMPARE(statusChanged.count(), 1);
        }
    }

    // A consumer records the size of the source file. If the file no longer matches when the
    // result arrives, the picture shows an outdated mesh and must be dropped without marking the
    // asset as failed.
    void meshTouchedDuringARenderIsAskedForAgain()
    {
        QVERIFY(writeMeshes({QStringLiteral("anvil")}));
        RenderSeam seam;
        seam.gated = true;
        ThumbnailLogCapture log;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller, 1));
        const AssetSummary anvil = asset(controller, QStringLiteral("anvil"));
        const QString path = meshPath(QStringLiteral("anvil"));

        AppController::ThumbnailCandidate candidate;
        candidate.sourcePath = path;
        candidate.consumers = {consumerFor(anvil, path)};
        QVERIFY(controller.submitThumbnailCandidate(candidate, PreviewThumbnailService::Priority));
        // Waits until the render has begun, so the rewrite below falls between the request and its
        // result.
        QTRY_COMPARE_WITH_TIMEOUT(seam.renders.load(), 1, 20000);
        // Changes the file behind the consumer taken above, which still describes the old one.
        QVERIFY(writeObj(path, 30000));
        seam.permits.release();
        QTRY_VERIFY_WITH_TIMEOUT(controller.pendingThumbnails().isEmpty(), 20000);

        QVERIFY(grid(controller)->generatedThumbnailUrl(anvil.id).isEmpty());
        // None rather than Failed, which leaves the asset free to be requested again.
        QCOMPARE(grid(controller)->generatedThumbnailState(anvil.id), int(AssetListModel::ThumbnailNone));
        // The one consumer was dropped as out of date, so none is left to serve and the request is
        // logged as unsuccessful.
        QCOMPARE(log.lines(QStringLiteral("[Thumbnail] priority complete:")),
                 QStringList{QStringLiteral("[Thumbnail] priority complete: consumers= 0 success= false")});

        // Has to be rebuilt from the file as it is now; the old consumer would be dropped again.
        candidate.consumers = {consumerFor(anvil, path)};
        QVERIFY(controller.submitThumbnailCandidate(candidate, PreviewThumbnailService::Priority));
        seam.permits.release();
        QTRY_COMPARE_WITH_TIMEOUT(grid(controller)->generatedThumbnailState(anvil.id),
                                  int(AssetListModel::ThumbnailReady), 20000);
        // Version 1, because the dropped result published no URL and used no number.
        QVERIFY(urlHasVersion(grid(controller)->generatedThumbnailUrl(anvil.id), 1));
    }

    // The mesh passes the scan and the size check but fails on import, so the failure must reach
    // the grid without the render function being called.
    void usdMeshFailsWithTheImportersText()
    {
        const QString path = m_fixture.libraryPath() + QStringLiteral("/stage/stage.usda");
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        {
            // The inner block closes the file before the scan, so that all bytes are on disk.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A stage with an empty Xform and no geometry. The trailing "# " turns the padding
            // into a comment, and 20000 bytes of it lift the file above the 10240-byte threshold.
            file.write("#usda 1.0\n(\n    defaultPrim = \"Stage\"\n)\ndef Xform \"Stage\"\n{\n}\n# ");
            file.write(QByteArray(20000, 'x'));
        }
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath(), false));
        RenderSeam seam;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller, 1));
        const AssetSummary stage = asset(controller, QStringLiteral("stage"));
        QVERIFY(stage.hasMesh);
        QSignalSpy finished(controller.thumbnailService(), &PreviewThumbnailService::finishedWithMaterialState);

        controller.startThumbnailCatchUp();
        QTRY_COMPARE_WITH_TIMEOUT(grid(controller)->generatedThumbnailState(stage.id),
                                  int(AssetListModel::ThumbnailFailed), 20000);
        QCOMPARE(finished.size(), 1);
        // Argument 3 is the error text, after source path, thumbnail path and success flag.
        QVERIFY(!finished.first().at(3).toString().isEmpty());
        // Zero renders shows that the failure came before the render step.
        QCOMPARE(seam.renders.load(), 0);
        QVERIFY(controller.failedCatchUpPaths().contains(AppController::normalizedThumbnailPath(path)));
        QTRY_VERIFY(!controller.thumbnailCatchUpActive());
    }

    void eligibility_data()
    {
        QTest::addColumn<qint64>("firstSize");
        QTest::addColumn<bool>("removeFirst");
        QTest::addColumn<QString>("previewAlias");
        QTest::addColumn<QString>("rendered"); // the level rendered, empty for none

        const QString lod0 = QStringLiteral("LOD0");
        const QString lod1 = QStringLiteral("LOD1");
        // The size must be strictly greater than 10240 bytes: at 10240 the first level is passed
        // over and LOD1 is taken, while 10241 is enough for LOD0.
        QTest::newRow("first at the size threshold") << qint64(10240) << false << QString() << lod1;
        QTest::newRow("first one byte above") << qint64(10241) << false << QString() << lod0;
        // A missing first level yields no candidate at all. Unlike one that is too small, it does
        // not hand over to LOD1.
        QTest::newRow("first missing on disk") << qint64(20000) << true << QString() << QString();
        // A preview found by a real preview word keeps the asset out. The two weaker aliases below
        // do not, so those assets still get a rendered thumbnail.
        QTest::newRow("preview word") << qint64(20000) << false << QStringLiteral("preview") << QString();
        QTest::newRow("folder-name preview") << qint64(20000) << false << QStringLiteral("folder-name") << lod0;
        QTest::newRow("material-number preview") << qint64(20000) << false << QStringLiteral("material-number") << lod0;
    }

    void eligibility()
    {
        QFETCH(qint64, firstSize);
        QFETCH(bool, removeFirst);
        QFETCH(QString, previewAlias);
        QFETCH(QString, rendered);

        // Two levels of one mesh asset; the first qualifying one by name is rendered.
        const QString root = m_fixture.libraryPath();
        const QString first = root + QStringLiteral("/Chair/wooden_chair_LOD0.obj");
        const QString second = root + QStringLiteral("/Chair/wooden_chair_LOD1.obj");
        QVERIFY(writeObj(first, firstSize));
        QVERIFY(writeObj(second, 20000));
        // The scan comes before the removal, so the database still lists a file that is gone from
        // disk.
        QVERIFY(LibraryFixture::scanInto(root, false));
        if (removeFirst)
            QVERIFY(QFile::remove(first));

        Database database(AppController::databasePath());
        QVERIFY(database.open());
        QList<AssetSummary> assets = database.assets();
        QCOMPARE(assets.size(), 1);
        QVERIFY(assets.first().hasMesh);
        // Edits only the copy in memory; the stored asset keeps its own preview.
        if (!previewAlias.isEmpty()) {
            assets.first().previewSource = QStringLiteral("Explicit preview");
            assets.first().previewAlias = previewAlias;
        }
        const QList<AppController::ThumbnailCandidate> found =
            AppController::thumbnailCandidatesFor(assets, database, AssetAnalyzer::defaultSettings());
        if (rendered.isEmpty()) {
            QVERIFY(found.isEmpty());
            return;
        }
        QCOMPARE(found.size(), 1);
        const QString expected = rendered == QLatin1String("LOD0") ? first : second;
        QCOMPARE(found.first().sourcePath, expected);
        QCOMPARE(found.first().consumers.size(), 1);
        QCOMPARE(found.first().consumers.first().assetId, assets.first().id);
        // The recorded size must equal the file's size on disk, because it later serves to notice
        // that the mesh has changed.
        QCOMPARE(found.first().consumers.first().sourceSize, QFileInfo(expected).size());
    }

    // A preview is kept when its source is "Explicit preview" and its alias is neither
    // "folder-name" nor "material-number". The comparison is case-sensitive, so "Folder-Name" is
    // kept.
    void keepsExplicitPreview_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("alias");
        QTest::addColumn<bool>("keeps");
        const QString explicitPreview = QStringLiteral("Explicit preview");
        QTest::newRow("preview word") << explicitPreview << QStringLiteral("thumbnail") << true;
        QTest::newRow("folder name") << explicitPreview << QStringLiteral("folder-name") << false;
        QTest::newRow("material number") << explicitPreview << QStringLiteral("material-number") << false;
        QTest::newRow("case differs") << explicitPreview << QStringLiteral("Folder-Name") << true;
        QTest::newRow("base colour fallback") << QStringLiteral("Base Color fallback") << QString() << false;
        QTest::newRow("none") << QString() << QString() << false;
    }

    void keepsExplicitPreview()
    {
        QFETCH(QString, source);
        QFETCH(QString, alias);
        QFETCH(bool, keeps);
        AssetSummary asset;
        asset.previewSource = source;
        asset.previewAlias = alias;
        QCOMPARE(AppController::keepsExplicitPreview(asset), keeps);
    }

    void sharedRoutines()
    {
        for (const char *extension : {"obj", "fbx", "glb", "gltf", "usd", "usda", "usdc", "usdz"})
            QVERIFY(AppController::isPreviewableMeshExtension(QString::fromLatin1(extension)));
        // Extensions are matched in lower case only, so callers have to lower them first.
        QVERIFY(!AppController::isPreviewableMeshExtension(QStringLiteral("OBJ")));
        QVERIFY(!AppController::isPreviewableMeshExtension(QStringLiteral("blend")));
        // "b/.." cancels out and the double slash collapses, so different spellings of one path
        // share a key in the pending and failed lists.
        QCOMPARE(AppController::normalizedThumbnailPath(QStringLiteral("/a/b/../c//mesh.obj")),
                 QStringLiteral("/a/c/mesh.obj"));

        const QString texture = m_fixture.libraryPath() + QStringLiteral("/wood_albedo.png");
        QVERIFY(LibraryFixture::writeFile(texture, 1234));
        IndexedFile albedo;
        albedo.path = texture;
        albedo.type = QStringLiteral("Texture");
        // Copied before any size is set, then given a path that does not exist, to show what
        // happens when the disk can't be asked.
        IndexedFile gone = albedo;
        gone.path = m_fixture.libraryPath() + QStringLiteral("/gone.mtl");
        gone.type = QStringLiteral("Material");
        gone.size = 7;
        IndexedFile mesh;
        mesh.type = QStringLiteral("Mesh");
        const QList<IndexedFile> files =
            AppController::materialFilesForAsset({albedo, mesh, gone}, QStringLiteral("key"), QStringLiteral("sig"));
        // The mesh is left out; the texture and the material stay in their given order.
        QCOMPARE(files.size(), 2);
        // The texture came without a size, so 1234 was read from disk. The missing material keeps
        // the 7 it was given.
        QCOMPARE(files.at(0).size, qint64(1234));
        QVERIFY(files.at(0).modified > 0);
        QCOMPARE(files.at(0).assetKey, QStringLiteral("key"));
        QCOMPARE(files.at(1).settingsSignature, QStringLiteral("sig"));
        QCOMPARE(files.at(1).size, qint64(7));
    }

    void libraryWithoutQualifyingMeshStartsNoBatch()
    {
        const QString root = m_fixture.libraryPath();
        // Textures, an HDRI, a mesh below the size threshold, and a chair
        // whose first level is gone from the disk.
        QVERIFY(m_fixture.writeTree(root));
        QVERIFY(writeObj(root + QStringLiteral("/Tiny/tiny_box.obj"), 400));
        QVERIFY(LibraryFixture::scanInto(root, false));
        // Deleted after the scan, so the library still lists this level and the candidate search
        // has to find it missing.
        QVERIFY(QFile::remove(root + QStringLiteral("/Chair/wooden_chair_LOD0.fbx")));
        RenderSeam seam;
        ThumbnailLogCapture log;
        AppController controller(nullptr, seam.function());
        // Opened only to learn how many assets the scan stored, the number load() has to expect.
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        QVERIFY(load(controller, int(database.assets().size())));

        controller.startThumbnailCatchUp();
        // Preparation begins within the start call itself; its outcome comes later.
        QVERIFY(controller.thumbnailCatchUpPreparing());
        QTRY_VERIFY_WITH_TIMEOUT(controller.thumbnailCatchUpPrepared(), 20000);
        // With nothing to render, the completion line is still logged once, but no start line and
        // no batch.
        QCOMPARE(log.lines(), QStringList{QStringLiteral("[Thumbnail] catch-up complete: background completed=0 "
                                                          "priority completed= 0 failed= 0 remaining=0")});
        QVERIFY(!controller.thumbnailBatch().active);
        QVERIFY(!controller.thumbnailCatchUpActive());
        QVERIFY(controller.thumbnailWorkIdle());

        // Nothing changed in the library: a second start does nothing.
        controller.startThumbnailCatchUp();
        QVERIFY(!controller.thumbnailCatchUpPreparing());
        // Scheduling must not arm the timer either while the library is unchanged.
        controller.scheduleThumbnailCatchUp();
        QVERIFY(!controller.thumbnailCatchUpTimerActive());
        QCOMPARE(log.lines().size(), 1);
    }

    void quittingWithARenderInFlightPublishesNothing()
    {
        QVERIFY(writeMeshes({QStringLiteral("anvil")}));
        RenderSeam seam;
        seam.gated = true;
        AppController controller(nullptr, seam.function());
        QVERIFY(load(controller, 1));
        controller.startThumbnailCatchUp();
        // The render has started and is held at the gate, so shutdown() meets real work in flight.
        QTRY_COMPARE_WITH_TIMEOUT(seam.renders.load(), 1, 20000);

        // The render ends while shutdown waits for it.
        std::thread releaser([&seam] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            seam.permits.release();
        });
        // Blocks this thread until the render is done, so the permit has to come from the other
        // thread. The 200 ms delay gives shutdown time to start waiting.
        controller.shutdown();
        // Joined before any check: a failing QVERIFY returns early, and destroying a thread that
        // is still joinable ends the program.
        releaser.join();
        QVERIFY(controller.thumbnailService() == nullptr);
        // Delivers events still queued, so a late result would show in the checks below.
        QCoreApplication::processEvents();
        QCOMPARE(controller.thumbnailUrlVersion(), quint64(0));
        QVERIFY(controller.pendingThumbnails().isEmpty());
        // After shutdown the controller does not report itself idle, even with nothing pending.
        QVERIFY(!controller.thumbnailWorkIdle());
    }
};

// Supplies main(). The class with Q_OBJECT is declared in this source file, so the moc output has
// to be included after it or linking fails.
QTEST_MAIN(TestControllerThumbnails)
#include "tst_controllerthumbnails.moc"
