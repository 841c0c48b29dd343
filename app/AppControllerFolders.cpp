// Library folders and the scan pipeline: adding and removing folders, the
// scan queue run one folder at a time on workers, the post-scan work that
// re-derives the rewritten assets and reloads the library, and the paced
// follow-up of the rewritten assets.
#include "app/AppController.h"

#include "app/DerivationPass.h"
#include "app/LibraryEdits.h"
#include "app/TaxonomySynchronization.h"
#include "app/WriteLockHolder.h"
#include "library/DiskFullNotice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

namespace {

const QString ScanKind = QStringLiteral("scan");
const QString PostScanKind = QStringLiteral("postScan");
const QString ScanLockWaitKind = QStringLiteral("scanLockWait");
constexpr int kScanLockTryMs = 1000;


QString openFailureText(const QString &error)
{
    return error.isEmpty() ? QStringLiteral("Unable to open the library database.") : error;
}

} // namespace

void AppController::wireFolders()
{
    m_rescanFollowUpTimer.setSingleShot(true);
    m_rescanFollowUpTimer.setInterval(kRescanFollowUpIntervalMs);
    connect(&m_rescanFollowUpTimer, &QTimer::timeout, this,
            &AppController::processRescanSecondaryWork);
    // The scan's threads only count; the window reads the counts this often.
    m_scanProgressTimer.setInterval(kScanProgressIntervalMs);
    connect(&m_scanProgressTimer, &QTimer::timeout, this, &AppController::watchScanProgress);
}

void AppController::setScanning(bool scanning)
{
    if (m_scanning == scanning)
        return;
    m_scanning = scanning;
    emit scanningChanged();
    if (!scanning) {
        m_regroupFolderIds.clear();
        m_batchRegroupsOnly = false;
        // The catch-up neither starts nor feeds while the pipeline is held:
        // a feed the scan interrupted goes on, and one whose timer fell
        // within the scan is armed again. A follow-up about to run arms it
        // itself when it ends.
        pumpThumbnailCatchUp();
        if (m_rescanFollowUpQueue.isEmpty())
            scheduleThumbnailCatchUp();
    }
    updateBackgroundActivity();
}

void AppController::addLibraryFolder(const QUrl &folderUrl)
{
    if (folderUrl.isEmpty())
        return;
    // A remote URL or a path that is not a directory would be stored as a
    // folder that never scans.
    if (!folderUrl.isLocalFile()) {
        setStatus(QStringLiteral("Library path is not a folder."));
        return;
    }
    const QString path = folderUrl.toLocalFile();
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (!info.exists()) {
        setStatus(QStringLiteral("Library folder is missing: %1").arg(path));
        return;
    }
    if (!info.isDir()) {
        setStatus(QStringLiteral("Library path is not a folder."));
        return;
    }

    if (refuseLibraryEdit())
        return;
    // Written at once, or once a scan's write lock frees; its scan follows.
    // A folder inside a library folder is refused; one around library
    // folders takes them in.
    auto folderId = std::make_shared<qint64>(0);
    auto takenIn = std::make_shared<QStringList>();
    LibraryEdits::Edit edit = LibraryEdits::folderAddition(path, folderId, takenIn);
    m_libraryWrites.submit(
        std::move(edit.write),
        [this, folderId, takenIn, path](bool saved, const QString &error) {
            if (!saved) {
                setStatus(writeFailure(QStringLiteral("The library folder %1 could not be added")
                                           .arg(QDir::toNativeSeparators(path)),
                                       error),
                          StatusKind::Failure);
                return;
            }
            m_newFolders.insert(*folderId, path);
            refresh(true);
            if (!takenIn->isEmpty())
                setStatus(QStringLiteral("The new library folder takes in the library folders "
                                         "inside it: %1. Their favourites, tags and removed "
                                         "assets stay.")
                              .arg(takenIn->join(QStringLiteral(", "))));
            enqueueScan(*folderId);
        },
        std::move(edit.record));
}

