// Library loading: the start-up bootstrap, the deferred services and refresh.
// The whole library is read and indexed on workers; the GUI thread only swaps
// the finished results into the models and the search coordinator.
#include "app/AppController.h"

#include "app/StartupTrace.h"
#include "library/ImageResolutionCache.h"

#include <QTimer>

#include <thread>

#include <utility>

namespace {

const QString BootstrapKind = QStringLiteral("bootstrap");
const QString RefreshKind = QStringLiteral("refresh");
const QString SearchIndexKind = QStringLiteral("searchIndex");
const QString ImageLabelsKind = QStringLiteral("imageLabels:%1");

QString openFailureText(const QString &error)
{
    return error.isEmpty() ? QStringLiteral("Unable to open the library database.") : error;
}

} // namespace

void AppController::startAsyncBootstrap()
{
    if (m_bootstrapStarted)
        return;
    if (!m_libraryHeldBy.isEmpty() && !m_database.isOpen()) {
        // Another program holds the library's write lock: it is read once
        // the open waiting for that lock is through.
        m_bootstrapAwaitsLibrary = true;
        return;
    }
    m_bootstrapStarted = true;
    StartupTrace::log(QStringLiteral("async bootstrap requested"));
    // Before the library is read: written at once, they are in what it shows.
    writeKeptEdits();

    const QString path = databasePath();
    const Taxonomy taxonomy = m_taxonomy;
    const quint64 ticket = ++m_libraryLoadTickets;
    const AssetListModel::Filter gridFilter = m_assetsModel.filter();
    const Settings settings = m_settings;
    const WorkerGate gate = m_workerGate;
    m_workers.start(BootstrapKind, [this, path, taxonomy, ticket, gridFilter, settings,
                                    gate](const WorkerRunner::Context &context)
                                       -> WorkerRunner::GuiCall {
        if (gate)
            gate(BootstrapKind);
        StartupTrace::log(QStringLiteral("bootstrap worker started"));
        LibraryLoad load;
        load.ticket = ticket;
        {
            Database database(path);
            QString error;
            const bool opened = database.open(&error);
            StartupTrace::log(QStringLiteral("bootstrap worker DB open %1")
                                  .arg(opened ? QStringLiteral("complete") : QStringLiteral("failed")));
            if (!opened) {
                load.error = openFailureText(error);
            } else if (!context.cancelled()) {
                // A library folder inside another (kept by an older version)
                // would show its files twice: the outer one takes it in.
                if (!database.isReadOnly())
                    database.takeInNestedFolders();
                load.snapshot = loadLibrarySnapshot(database);
                if (taxonomy.loaded)
                    load.snapshot.staleAssetKeys =
                        keysToDerive(database, load.snapshot.assets, taxonomy.signature);
                if (!database.isReadOnly()) {
                    load.snapshot.foldersToScanIds = foldersToScanAtStart(database, settings);
                    const QList<qint64> unscanned = database.unscannedFolders();
                    for (const qint64 folderId : std::as_const(load.snapshot.foldersToScanIds)) {
                        if (!unscanned.contains(folderId))
                            load.snapshot.foldersToRegroupIds.insert(folderId);
                    }
                }
                StartupTrace::log(QStringLiteral("bootstrap worker snapshot loaded (%1 assets)")
                                      .arg(load.snapshot.assets.size()));
                // Beside the index and the grid: what the thumbnail memories
                // know of the mesh assets, so that the first grid shows the
                // thumbnails and failures of the last run at once.
                load.thumbnails = rememberedThumbnailsBeside(
                    load.snapshot.assets, nullptr, path, settings, [&context] { return context.cancelled(); },
                    [&] { prepareLibraryLoad(load, {}, gridFilter, [&context] { return context.cancelled(); }); });
                if (load.index)
                    StartupTrace::log(QStringLiteral("bootstrap worker search index built"));
            }
        }
        // Runs only while the controller's runner is open, so `this` lives.
        return [this, load = std::move(load)]() mutable { applyBootstrap(std::move(load)); };
    });
}

