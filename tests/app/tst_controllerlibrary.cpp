// The controller's start-up bootstrap and refresh over a real scanned library.
#include "LibraryFixture.h"

#include "app/LibrarySnapshot.h"
#include "library/ImageResolutionCache.h"

#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>

#include <thread>

#include <atomic>

// Exercises the controller's asynchronous loading against a library database that the fixture
// fills by scanning a small file tree. A typical test scans, constructs a controller, starts the
// bootstrap and then waits on the controller's flags in the event loop, since the results reach
// the models from a worker. Other checks call loadLibrarySnapshot(), shareUnchangedRows() and
// staleClassificationKeys() directly on a Database. Counted trace messages tell how often a stage
// ran. The image tests replace the process-wide identity probe of ImageResolutionCache to slow the
// label checks down, and must take it out again before the next test.
class TestControllerLibrary : public QObject
{
    Q_OBJECT

private:
    LibraryFixture m_fixture;

    // Runs the event loop while waiting and returns false after 20 seconds, so callers wrap it in
    // QVERIFY. True means only that the bootstrap result was applied; maintenance and the deferred
    // services may still be to come.
    static bool waitForBootstrap(AppController &controller)
    {
        return QTest::qWaitFor([&] { return controller.bootstrapApplied(); }, 20000);
    }

    // All three flags have to be clear at the same moment. Image label checks are not covered, so
    // tests that depend on them also wait on imageLabelChecksRunning().
    static bool waitIdle(AppController &controller)
    {
        return QTest::qWaitFor([&] {
            return !controller.libraryLoading() && !controller.taxonomyMaintenanceRunning()
                   && !controller.aiSearchIndexRebuilding();
        }, 20000);
    }

    // Noise: a texture counts only above the size threshold.
    static QImage noiseImage(int width, quint32 seed)
    {
        // Random pixels hardly compress, so even a strip 8 rows high makes a sizeable PNG: 2048 x
        // 8 pixels at 3 bytes each are 49152 bytes of colour data.
        QImage image(width, 8, QImage::Format_RGB32);
        // A fixed seed gives the same picture on every run.
        QRandomGenerator noise(seed);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, noise.generate() | 0xff000000u);
        }
        return image;
    }