void AppController::removeLibraryFolder(qint64 folderId)
{
    if (m_scanning) {
        setStatus(QStringLiteral("Wait for the current scan to finish."));
        return;
    }
    if (refuseLibraryEdit())
        return;
    QString path;
    for (const Database::FolderEntry &folder : m_database.folders()) {
        if (folder.first == folderId)
            path = folder.second;
    }
    LibraryEdits::Edit edit = LibraryEdits::folderRemoval(folderId, path);
    m_libraryWrites.submit(
        std::move(edit.write),
        [this, folderId](bool saved, const QString &error) {
            if (!saved) {
                setStatus(writeFailure(QStringLiteral("The removal of the library folder could "
                                                      "not be saved"),
                                       error),
                          StatusKind::Failure);
                return;
            }
            m_newFolders.remove(folderId);
            refresh(true);
            setStatus(QStringLiteral("Library folder removed."));
        },
        std::move(edit.record));
}

void AppController::rescanFolder(qint64 folderId)
{
    if (refuseLibraryEdit())
        return;
    enqueueScan(folderId);
}

void AppController::enqueueScan(qint64 folderId)
{
    m_aiSuspended = false;
    // A new batch: what the tagger was asked before it may be out of date. A
    // folder joining a running batch leaves the queues to that batch.
    if (!m_scanning)
        resetAiQueues();
    if (!m_scanQueue.contains(folderId))
        m_scanQueue.append(folderId);
    // A folder the user asked for makes the batch a scan.
    if (!m_regroupFolderIds.contains(folderId) && m_batchRegroupsOnly) {
        m_batchRegroupsOnly = false;
        updateBackgroundActivity();
    }
    // A running batch or enumeration takes the id in turn; a post-scan or a
    // cache clear starts it when it ends.
    if (m_scanning)
        return;
    startScanBatch();
}

void AppController::startScanBatch()
{
    m_batchAffectedKeys.clear();
    m_batchRemovedKeys.clear();
    m_batchMessages.clear();
    m_batchSmallFilesLeftOut = 0;
    m_batchEmptyNewFolders.clear();
    m_batchFilesWalked = 0;
    m_batchAssetsFound = -1;
    m_batchRegroupsOnly = !m_scanQueue.isEmpty()
                          && std::all_of(m_scanQueue.cbegin(), m_scanQueue.cend(),
                                         [this](qint64 id) { return m_regroupFolderIds.contains(id); });
    startNextScan();
}

void AppController::setStandingNotice(const QString &text)
{
    if (text == m_standingNotice)
        return;
    m_standingNotice = text;
    emit standingNoticeChanged();
}

void AppController::takeScanProgress()
{
    m_scanProgressTimer.stop();
    setStandingNotice(QString());
    if (!m_scanProgress)
        return;
    m_batchFilesWalked += m_scanProgress->filesWalked.load(std::memory_order_relaxed);
    const qint64 found = m_scanProgress->assetsFound.load(std::memory_order_relaxed);
    if (found >= 0)
        m_batchAssetsFound = std::max<qint64>(m_batchAssetsFound, 0) + found;
    m_scanProgress.reset();
}

void AppController::watchScanProgress()
{
    updateBackgroundActivity();
    if (!m_scanProgress)
        return;
    // A share that stops answering holds its listing, and with it the scan,
    // for as long as it is silent: the user is told which folder it is, and
    // it stays named until it answers.
    const std::optional<ListingWatch::Waiting> waiting = m_scanProgress->listings.longestWaiting();
    if (!waiting || waiting->elapsedMs < m_listingStallNotice.count()) {
        setStandingNotice(QString());
        return;
    }
    const QString notice = QStringLiteral("%1 is not answering; its assets are kept.")
                               .arg(QDir::toNativeSeparators(waiting->folder));
    setStandingNotice(notice);
    if (m_stalledListingsTold.contains(waiting->folder))
        return;
    m_stalledListingsTold.insert(waiting->folder);
    setStatus(notice, StatusKind::Failure);
}

