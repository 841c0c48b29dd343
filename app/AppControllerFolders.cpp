// Library folders and the scan pipeline: adding and removing folders, the
// scan queue run one folder at a time on workers, the post-scan work that
// re-derives the rewritten assets and reloads the library, and the paced
// follow-up of the rewritten assets.
#include "app/AppController.h"

#include "app/TaxonomySynchronization.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <memory>

namespace {

const QString ScanKind = QStringLiteral("scan");
const QString PostScanKind = QStringLiteral("postScan");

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
}

void AppController::setScanning(bool scanning)
{
    if (m_scanning == scanning)
        return;
    m_scanning = scanning;
    emit scanningChanged();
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
    auto folderId = std::make_shared<qint64>(0);
    m_libraryWrites.submit(
        [path, folderId](Database &database, QString *error) {
            *folderId = database.addFolder(path, error);
            return *folderId != 0;
        },
        [this, folderId](bool saved, const QString &error) {
            if (!saved) {
                setStatus(error);
                return;
            }
            refresh(true);
            enqueueScan(*folderId);
        });
}

void AppController::removeLibraryFolder(qint64 folderId)
{
    if (m_scanning) {
        setStatus(QStringLiteral("Wait for the current scan to finish."));
        return;
    }
    if (refuseLibraryEdit())
        return;
    m_libraryWrites.submit(
        [folderId](Database &database, QString *error) {
            return database.removeFolder(folderId, error);
        },
        [this](bool saved, const QString &error) {
            if (!saved) {
                setStatus(error);
                return;
            }
            refresh(true);
            setStatus(QStringLiteral("Library folder removed."));
        });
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
    // The AI tagging requests and bookkeeping are reset here once the AI
    // coordinator exists (only when no batch runs).
    if (!m_scanQueue.contains(folderId))
        m_scanQueue.append(folderId);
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
    startNextScan();
}

void AppController::startLeftoverScans()
{
    if (!m_scanning && !m_scanQueue.isEmpty())
        startScanBatch();
}

void AppController::startNextScan()
{
    if (!m_scanQueue.isEmpty()) {
        const qint64 folderId = m_scanQueue.takeFirst();
        setScanning(true);
        const QString path = databasePath();
        // The settings as they are now: a change while folders wait applies
        // to the folders scanned after it.
        const Settings settings = m_settings;
        const bool started = m_workers.start(
            ScanKind, [this, path, settings, folderId](const WorkerRunner::Context &)
                          -> WorkerRunner::GuiCall {
                QStringList messages;
                QStringList keys;
                QStringList removedKeys;
                {
                    Database database(path);
                    QString error;
                    if (!database.open(&error)) {
                        messages.append(openFailureText(error));
                    } else {
                        // A worker may wait for the write lock (a user's
                        // edit, the start-up upkeep) rather than fail.
                        database.setBusyTimeout(kWorkerBusyTimeoutMs);
                        // One transaction: past the shutdown bound it is left
                        // to SQLite, and the folder keeps its old rows.
                        database.scan(folderId, settings, &messages);
                        keys = database.lastScanKeys();
                        removedKeys = database.lastScanRemovedKeys();
                    }
                }
                return [this, messages, keys, removedKeys] {
                    applyFolderScan(messages, keys, removedKeys);
                };
            });
        if (!started) {
            // Only after shutdown: nothing will run any more.
            m_scanQueue.clear();
            setScanning(false);
        }
        return;
    }
    if (!m_scanning)
        return;
    // Assets that only went away are a change as well: the reload takes them
    // out of the grid, the search results and the selection.
    if (!m_batchAffectedKeys.isEmpty() || !m_batchRemovedKeys.isEmpty()) {
        startPostScanWork();
        return;
    }
    setStatus(m_batchMessages.isEmpty() ? QStringLiteral("Scan complete. No changes detected.")
                                        : m_batchMessages.join(QLatin1Char('\n')));
    setScanning(false);
    // The AI coordinator is scheduled here once it exists (unless suspended).
}