void AppController::applyBootstrap(LibraryLoad load)
{
    StartupTrace::log(QStringLiteral("bootstrap worker complete"));
    StartupTrace::log(QStringLiteral("GUI snapshot apply start"));
    // A library that could not be opened is shown as such by the window.
    if (!load.error.isEmpty() && m_database.isOpen())
        setStatus(load.error, StatusKind::Failure);
    // The coordinator always gets an index, even when the library did not open.
    if (!load.index)
        load.index = SearchCoordinator::buildIndex({}, {}, {});
    const QSet<QString> staleKeys = load.snapshot.staleAssetKeys;
    const QList<qint64> foldersToScan = load.snapshot.foldersToScanIds;
    const QSet<qint64> foldersToRegroup = load.snapshot.foldersToRegroupIds;

    applyLibrarySnapshot(load);
    // In the same turn as the rows: the grid's first paint already has them.
    publishRememberedThumbnails(load.thumbnails);
    load.thumbnails.clear();
    m_backgroundRelease.release(std::move(load));
    m_bootstrapApplied = true;
    emit libraryLoadedChanged();

    startTaxonomyMaintenance(staleKeys);
    scheduleThumbnailCatchUp();
    startLibraryUpkeep();
    checkImageLabels();

    QTimer::singleShot(0, this, [this, foldersToScan, foldersToRegroup] {
        startDeferredServices();
        // A first scan cut short (a quit, a kill) starts again, and a library
        // stored under older rules is regrouped now, not at the user's next
        // rescan; a full rescan on open scans those folders anyway. A library
        // opened read-only takes no scan.
        if (!m_settings.rescanOnOpen && m_database.isOpen() && !m_database.isReadOnly()) {
            // A batch of regroups alone is told as what it is: the user
            // asked for no scan.
            m_regroupFolderIds = foldersToRegroup;
            for (const qint64 folderId : foldersToScan)
                enqueueScan(folderId);
        }
        QTimer::singleShot(0, this, [this] { scheduleAiCoordinator(); });
    });
    StartupTrace::log(QStringLiteral("GUI snapshot apply end"));
}

bool AppController::applyLibrarySnapshot(LibraryLoad &load)
{
    if (load.ticket < m_appliedLibraryTicket) {
        // A later read is already shown; this one would turn the grid back.
        return false;
    }
    m_appliedLibraryTicket = load.ticket;

    // Swaps only: the replaced data stays in `load` for the caller to free
    // off the GUI thread.
    std::swap(m_tagsByAssetId, load.snapshot.tagsByAssetId);
    m_foldersModel.setFolders(load.snapshot.folders);
    m_assetsModel.applyPreparedSnapshot(load.grid);
    const bool tracing = !m_bootstrapApplied; // start-up milestones only
    if (tracing)
        StartupTrace::log(QStringLiteral("GUI snapshot applied"));
    if (load.index) {
        load.index = m_searchCoordinator.setIndex(std::move(load.index));
        if (tracing)
            StartupTrace::log(QStringLiteral("GUI search index applied"));
    }
    // An edit made while the read ran: its rows are read again, and the
    // index this load brought is rebuilt (the one the edit asked for would
    // be dropped as older than this load).
    const bool tagsShownAgain = reapplyTagEditsSince(load.tagEditSerial);
    if (reapplyAssetEditsSince(load.tagEditSerial) || tagsShownAgain)
        updateSearchIndex();
    // The read took the catalog as it was when it started.
    ensureIndexHoldsCatalog();
    submitSearchQueries();
    deselectMissingAsset();
    if (!m_libraryDamage.isEmpty())
        showLibraryDamage();
    if (!m_collectionTechnicalClass.isEmpty())
        emit collectionChanged();
    return true;
}

void AppController::deselectMissingAsset()
{
    // Reselecting a still-present asset (to rebuild its details) is the
    // selection's own work; here only a vanished one is dropped.
    if (m_selectedAssetId == 0 || m_assetsModel.assetById(m_selectedAssetId).id != 0)
        return;
    m_selectedAssetId = 0;
    m_selectedDetails.clear();
    emit selectedAssetChanged();
    emit selectedTagsChanged();
}

void AppController::startDeferredServices()
{
    if (m_deferredServicesStarted)
        return;
    m_deferredServicesStarted = true;
    StartupTrace::log(QStringLiteral("deferred services start"));
    // Either failure shows in the online status; the catalog client starts
    // anyway and reports what it can (its cached rows, its own errors).
    QString error;
    if (!m_providerRegistry.load(onlineProviderRegistryPath(), &error))
        setOnlineStatus(error);
    error.clear();
    if (!m_catalogDatabase.open(&error))
        setOnlineStatus(error);
    m_catalog.initialize();
    updateBackgroundActivity();
    // A stored HDRI path that cannot light the previews (the file moved
    // away, say) is said once at start, not only in the preview.
    if (!m_settings.hdriPath.isEmpty()) {
        m_hdriErrorToStatus = true;
        checkHdriPath();
    }
    if (m_settings.rescanOnOpen && m_database.isOpen() && !m_database.isReadOnly())
        QTimer::singleShot(0, this, [this] { rescanAll(); });
}

QString AppController::onlineProviderRegistryPath()
{
    return QStringLiteral(":/config/online_providers.json");
}

bool AppController::libraryLoading() const
{
    return m_workers.isRunning(BootstrapKind) || m_workers.isRunning(RefreshKind)
           || m_workers.isRunning(SearchIndexKind);
}