void AppController::startLeftoverScans()
{
    if (!m_scanning && !m_scanQueue.isEmpty())
        startScanBatch();
}

void AppController::startNextScan()
{
    if (!m_scanQueue.isEmpty() && m_taxonomyMaintenanceRunning) {
        // The start-up derivation of a large library writes in one
        // transaction, longer than a scan would wait for the write lock:
        // the batch goes on when that pass ends.
        setScanning(true);
        m_scanAwaitsMaintenance = true;
        return;
    }
    if (!m_scanQueue.isEmpty()) {
        const qint64 folderId = m_scanQueue.takeFirst();
        const QString newFolder = m_newFolders.take(folderId);
        setScanning(true);
        const QString path = databasePath();
        // The settings as they are now: a change while folders wait applies
        // to the folders scanned after it.
        const Settings settings = m_settings;
        const auto progress = std::make_shared<ScanProgress>();
        const WorkerGate gate = m_workerGate;
        const PipelineProbe probe = m_pipelineProbe;
        const bool started = m_workers.start(
            ScanKind, [this, path, settings, folderId, newFolder, progress, gate, probe](
                          const WorkerRunner::Context &)
                          -> WorkerRunner::GuiCall {
                if (gate)
                    gate(ScanKind);
                QStringList messages;
                QStringList keys;
                QStringList removedKeys;
                int smallFilesLeftOut = 0;
                QString emptyNewFolder;
                QString heldBy;
                {
                    Database database(path);
                    QString error;
                    if (!database.open(&error)) {
                        messages.append(openFailureText(error));
                    } else {
                        // A worker may wait for the write lock (a user's
                        // edit, the start-up upkeep deriving tags) rather
                        // than fail.
                        database.setBusyTimeout(kWorkerBusyTimeoutMs);
                        if (probe)
                            probe(QStringLiteral("scan-started"));
                        // One transaction: past the shutdown bound it is left
                        // to SQLite, and the folder keeps its old rows.
                        const int assets =
                            database.scan(folderId, settings, &messages, progress.get());
                        if (messages.isEmpty())
                            progress->assetsFound.store(assets, std::memory_order_relaxed);
                        if (messages.isEmpty() && assets == 0 && !newFolder.isEmpty())
                            emptyNewFolder = newFolder;
                        keys = database.lastScanKeys();
                        removedKeys = database.lastScanRemovedKeys();
                        smallFilesLeftOut = database.lastScanSmallFilesLeftOut();
                        if (database.lastScanHeld())
                            heldBy = WriteLockHolder::describe(path);
                        if (probe)
                            probe(QStringLiteral("scan-committed"));
                    }
                }
                if (!heldBy.isEmpty()) {
                    return [this, folderId, newFolder, heldBy] {
                        scanHeld(folderId, newFolder, heldBy);
                    };
                }
                return [this, messages, keys, removedKeys, smallFilesLeftOut, emptyNewFolder] {
                    applyFolderScan(messages, keys, removedKeys, smallFilesLeftOut,
                                    emptyNewFolder);
                };
            });
        if (!started) {
            // Only after shutdown: nothing will run any more.
            m_scanQueue.clear();
            setScanning(false);
            return;
        }
        m_scanProgress = progress;
        m_stalledListingsTold.clear();
        m_scanProgressTimer.start();
        return;
    }
    if (!m_scanning)
        return;
    if (!m_scanHeldFolders.isEmpty()) {
        // The batch goes on once the lock is let go.
        waitForScanLock();
        return;
    }
    // Assets that only went away are a change as well: the reload takes them
    // out of the grid, the search results and the selection.
    if (!m_batchAffectedKeys.isEmpty() || !m_batchRemovedKeys.isEmpty()) {
        startPostScanWork();
        return;
    }
    // A folder just added that gave nothing is not "unchanged": it is said
    // by name, so the user knows the folder was read and held no asset.
    // A batch of regroups alone (the rules changed) is no scan of the user's.
    const QString complete = m_batchEmptyNewFolders.isEmpty()
        ? (m_batchRegroupsOnly ? QStringLiteral("Regroup complete. No changes detected.")
                               : QStringLiteral("Scan complete. No changes detected."))
        : QStringLiteral("Scan complete. No assets found in %1.")
              .arg(QDir::toNativeSeparators(m_batchEmptyNewFolders.join(QStringLiteral(", "))));
    setStatus(scanEndStatus(complete),
              m_batchMessages.isEmpty() ? StatusKind::Routine : StatusKind::Failure);
    setScanning(false);
    scheduleAiCoordinator();
}