void AppController::applyFolderScan(const QStringList &messages, const QStringList &keys,
                                    const QStringList &removedKeys)
{
    for (const QString &key : keys)
        m_batchAffectedKeys.insert(key);
    for (const QString &key : removedKeys)
        m_batchRemovedKeys.insert(key);
    m_batchMessages.append(messages);
    startNextScan();
}

void AppController::startPostScanWork()
{
    const QString path = databasePath();
    const Taxonomy taxonomy = m_taxonomy;
    const QSet<QString> keys = m_batchAffectedKeys;
    const QList<OnlineCatalogAsset> catalog = catalogAssetsForIndex();
    const quint64 ticket = ++m_libraryLoadTickets;
    const AssetListModel::Filter gridFilter = m_assetsModel.filter();
    const bool started = m_workers.start(
        PostScanKind, [this, path, taxonomy, keys, catalog, ticket,
                       gridFilter](const WorkerRunner::Context &context) -> WorkerRunner::GuiCall {
            QElapsedTimer elapsed;
            elapsed.start();
            PostScanResult result;
            result.load.ticket = ticket;
            result.affectedKeys = keys;
            {
                Database database(path);
                QString error;
                if (!database.open(&error)) {
                    result.openError = openFailureText(error);
                } else {
                    database.setBusyTimeout(kWorkerBusyTimeoutMs);
                    // Goes on past a failed pass: the assets keep their old
                    // derived rows and the library is still reloaded.
                    synchronizeTaxonomyForKeys(database, taxonomy, keys, &result.messages,
                                               [&context] { return context.cancelled(); });
                    if (!context.cancelled()) {
                        result.load.snapshot = loadLibrarySnapshot(database);
                        prepareLibraryLoad(result.load, catalog, gridFilter,
                                           [&context] { return context.cancelled(); });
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

void AppController::applyPostScan(PostScanResult result)
{
    qInfo().noquote() << QStringLiteral("Rescan post-scan worker ns: %1 affected: %2")
                             .arg(result.elapsedNs)
                             .arg(result.affectedKeys.size());
    if (!result.openError.isEmpty())
        m_batchMessages.append(result.openError);
    m_batchMessages.append(result.messages);

    if (result.load.index) {
        // Keeps the controller's copies, fills the folder and asset models,
        // installs the index, re-runs the searches and drops a vanished
        // selection.
        applyLibrarySnapshot(result.load);
        // The AI marks of the affected keys are set here once the AI
        // coordinator exists.
    }

    setStatus(m_batchMessages.isEmpty() ? QStringLiteral("Scan complete.")
                                        : m_batchMessages.join(QLatin1Char('\n')));

    m_backgroundRelease.release(std::move(result.load));

    m_rescanFollowUpQueue.clear();
    for (const AssetSummary &asset : m_assetsModel.assets()) {
        if (result.affectedKeys.contains(asset.key))
            m_rescanFollowUpQueue.append(asset.id);
    }

    setScanning(false);
    resetThumbnailCatchUpAfterScan();
    updateBackgroundActivity();
    processRescanSecondaryWork();
    startLeftoverScans();
}

void AppController::processRescanSecondaryWork()
{
    if (m_rescanFollowUpQueue.isEmpty())
        return;
    const qint64 assetId = m_rescanFollowUpQueue.takeFirst();
    const AssetSummary asset = m_assetsModel.assetById(assetId);
    if (asset.id != 0) {
        if (asset.hasMesh)
            requestMeshThumbnail(asset.id);
        // The asset's AI marks go here once the AI coordinator exists.
    }
    if (!m_rescanFollowUpQueue.isEmpty()) {
        // One timer: a batch ending while a follow-up runs refills the queue
        // without starting a second, faster chain.
        m_rescanFollowUpTimer.start();
        return;
    }
    // After the last asset.
    endIdleThumbnailBatch();
    // The AI coordinator is scheduled here once it exists.
    rearmThumbnailCatchUp();
    updateBackgroundActivity();
}