void AppController::refresh(bool armCatchUp)
{
    // The folder list is small and answers the user's own add or remove at once.
    m_foldersModel.setFolders(m_database.userFolders());
    m_refreshPendingArmCatchUp = m_refreshPendingArmCatchUp || armCatchUp;
    // A read beside the post-scan would see the library before the batch's
    // derived rows are written and, newer than the post-scan's own read,
    // install it over the grid that shows them: it waits for the batch.
    if (m_workers.isRunning(RefreshKind) || postScanRunning()) {
        m_refreshPending = true;
        return;
    }
    startRefreshWorker();
}

void AppController::startPendingRefresh()
{
    if (m_refreshPending && !m_workers.isRunning(RefreshKind) && !postScanRunning())
        startRefreshWorker();
}

void AppController::startRefreshWorker()
{
    const bool armCatchUp = m_refreshPendingArmCatchUp;
    m_refreshPending = false;
    m_refreshPendingArmCatchUp = false;
    const QString path = databasePath();
    const QList<OnlineCatalogAsset> catalog = catalogAssetsForIndex();
    const quint64 ticket = ++m_libraryLoadTickets;
    const quint64 tagEditSerial = m_tagEditSerial;
    // The apply clears the grid's text filter: the rows are chosen without it.
    AssetListModel::Filter gridFilter = m_assetsModel.filter();
    gridFilter.searchText.clear();
    const bool started = m_workers.start(
        RefreshKind, [this, path, catalog, ticket, tagEditSerial, armCatchUp, gridFilter,
                      held = heldRows()](const WorkerRunner::Context &context) mutable
                         -> WorkerRunner::GuiCall {
            LibraryLoad load;
            load.ticket = ticket;
            load.tagEditSerial = tagEditSerial;
            {
                Database database(path);
                QString error;
                if (!database.open(&error)) {
                    load.error = openFailureText(error);
                } else {
                    load.snapshot = loadLibrarySnapshot(database, HeldAssetRows(held.grid.assets));
                    prepareLibraryLoad(load, catalog, gridFilter,
                                       [&context] { return context.cancelled(); }, std::move(held));
                }
            }
            return [this, load = std::move(load), armCatchUp]() mutable {
                applyRefresh(std::move(load), armCatchUp);
            };
        });
    if (!started) {
        // Only after shutdown; the requests stay recorded.
        m_refreshPending = true;
        m_refreshPendingArmCatchUp = m_refreshPendingArmCatchUp || armCatchUp;
    }
}

AppController::HeldRows AppController::heldRows() const
{
    return {m_tagsByAssetId, m_assetsModel.reusableEntries(), m_searchCoordinator.index()};
}

void AppController::prepareLibraryLoad(LibraryLoad &load, const QList<OnlineCatalogAsset> &catalog,
                                       const AssetListModel::Filter &gridFilter,
                                       const std::function<bool()> &cancelled, HeldRows held)
{
    if (cancelled())
        return;
    if (!held.grid.assets.isEmpty()) {
        shareUnchangedRows(load.snapshot, held.grid.assets, held.tags);
        // The read's passing buffers, and its own copies of the rows it
        // shared, are freed by now, on the read's threads: their pages go
        // back before the index and the grid are built on others (beside the
        // load still shown). Without held rows there are no such copies, and
        // the pages go back once the load is installed (BackgroundRelease):
        // a purge here held a first scan's grid back by a tenth of its time.
        BackgroundRelease::returnFreePages();
    }
    // The grid's preparation runs beside the index build; both only read the
    // snapshot. The grid and the index then share the asset list.
    std::thread gridPreparation([&load, &gridFilter, &held] {
        load.grid = AssetListModel::prepareSnapshot(load.snapshot.assets, load.snapshot.tagsByAssetId,
                                                    load.snapshot.classificationsByAssetId, gridFilter,
                                                    held.grid);
        // Dropped here, on the worker: a grid edit after the load copies nothing.
        held.grid = {};
    });
    load.index = SearchCoordinator::buildIndex(load.snapshot.assets, load.snapshot.tagsByAssetId, catalog,
                                               held.index, load.snapshot.folderPaths);
    gridPreparation.join();
    // An index kept from before holds rows equal to this read's: the grid
    // takes that list, so that the two share one array again.
    if (load.index && load.index == held.index && !load.grid.assets.isSharedWith(load.index->assets))
        load.grid.assets = load.index->assets;
    held = {};
    load.snapshot.assets.clear();
    load.snapshot.classificationsByAssetId.clear();
    if (cancelled()) {
        load.index.reset();
        load.grid = {};
    }
}