QString AppController::scanEndStatus(const QString &complete) const
{
    QString text = m_batchMessages.isEmpty() ? complete : m_batchMessages.join(QLatin1Char('\n'));
    if (m_batchSmallFilesLeftOut <= 0)
        return text;
    // Otherwise a folder of small files would end in silence, with no asset.
    const qint64 threshold = m_settings.sizeThreshold;
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QString size = threshold >= 1024 && threshold % 1024 == 0
        ? QStringLiteral("%1 KB").arg(english.toString(threshold / 1024))
        : QStringLiteral("%1 bytes").arg(english.toString(threshold));
    const QString files = m_batchSmallFilesLeftOut == 1
        ? QStringLiteral("1 file")
        : QStringLiteral("%1 files").arg(english.toString(m_batchSmallFilesLeftOut));
    text += m_batchMessages.isEmpty() ? QStringLiteral(" ") : QStringLiteral("\n");
    text += QStringLiteral("%1 left out: a file of %2 or less makes no asset on its own.")
                .arg(files, size);
    return text;
}

void AppController::applyFolderScan(const QStringList &messages, const QStringList &keys,
                                    const QStringList &removedKeys, int smallFilesLeftOut,
                                    const QString &emptyNewFolder)
{
    m_batchSmallFilesLeftOut += smallFilesLeftOut;
    if (!emptyNewFolder.isEmpty())
        m_batchEmptyNewFolders.append(emptyNewFolder);
    for (const QString &key : keys)
        m_batchAffectedKeys.insert(key);
    for (const QString &key : removedKeys)
        m_batchRemovedKeys.insert(key);
    m_batchMessages.append(messages);
    takeScanProgress();
    updateBackgroundActivity();
    startNextScan();
}

void AppController::scanHeld(qint64 folderId, const QString &newFolder,
                             const QString &holder)
{
    takeScanProgress();
    if (!newFolder.isEmpty())
        m_newFolders.insert(folderId, newFolder);
    // The folders behind it would meet the same lock, each after its wait:
    // they wait with it, in their order.
    if (!m_scanHeldFolders.contains(folderId))
        m_scanHeldFolders.append(folderId);
    for (const qint64 queued : std::as_const(m_scanQueue)) {
        if (!m_scanHeldFolders.contains(queued))
            m_scanHeldFolders.append(queued);
    }
    m_scanQueue.clear();
    if (holder != m_scanHeldBy) {
        m_scanHeldBy = holder;
        setStatus(QStringLiteral("Scanning waits: %1 holds the library; the scan runs as soon as "
                                 "it is let go.")
                      .arg(holder),
                  StatusKind::Failure);
    }
    updateBackgroundActivity();
    startNextScan();
}