private slots:
    void initTestCase() { LibraryFixture::initApplication(); }
    void init() { QVERIFY(m_fixture.makeHome()); }

    void bootstrapTwiceStartsOneWorker()
    {
        TraceCapture trace;
        AppController controller;
        controller.startAsyncBootstrap();
        // The second request comes before the event loop has run, while the first is still under
        // way; it must not start another worker, so the counts below are 1 and not 2.
        controller.startAsyncBootstrap();
        QVERIFY(waitForBootstrap(controller));
        QVERIFY(waitIdle(controller));
        QCOMPARE(trace.count(QStringLiteral("async bootstrap requested")), 1);
        QCOMPARE(trace.count(QStringLiteral("bootstrap worker started")), 1);
        QCOMPARE(trace.count(QStringLiteral("GUI snapshot apply end")), 1);
        // The deferred services follow one event-loop turn later, once.
        QTRY_COMPARE(trace.count(QStringLiteral("deferred services start")), 1);
        // Calling it directly after the deferred start must do nothing, so the count stays at 1.
        controller.startDeferredServices();
        QCOMPARE(trace.count(QStringLiteral("deferred services start")), 1);
    }

    void emptyLibraryGivesAValidEmptyIndex()
    {
        TraceCapture trace;
        AppController controller;
        controller.startAsyncBootstrap();
        QVERIFY(waitForBootstrap(controller));
        QCOMPARE(trace.count(QStringLiteral("bootstrap worker DB open complete")), 1);
        // An empty library still passes through every stage: the snapshot is loaded and an index
        // is applied, which lets searches be answered at all.
        QCOMPARE(trace.count(QStringLiteral("bootstrap worker snapshot loaded (0 assets)")), 1);
        QCOMPARE(trace.count(QStringLiteral("GUI search index applied")), 1);
        QCOMPARE(controller.assetsModel()->rowCount(), 0);
        QCOMPARE(controller.foldersModel()->rowCount(), 0);
        QCOMPARE(controller.statusMessage(), QString());
        QVERIFY(!controller.taxonomyMaintenanceRunning());

        // A search over the empty index answers, with nothing.
        QSignalSpy full(controller.searchCoordinator(), &SearchCoordinator::globalResultsReady);
        controller.setSearchText(QStringLiteral("rock"));
        // The row count would be 0 before any answer too. Waiting for the signal makes the 0 below
        // mean that the search has finished and found nothing.
        QVERIFY(full.wait(5000));
        QCOMPARE(controller.unifiedSearchModel()->rowCount(), 0);
    }

    void modelsFillOnlyFromTheBootstrap()
    {
        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        // The scan is complete before the controller exists, so a constructor that read the
        // library would show up as filled models below.
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath()));

        AppController controller;
        // Gives work queued by the constructor a chance to run, so the empty models are not just a
        // matter of checking too early.
        QCoreApplication::processEvents();
        QCOMPARE(controller.assetsModel()->rowCount(), 0);
        QCOMPARE(controller.foldersModel()->rowCount(), 0);

        controller.startAsyncBootstrap();
        QVERIFY(waitForBootstrap(controller));
        QCOMPARE(controller.assetsModel()->rowCount(), 3);
        QCOMPARE(controller.foldersModel()->rowCount(), 1);
        // The classifications of the scan are current: no maintenance.
        QVERIFY(!controller.taxonomyMaintenanceRunning());
    }

    // A search typed before the first index runs on the empty one and is
    // submitted again when the library arrives: nothing typed is lost.
    void searchTypedBeforeTheIndexIsAnsweredAfterIt()
    {
        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath()));
        AppController controller;
        controller.setSearchText(QStringLiteral("rock"));
        controller.startAsyncBootstrap();
        QVERIFY(waitForBootstrap(controller));
        // Applying the bootstrap only resubmits the search; its answer arrives later through the
        // event loop.
        QTRY_VERIFY(controller.unifiedSearchModel()->rowCount() >= 1);
        const QModelIndex first = controller.unifiedSearchModel()->index(0, 0);
        QVERIFY(first.data(UnifiedSearchModel::AssetNameRole).toString().contains(
            QStringLiteral("rock"), Qt::CaseInsensitive));
    }

    void onlyAssetsClassifiedUnderAnotherTaxonomyAreStale()
    {
        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        QSet<QString> keys;
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath(), true, &keys));
        const Taxonomy taxonomy = Taxonomy::load(QStringLiteral(":/config/taxonomy.json"));
        QVERIFY(taxonomy.loaded);

        Database database(AppController::databasePath());
        QVERIFY(database.open());
        const QList<AssetSummary> assets = database.assets();
        const AssetSummary rock = LibraryFixture::assetNamed(assets, QStringLiteral("rock"));
        const AssetSummary sky = LibraryFixture::assetNamed(assets, QStringLiteral("sunset"));
        QVERIFY(!database.classificationsForAsset(rock.key).isEmpty());
        QVERIFY(!database.classificationsForAsset(sky.key).isEmpty());
        // The baseline: straight after a scan no key is stale, so whatever is found after the
        // update below comes from that update.
        QVERIFY(staleClassificationKeys(database, assets, taxonomy.signature).isEmpty());

        // Only the rock's rows get a foreign signature. The sky keeps its current one and shows
        // that the selection works per asset.
        QVERIFY(LibraryFixture::execOnLibrary(
            QStringLiteral("UPDATE asset_classifications SET taxonomy_signature='old' WHERE asset_key=?"),
            {rock.key}));
        QCOMPARE(staleClassificationKeys(database, assets, taxonomy.signature),
                 QSet<QString>{rock.key});

        // The controller's start re-derives exactly that asset.
        AppController controller;
        controller.startAsyncBootstrap();
        QVERIFY(waitForBootstrap(controller));
        // Has to be read before waitIdle(), which lets the maintenance finish and clears the flag.
        QVERIFY(controller.taxonomyMaintenanceRunning());
        QVERIFY(waitIdle(controller));
        for (const AssetClassification &row : database.classificationsForAsset(rock.key))
            QCOMPARE(row.taxonomySignature, taxonomy.signature);
        QVERIFY(staleClassificationKeys(database, assets, taxonomy.signature).isEmpty());
        QCOMPARE(controller.statusMessage(), QString());
    }

    void snapshotMatchesThePerAssetReaders()
    {
        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath()));
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        // A tag added by hand puts a user tag beside those from the scan, so the bulk reader has
        // to return both kinds.
        QVERIFY(database.addUserTag(LibraryFixture::assetNamed(database.assets(), QStringLiteral("chair")).key,
                                    QStringLiteral("Favourite Chair")));

        const LibrarySnapshot snapshot = loadLibrarySnapshot(database);
        QCOMPARE(snapshot.assets.size(), 3);
        QCOMPARE(snapshot.folders.size(), 1);
        QVERIFY(snapshot.staleAssetKeys.isEmpty());
        for (const AssetSummary &asset : snapshot.assets) {
            QStringList tags;
            for (const TagValue &tag : database.tagsForAsset(asset.key))
                tags.append(tag.name);
            QStringList paths;
            for (const AssetClassification &row : database.classificationsForAsset(asset.key))
                paths.append(row.taxonomyPath);
            // Guards the comparison below: two empty lists would match without proving anything.
            QVERIFY(!tags.isEmpty());
            // Lists compare element by element, so the snapshot must hold tags and paths in the
            // same order as the per-asset readers, not just the same set.
            QCOMPARE(snapshot.tagsByAssetId.value(asset.id), tags);
            QCOMPARE(snapshot.classificationsByAssetId.value(asset.id), paths);
            // value() returns an empty list for a missing key as well as for an empty entry.
            // contains() tells them apart: an asset without classifications must have no entry.
            QCOMPARE(snapshot.classificationsByAssetId.contains(asset.id), !paths.isEmpty());
        }
    }

    // A reload takes the held value of every row that did not change, so it
    // shares its texts; a changed row or tag list keeps what was read.
    void reloadSharesOnlyUnchangedRows()
    {
        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath()));
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        const LibrarySnapshot held = loadLibrarySnapshot(database);
        QCOMPARE(held.assets.size(), 3);
        const AssetSummary chair = LibraryFixture::assetNamed(held.assets, QStringLiteral("chair"));
        QVERIFY(database.setFavorite(chair.key, !chair.favorite));
        // Takes index 1 when the chair is at 0, otherwise index 0, so the changed row and the
        // changed tag list belong to different assets.
        const AssetSummary other = held.assets.at(held.assets.at(0).id == chair.id ? 1 : 0);
        QVERIFY(database.addUserTag(other.key, QStringLiteral("Weathered")));

        LibrarySnapshot reloaded = loadLibrarySnapshot(database);
        // An implicitly shared copy: when shareUnchangedRows() modifies reloaded, that one
        // detaches and asRead keeps what came from the database.
        const LibrarySnapshot asRead = reloaded;
        shareUnchangedRows(reloaded, held.assets, held.tagsByAssetId);
        QCOMPARE(reloaded.assets, asRead.assets);
        QCOMPARE(reloaded.tagsByAssetId, asRead.tagsByAssetId);

        // Returns a copy of the row, but copied Qt strings and lists share their buffers, so the
        // constData() pointers compared below are still those of held.
        const auto heldRow = [&held](qint64 id) {
            for (const AssetSummary &asset : held.assets)
                if (asset.id == id)
                    return asset;
            return AssetSummary();
        };
        for (const AssetSummary &asset : std::as_const(reloaded.assets)) {
            const bool changed = asset.id == chair.id;
            // Equal pointers prove a shared buffer, where comparing the strings would also pass
            // for separate copies. The chair's name has the same text in both loads, yet must not
            // be shared, because this function takes a row over whole or not at all.
            QCOMPARE(asset.name.constData() == heldRow(asset.id).name.constData(), !changed);
            const bool tagsChanged = asset.id == other.id;
            // Tag lists are judged apart from rows: the chair's list is shared although its row
            // changed, and the other asset's row is shared although its tags changed.
            QCOMPARE(reloaded.tagsByAssetId.value(asset.id).constData()
                         == held.tagsByAssetId.value(asset.id).constData(),
                     !tagsChanged);
        }

        // Read with the held rows at hand: the same content, and every text
        // equal to the held row's is that row's copy from the start (the
        // chair's name too: only its favourite changed). A held row whose
        // name differs keeps the name read.
        QList<AssetSummary> heldRows = held.assets;
        // The same choice as above, so the altered row is never the chair: the chair at 0 gives 1,
        // anywhere else gives 0.
        const qsizetype renamed = heldRows.at(0).id == chair.id ? 1 : 0;
        // Writing here detaches heldRows from held.assets, so heldRow() goes on returning the real
        // name.
        heldRows[renamed].name = QStringLiteral("a name the library does not hold");
        const LibrarySnapshot readBeside = loadLibrarySnapshot(database, HeldAssetRows(heldRows));
        QCOMPARE(readBeside.assets, asRead.assets);
        QCOMPARE(readBeside.tagsByAssetId, asRead.tagsByAssetId);
        for (const AssetSummary &asset : readBeside.assets) {
            const AssetSummary row = heldRow(asset.id);
            // With the held rows passed to the load, sharing is decided text by text. Only the
            // renamed row fails on its name, and its key and file names are still shared, as
            // checked below.
            const bool nameKept = asset.id != heldRows.at(renamed).id;
            QCOMPARE(asset.name.constData() == row.name.constData(), nameKept);
            QCOMPARE(asset.key.constData(), row.key.constData());
            // Two empty lists could both give a null pointer, and the next comparison would pass
            // without any sharing.
            QVERIFY(!asset.fileNames.isEmpty());
            QCOMPARE(asset.fileNames.constData(), row.fileNames.constData());
        }
    }

    // The worker's database does not open: the error is the status, the
    // models stay empty and the start goes on.
    void unopenableWorkerDatabaseLeavesEmptyModels()
    {
        TraceCapture trace;
        AppController controller;
        // The controller's own connection is open; the worker's cannot be.
        const QString path = AppController::databasePath();
        QVERIFY(QFile::rename(path, path + QStringLiteral(".moved")));
        // With the path merely vacant, opening could create a new database there; a directory of
        // that name makes the open fail.
        QVERIFY(QDir().mkpath(path));
        controller.startAsyncBootstrap();
        // The flag is also set when the worker fails. Otherwise anything waiting for the bootstrap
        // would wait for good.
        QVERIFY(waitForBootstrap(controller));
        QCOMPARE(trace.count(QStringLiteral("bootstrap worker DB open failed")), 1);
        QVERIFY(!controller.statusMessage().isEmpty());
        QCOMPARE(controller.assetsModel()->rowCount(), 0);
        QTRY_COMPARE(trace.count(QStringLiteral("deferred services start")), 1);
    }

    void quittingDuringTheBootstrapDropsItsResult()
    {
        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath()));
        {
            AppController controller;
            controller.startAsyncBootstrap();
            // Called before the event loop has had a turn, so the worker's result cannot have been
            // applied yet.
            controller.shutdown();
            // Leaves time for a late result to be delivered; it has to be dropped rather than
            // applied after shutdown.
            QTest::qWait(50);
            QVERIFY(!controller.bootstrapApplied());
            QCOMPARE(controller.assetsModel()->rowCount(), 0);
        }
        // And a controller destroyed while its worker runs.
        auto controller = std::make_unique<AppController>();
        controller->startAsyncBootstrap();
        controller.reset();
        // Runs whatever is still queued after the controller is gone. There is no value to
        // compare: a result delivered to the destroyed object would show as a crash.
        QCoreApplication::processEvents();
    }

    void refreshReloadsFoldersAtOnceAndAssetsOffTheGuiThread()
    {
        AppController controller;
        controller.startAsyncBootstrap();
        QVERIFY(waitForBootstrap(controller));
        // The bootstrap saw an empty library, so the rows that appear later can come only from the
        // refreshes.
        QCOMPARE(controller.assetsModel()->rowCount(), 0);

        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath()));
        // Several requests collapse; the last state wins.
        controller.refresh(true);
        // Checked without a turn of the event loop: the folders are reloaded inside refresh()
        // itself, while the assets need waitIdle() before they can be counted.
        QCOMPARE(controller.foldersModel()->rowCount(), 1);
        controller.refresh(false);
        controller.refresh(true);
        QVERIFY(waitIdle(controller));
        QCOMPARE(controller.assetsModel()->rowCount(), 3);

        // The refreshed index answers searches.
        controller.setSearchText(QStringLiteral("chair"));
        QTRY_VERIFY(controller.unifiedSearchModel()->rowCount() >= 1);

        // A removed folder leaves the grid on the next refresh.
        Database database(AppController::databasePath());
        QVERIFY(database.open());
        // Only one folder was scanned, so the first entry is the one to remove.
        QVERIFY(database.removeFolder(database.userFolders().constFirst().first));
        controller.refresh(true);
        QCOMPARE(controller.foldersModel()->rowCount(), 0);
        QVERIFY(waitIdle(controller));
        QCOMPARE(controller.assetsModel()->rowCount(), 0);
    }

    void aiIndexRebuildsCollapse()
    {
        QVERIFY(m_fixture.writeTree(m_fixture.libraryPath()));
        QVERIFY(LibraryFixture::scanInto(m_fixture.libraryPath()));
        AppController controller;
        controller.startAsyncBootstrap();
        QVERIFY(waitForBootstrap(controller));
        QVERIFY(waitIdle(controller));

        QSignalSpy fast(controller.searchCoordinator(), &SearchCoordinator::globalFastResultsReady);
        controller.setSearchText(QStringLiteral("sunset"));
        QVERIFY(fast.wait(5000));
        const SearchCoordinator::IndexPointer before = controller.searchCoordinator()->index();
        controller.rebuildAiSearchIndex();
        // The flag is set within the call, before any event is processed, so the two further
        // requests arrive while a rebuild is pending.
        QVERIFY(controller.aiSearchIndexRebuilding());
        controller.rebuildAiSearchIndex();
        controller.rebuildAiSearchIndex();
        QVERIFY(waitIdle(controller));
        // Nothing changed: the index in use stays, and so do the results.
        QVERIFY(!controller.aiSearchIndexRebuilding());
        // Compares the index pointers, not their content: a rebuild that finds nothing new must
        // not swap in an equal copy.
        QCOMPARE(controller.searchCoordinator()->index(), before);
        QTRY_VERIFY(controller.unifiedSearchModel()->rowCount() >= 1);
    }

    // One library folder on a share that stops answering: the library loads
    // at once, the other folder's images get their labels from their
    // headers, and the share's follow once it answers again.
    void stalledShareHoldsNeitherTheLoadNorOtherFolders()
    {
        const QString local = m_fixture.libraryPath(QStringLiteral("Local"));
        const QString share = m_fixture.libraryPath(QStringLiteral("Share"));
        QVERIFY(QDir().mkpath(local) && QDir().mkpath(share));
        // The width decides the label expected below: 4096 pixels give 4k, and the left half saved
        // for the local folder, 2048 pixels, gives 2k. The two folders' results cannot be
        // confused.
        const QImage image = noiseImage(4096, 7);
        QVERIFY(image.copy(0, 0, 2048, 8).save(local + QStringLiteral("/wood_floor_color.png")));
        QVERIFY(image.save(share + QStringLiteral("/granite_color.png")));
        QVERIFY(LibraryFixture::scanInto(local));
        QVERIFY(LibraryFixture::scanInto(share));

        // The probe is a lambda without captures, so it can reach only static objects. The counter
        // is atomic because probes run outside the GUI thread.
        static QString stalledFolder;
        static QSemaphore answer;
        static std::atomic<int> stalled{0};
        // The closing slash limits the prefix match to files inside the folder; a sibling whose
        // name merely starts the same way would not stall.
        stalledFolder = share + QLatin1Char('/');
        // Drops what the cache may have kept from the scans, so that the checks have to ask the
        // probe again. The probe goes in only after both scans, which could otherwise stall on the
        // share themselves.
        ImageResolutionCache::shared().clear();
        ImageResolutionCache::setIdentityProbe([](const QString &path, quint64 *identity) {
            if (path.startsWith(stalledFolder)) {
                ++stalled;
                // Works as a turnstile: each waiting probe takes the one permit and gives it
                // straight back, so a single answer.release() lets through every probe that is
                // waiting or comes later.
                answer.acquire();
                answer.release();
            }
            const QFileInfo info(path);
            *identity = quint64(info.lastModified().toMSecsSinceEpoch()) ^ quint64(info.size());
            return info.exists();
        });
        const auto restore = qScopeGuard([] {
            answer.release();
            ImageResolutionCache::setIdentityProbe(nullptr);
        });
        // Reads the labels from the model and not from the database, so a label counts only once
        // it has reached the GUI. The cast relies on assetsModel() being an AssetListModel.
        const auto labelsOf = [](AppController &controller, const QString &name) {
            return LibraryFixture::assetNamed(static_cast<AssetListModel *>(controller.assetsModel())->assets(), name)
                .resolutions;
        };

        AppController controller;
        QElapsedTimer timer;
        timer.start();
        controller.startAsyncBootstrap();
        QVERIFY(waitForBootstrap(controller));
        QCOMPARE(controller.assetsModel()->rowCount(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(labelsOf(controller, QStringLiteral("wood")), QStringList{QStringLiteral("2k")},
                                  10000);
        // Shows that the share's check really is held in the probe. Without this, the local label
        // could have arrived simply because the share had not been asked yet.
        QVERIFY(stalled.load() > 0);
        QVERIFY2(timer.elapsed() < 10000, "the load waited on the stalled share");
        QVERIFY(labelsOf(controller, QStringLiteral("granite")).isEmpty());
        // The share's check counts as running while it is held, although the library and the other
        // folder are done.
        QVERIFY(controller.imageLabelChecksRunning());

        answer.release();
        QTRY_COMPARE_WITH_TIMEOUT(labelsOf(controller, QStringLiteral("granite")),
                                  QStringList{QStringLiteral("4k")}, 10000);
        QTRY_VERIFY(!controller.imageLabelChecksRunning());
    }

    // Each folder's check asked for again while both run: each runs once
    // more and all settle (two folders used to restart each other for
    // good, the window reading the library without end).
    void checksAskedAgainSettle()
    {
        const QString first = m_fixture.libraryPath(QStringLiteral("First"));
        const QString second = m_fixture.libraryPath(QStringLiteral("Second"));
        QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
        const QImage image = noiseImage(2048, 11);
        QVERIFY(image.save(first + QStringLiteral("/oak_color.png")));
        QVERIFY(image.save(second + QStringLiteral("/slate_color.png")));
        QVERIFY(LibraryFixture::scanInto(first));
        QVERIFY(LibraryFixture::scanInto(second));

        AppController controller;
        controller.startAsyncBootstrap();
        QVERIFY(waitForBootstrap(controller));
        // The first checks store the labels and read the library again.
        QTRY_VERIFY(!controller.imageLabelChecksRunning() && !controller.libraryLoading());
        QVERIFY(waitIdle(controller));
        // Storing labels causes another library read, so both flags are tested together and once
        // more after waitIdle(). The count taken below needs a controller at rest.
        QTRY_VERIFY(!controller.imageLabelChecksRunning() && !controller.libraryLoading());

        // Every check takes as long as the other folder's: they overlap.
        ImageResolutionCache::setIdentityProbe([](const QString &path, quint64 *identity) {
            // At 150 ms for each probe, both folders' checks are still running when the repeated
            // requests below come in.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            const QFileInfo info(path);
            *identity = quint64(info.lastModified().toMSecsSinceEpoch()) ^ quint64(info.size());
            return info.exists();
        });
        const auto restore = qScopeGuard([] { ImageResolutionCache::setIdentityProbe(nullptr); });
        const int before = controller.imageLabelChecksStarted();
        controller.checkImageLabels();
        QVERIFY(controller.imageLabelChecksRunning());
        // This request and the next reach checks that are already running; together they may add
        // only one further run for each folder.
        controller.checkImageLabels();
        controller.checkImageLabels();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.imageLabelChecksRunning(), 10000);
        // Two folders with one run and one repeat each make 4. If every request started its own
        // run, three requests would make 6.
        QCOMPARE(controller.imageLabelChecksStarted() - before, 4);
        // Longer than three probes of 150 ms, so checks that kept restarting each other would
        // raise the count within this wait.
        QTest::qWait(500);
        QCOMPARE(controller.imageLabelChecksStarted() - before, 4);
    }
};

QTEST_MAIN(TestControllerLibrary)
#include "tst_controllerlibrary.moc"