void AppController::applyRefresh(LibraryLoad load, bool armCatchUp)
{
    if (!load.error.isEmpty()) {
        // The models keep what they show.
        setStatus(load.error, StatusKind::Failure);
    } else if (load.index) {
        // The grid's text filter is cleared before the rows are matched; the
        // prepared rows were chosen without it.
        m_assetsModel.setSearchText(QString());
        if (applyLibrarySnapshot(load)) {
            if (armCatchUp)
                rearmThumbnailCatchUp();
            // A vanished selection was dropped with the snapshot; a surviving
            // one gets details read from the reloaded library.
            if (m_selectedAssetId != 0)
                selectAsset(m_selectedAssetId);
            scheduleAiCoordinator();
            checkImageLabels();
        }
    }
    m_backgroundRelease.release(std::move(load));
    startPendingRefresh();
}

void AppController::updateSearchIndex()
{
    if (m_workers.isRunning(SearchIndexKind)) {
        m_searchIndexPending = true;
        return;
    }
    startSearchIndexWorker();
}

void AppController::startSearchIndexWorker()
{
    const QString path = databasePath();
    const QList<OnlineCatalogAsset> catalog = catalogAssetsForIndex();
    const quint64 appliedAtStart = m_appliedLibraryTicket;
    // A request is only taken off the books by a worker that reads after it.
    m_searchIndexPending = !m_workers.start(
        SearchIndexKind, [this, path, catalog, appliedAtStart, held = heldRows()](
                             const WorkerRunner::Context &) mutable -> WorkerRunner::GuiCall {
        SearchCoordinator::IndexPointer index;
        QString error;
        {
            Database database(path);
            if (!database.open(&error)) {
                error = openFailureText(error);
            } else {
                LibrarySnapshot snapshot = loadLibrarySnapshot(database, HeldAssetRows(held.grid.assets));
                // The index keeps its rows: shared with the grid's, not a copy.
                shareUnchangedRows(snapshot, held.grid.assets, held.tags);
                // The index never reads the favourite flag, which the grid's
                // list may hold from before a change.
                if (sameRowsApartFromFavorites(snapshot.assets, held.grid.assets))
                    snapshot.assets = held.grid.assets;
                BackgroundRelease::returnFreePages();
                // Dropped here, on the worker: a grid edit after the load copies nothing.
                held = {};
                index = SearchCoordinator::buildIndex(snapshot.assets, snapshot.tagsByAssetId, catalog,
                                                      snapshot.folderPaths);
            }
        }
        return [this, index = std::move(index), error, appliedAtStart]() mutable {
            if (!error.isEmpty())
                setStatus(error, StatusKind::Failure);
            // A library apply since the start brought its own, newer index.
            else if (index && appliedAtStart == m_appliedLibraryTicket) {
                index = m_searchCoordinator.setIndex(std::move(index));
                submitSearchQueries();
            }
            m_backgroundRelease.release(std::move(index));
            if (m_searchIndexPending)
                startSearchIndexWorker();
        };
    });
}

void AppController::submitSearchQueries()
{
    m_searchCoordinator.submitGlobal(m_searchText, m_searchTypeFilter, m_localSearchOnly);
    m_searchCoordinator.submitOnline(m_onlineSearchText, m_onlineCreator, m_onlineAssetType);
    // A new index drops the results of every search still running on the old
    // one, the Quick Search's included: it runs again too.
    m_searchCoordinator.submitQuickSearch(m_quickSearchText, m_quickSearchLocalOnly);
}

void AppController::checkImageLabels()
{
    if (!m_database.isOpen())
        return;
    for (const Database::FolderEntry &folder : m_database.folders())
        checkImageLabelsOf(folder.first);
}

void AppController::checkImageLabelsOf(qint64 folderId)
{
    if (m_imageLabelChecksRunning.contains(folderId)) {
        // Its images may have changed since that check read their paths.
        m_imageLabelChecksPending.insert(folderId);
        return;
    }
    const QString path = databasePath();
    const bool started = m_workers.start(
        ImageLabelsKind.arg(folderId),
        [this, path, folderId](const WorkerRunner::Context &context) -> WorkerRunner::GuiCall {
            bool changed = false;
            {
                Database database(path);
                if (database.open())
                    changed = checkFolderImageLabels(database, folderId,
                                                     [&context] { return context.cancelled(); });
            }
            return [this, folderId, changed] {
                m_imageLabelChecksRunning.remove(folderId);
                const bool again = m_imageLabelChecksPending.remove(folderId);
                if (changed)
                    refresh(false); // its applied read checks again
                // Only this folder: checking all of them again would ask for
                // each other running folder once more, and two folders would
                // keep restarting each other for good.
                else if (again && m_database.isOpen())
                    checkImageLabelsOf(folderId);
            };
        });
    if (started) {
        m_imageLabelChecksRunning.insert(folderId);
        ++m_imageLabelChecksStarted;
    }
}

bool AppController::imageLabelChecksRunning() const
{
    return !m_imageLabelChecksRunning.isEmpty();
}