void AppController::waitForScanLock()
{
    const QString path = databasePath();
    const bool started = m_workers.start(
        ScanLockWaitKind, [this, path](const WorkerRunner::Context &context) -> WorkerRunner::GuiCall {
            for (;;) {
                if (context.cancelled())
                    return {};
                {
                    Database database(path);
                    if (database.open()) {
                        // Waits for the lock a while each time, short of
                        // the quit's bound, so that a stop is noticed
                        // between tries.
                        database.setBusyTimeout(kScanLockTryMs);
                        if (database.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
                            database.exec(QStringLiteral("ROLLBACK"));
                            break;
                        }
                        if (!database.lastFailureWasBusy())
                            break; // the scan says what else it is
                    } else if (database.openFailure() != Database::OpenFailure::Busy) {
                        break;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return [this] {
                m_scanHeldBy.clear();
                m_scanQueue = std::exchange(m_scanHeldFolders, {}) + m_scanQueue;
                startNextScan();
            };
        });
    if (!started && m_workers.isShutDown()) {
        m_scanHeldFolders.clear();
        setScanning(false);
    }
}

void AppController::startPostScanWork()
{
    const QString path = databasePath();
    const Taxonomy taxonomy = m_taxonomy;
    const QSet<QString> keys = m_batchAffectedKeys;
    const QList<OnlineCatalogAsset> catalog = catalogAssetsForIndex();
    const quint64 ticket = ++m_libraryLoadTickets;
    const quint64 tagEditSerial = m_tagEditSerial;
    const AssetListModel::Filter gridFilter = m_assetsModel.filter();
    const WorkerGate gate = m_workerGate;
    const Settings settings = m_settings;
    const PipelineProbe probe = m_pipelineProbe;
    const bool started = m_workers.start(
        PostScanKind, [this, path, taxonomy, keys, catalog, ticket, tagEditSerial, gridFilter, gate,
                       settings, probe](const WorkerRunner::Context &context) -> WorkerRunner::GuiCall {
            if (gate)
                gate(PostScanKind);
            QElapsedTimer elapsed;
            elapsed.start();
            PostScanResult result;
            result.load.ticket = ticket;
            result.load.tagEditSerial = tagEditSerial;
            result.affectedKeys = keys;
            {
                Database database(path);
                QString error;
                if (!database.open(&error)) {
                    result.openError = openFailureText(error);
                } else {
                    database.setBusyTimeout(kWorkerBusyTimeoutMs);
                    const auto cancelled = [&context] { return context.cancelled(); };
                    const auto reached = [&probe](const char *step) {
                        if (probe)
                            probe(QString::fromLatin1(step));
                    };
                    // The rewritten assets' tags and classifications are
                    // worked out from the library's own read (its rows and
                    // member files: a read of their own doubled the time to
                    // the grid at 100,000 files) and laid over its tags: the
                    // grid shows the library as it reads once they are
                    // written, and is installed before the write. A failed
                    // pass goes on: the assets keep their old derived rows
                    // (unmarked, so the next start derives them) and the
                    // library is still shown.
                    DerivationPass pass(database, taxonomy, keys);
                    pass.noteReadStart();
                    bool prepared = false;
                    result.load.snapshot = loadLibrarySnapshot(
                        database, [&] { pass.readTags(&result.messages); },
                        [&](const QList<AssetSummary> &rows, const MemberFilePartsById &parts) {
                            prepared = pass.prepareFrom(rows, parts, &result.messages, cancelled, reached);
                        },
                        [&](QHash<QString, QStringList> &tags,
                            QHash<QString, QList<AssetClassification>> &classifications) {
                            if (prepared)
                                pass.overlay(tags, classifications);
                        });
                    reached("library-read");
                    // The grid goes to the window as soon as it is prepared;
                    // the derived rows are written while the thumbnail
                    // memories are read.
                    const auto showAndWrite = [&] {
                        if (!context.cancelled())
                            prepareLibraryLoad(result.load, catalog, gridFilter, cancelled);
                        if (!prepared)
                            return;
                        if (result.load.index) {
                            LibraryLoad shown;
                            std::swap(shown, result.load);
                            context.post([this, shown = std::move(shown)]() mutable {
                                applyPostScanGrid(std::move(shown));
                            });
                            result.gridShown = true;
                            reached("grid-posted");
                        }
                        bool rederived = false;
                        const bool written = pass.commit(&result.messages, &rederived, cancelled, reached);
                        // The grid then shows rows that are not the stored ones.
                        result.reloadTags = !written || rederived;
                    };
                    if (context.cancelled()) {
                        showAndWrite();
                    } else {
                        // What the thumbnail memories know of the rewritten
                        // meshes: the follow-up then asks only for real work.
                        result.load.thumbnails = rememberedThumbnailsBeside(
                            result.load.snapshot.assets, &keys, path, settings, cancelled, showAndWrite);
                    }
                }
            }
            result.elapsedNs = elapsed.nsecsElapsed();
            return [this, result = std::move(result)]() mutable { applyPostScan(std::move(result)); };
        });
    if (!started) {
        m_scanQueue.clear();
        setScanning(false);
    }
}

void AppController::applyPostScanGrid(LibraryLoad load)
{
    // Keeps the controller's copies, fills the folder and asset models,
    // installs the index, re-runs the searches and drops a vanished
    // selection. The batch goes on (its derived rows being written) until
    // applyPostScan().
    applyLibrarySnapshot(load);
    m_backgroundRelease.release(std::move(load));
}

void AppController::applyPostScan(PostScanResult result)
{
    qInfo().noquote() << QStringLiteral("Rescan post-scan worker ns: %1 affected: %2")
                             .arg(result.elapsedNs)
                             .arg(result.affectedKeys.size());
    if (!result.openError.isEmpty())
        m_batchMessages.append(result.openError);
    // The scan itself was saved by now: only the tags worked out after it
    // were not, and the next start works them out again.
    for (const QString &message : std::as_const(result.messages))
        m_batchMessages.append(
            Database::isDiskFull(message)
                ? DiskFullNotice::failure(
                      QStringLiteral("The tags of the rescanned assets could not be saved"),
                      QFileInfo(databasePath()).absolutePath(),
                      QStringLiteral("the assets the scan found were saved, and their tags are "
                                     "worked out again at the next start"))
                : message);

    if (result.load.index)
        applyLibrarySnapshot(result.load);
    if (result.load.index || result.gridShown) {
        // The rewritten assets' AI inputs are looked at afresh.
        for (const QString &key : std::as_const(result.affectedKeys))
            noteAiAssetRescanned(key);
    }
    // What the derivation wrote differs from what the grid was given (a
    // failed write, or rows worked out again after another writer): the
    // library is read again as stored.
    if (result.reloadTags)
        refresh(false);

    setStatus(scanEndStatus(m_batchRegroupsOnly ? QStringLiteral("Regroup complete.")
                                                : QStringLiteral("Scan complete.")),
              m_batchMessages.isEmpty() ? StatusKind::Routine : StatusKind::Failure);
    // What the scan found goes into the copy (at once on a first run).
    renewLibraryCopy();

    // One chain: a batch ending while a follow-up runs takes its place.
    m_rescanFollowUpTimer.stop();
    m_rescanFollowUpQueue.clear();
    // The thumbnails the batch total counted for the dropped assets are done.
    m_thumbnailBatch.completed += int(m_followUpCounted.size());
    m_followUpCounted.clear();
    // The thumbnails the memories still hold for the rewritten assets' files
    // as they are now, by asset.
    QHash<qint64, QString> currentThumbnails;
    for (const RememberedThumbnail &thumbnail : std::as_const(result.load.thumbnails)) {
        if (!thumbnail.failed)
            currentThumbnails.insert(thumbnail.assetId, thumbnail.thumbnailFile);
    }
    for (const AssetSummary &asset : m_assetsModel.assets()) {
        if (!result.affectedKeys.contains(asset.key))
            continue;
        m_rescanFollowUpQueue.append(asset.id);
        // A rewritten asset's failed thumbnail is tried again: its files may
        // have been mended. A shown one is asked for again unless the
        // memories hold that very picture for its files as they are now: a
        // changed mesh or texture no longer matches its remembered key.
        const int state = m_assetsModel.generatedThumbnailState(asset.id);
        const bool stale =
            state == AssetListModel::ThumbnailFailed
            || (state == AssetListModel::ThumbnailReady
                && m_assetsModel.generatedThumbnailUrl(asset.id).fileName() != currentThumbnails.value(asset.id));
        if (stale) {
            m_assetsModel.resetGeneratedThumbnail(asset.id);
            if (asset.id == m_selectedAssetId)
                emit selectedThumbnailChanged();
        }
    }
    // What the thumbnail memories know of them shows at once (a thumbnail
    // still current, a failure of unchanged files); the follow-up asks only
    // for the rest.
    publishRememberedThumbnails(result.load.thumbnails);
    m_backgroundRelease.release(std::move(result.load));
    for (const qint64 assetId : std::as_const(m_rescanFollowUpQueue)) {
        if (followUpWantsThumbnail(m_assetsModel.assetById(assetId)))
            m_followUpCounted.insert(assetId);
    }
    // The follow-up's thumbnails are counted up front, so that the window
    // shows their number from the start.
    if (!m_followUpCounted.isEmpty()) {
        if (!m_thumbnailBatch.active)
            startThumbnailBatch();
        m_thumbnailBatch.total += int(m_followUpCounted.size());
    }

    setScanning(false);
    resetThumbnailCatchUpAfterScan();
    updateBackgroundActivity();
    processRescanSecondaryWork();
    // A rewritten asset selected while the batch worked had its details read
    // before its derived rows were written: they are read again now.
    if (m_selectedAssetId != 0
        && result.affectedKeys.contains(m_assetsModel.assetById(m_selectedAssetId).key))
        selectAsset(m_selectedAssetId);
    // A refresh asked for while the batch worked reads the library now.
    startPendingRefresh();
    startLeftoverScans();
}

bool AppController::postScanRunning() const
{
    return m_workers.isRunning(PostScanKind);
}

void AppController::processRescanSecondaryWork()
{
    // Assets with nothing to ask for are passed over at once; only a request
    // waits its turn. A long run of them is split over event-loop turns.
    constexpr int kAssetsPerTurn = 4096;
    int handled = 0;
    while (!m_rescanFollowUpQueue.isEmpty()) {
        const qint64 assetId = m_rescanFollowUpQueue.takeFirst();
        const bool requested = followUpAsset(assetId);
        if (m_rescanFollowUpQueue.isEmpty())
            break;
        if (requested || ++handled >= kAssetsPerTurn) {
            m_rescanFollowUpTimer.start(requested ? kRescanFollowUpIntervalMs : 0);
            updateBackgroundActivity();
            return;
        }
    }
    finishRescanFollowUp();
}

bool AppController::followUpAsset(qint64 assetId)
{
    const bool counted = m_followUpCounted.remove(assetId);
    bool requested = false;
    const AssetSummary asset = m_assetsModel.assetById(assetId);
    if (asset.id != 0 && asset.hasMesh) {
        if (followUpWantsThumbnail(asset)) {
            // The batch's scan has just looked at these files: its record
            // stands for the disk, and the window does not look again.
            const QList<IndexedFile> files = m_database.files(asset.id);
            if (const std::optional<ThumbnailCandidate> candidate =
                    meshThumbnailCandidate(asset, files, libraryAnswer(asset.id, files))) {
                requested = submitCandidate(*candidate, PreviewThumbnailService::Priority,
                                            !counted, true)
                            == Submission::Requested;
            }
        } else {
            // A pending request moves to the front; nothing else is asked.
            requestMeshThumbnail(asset.id);
        }
    }
    if (asset.id != 0)
        noteAiAssetFollowedUp(asset.key);
    if (counted && !requested)
        ++m_thumbnailBatch.completed;
    return requested;
}

bool AppController::followUpWantsThumbnail(const AssetSummary &asset) const
{
    return asset.id != 0 && asset.hasMesh && !keepsExplicitPreview(asset)
           && m_assetsModel.generatedThumbnailState(asset.id) == AssetListModel::ThumbnailNone;
}

void AppController::finishRescanFollowUp()
{
    endIdleThumbnailBatch();
    scheduleAiCoordinator();
    rearmThumbnailCatchUp();
    updateBackgroundActivity();
}
