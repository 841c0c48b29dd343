// Whole-library operations on the scan pipeline: the full rescan of every
// library folder and the clearing of everything derived from the files.
#include "app/AppController.h"

#include "app/AiStatus.h"

#include "preview/PreviewThumbnailCache.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

namespace {

const QString EnumerationKind = QStringLiteral("rescanEnumeration");
const QString CacheClearKind = QStringLiteral("cacheClear");

QString openFailureText(const QString &error)
{
    return error.isEmpty() ? QStringLiteral("Unable to open the library database.") : error;
}

void traceRescanGui(const QString &step, const QElapsedTimer &elapsed)
{
    qInfo().noquote() << QStringLiteral("Rescan GUI %1 ns: %2").arg(step).arg(elapsed.nsecsElapsed());
}

} // namespace

void AppController::rescanAll()
{
    if (m_scanning || refuseLibraryEdit())
        return;
    QElapsedTimer elapsed;
    elapsed.start();
    traceRescanGui(QStringLiteral("entered"), elapsed);
    m_scanning = true;
    traceRescanGui(QStringLiteral("state-set"), elapsed);
    emit scanningChanged();
    updateBackgroundActivity();
    traceRescanGui(QStringLiteral("scanningChanged-emitted"), elapsed);
    const QString path = databasePath();
    traceRescanGui(QStringLiteral("lightweight-inputs-captured"), elapsed);

    WorkerRunner::Task task = [this, path](const WorkerRunner::Context &) -> WorkerRunner::GuiCall {
        QElapsedTimer workerElapsed;
        workerElapsed.start();
        qInfo().noquote() << QStringLiteral("Rescan root enumeration worker entered ns: %1")
                                 .arg(workerElapsed.nsecsElapsed());
        QList<Database::FolderEntry> folders;
        QString error;
        {
            Database database(path);
            if (database.open(&error))
                folders = database.folders();
            else
                error = openFailureText(error);
        }
        const qint64 workerNs = workerElapsed.nsecsElapsed();
        return [this, folders, error, workerNs] { applyRescanEnumeration(folders, error, workerNs); };
    };
    traceRescanGui(QStringLiteral("worker-created"), elapsed);
    if (!m_workers.start(EnumerationKind, std::move(task))) {
        // Only after shutdown.
        setScanning(false);
        return;
    }
    traceRescanGui(QStringLiteral("worker-started"), elapsed);

    const qint64 yieldNs = elapsed.nsecsElapsed();
    QTimer::singleShot(0, this, [yieldNs] {
        qInfo().noquote() << QStringLiteral("Rescan GUI event-loop-yield ns: %1").arg(yieldNs);
    });
}

void AppController::applyRescanEnumeration(const QList<Database::FolderEntry> &folders,
                                           const QString &error, qint64 workerNs)
{
    qInfo().noquote() << QStringLiteral("Rescan root enumeration worker ns: %1 roots: %2")
                             .arg(workerNs)
                             .arg(folders.size());
    if (!error.isEmpty()) {
        // The rescan failed: its reason stands as the last batch's, where
        // the empty grid says it, until the next scan.
        m_batchMessages = {error};
        setScanning(false);
        setStatus(error, StatusKind::Failure);
        // A folder added while the enumeration ran is still queued; its
        // batch's status keeps the failure.
        if (!m_scanQueue.isEmpty()) {
            startScanBatch();
            m_batchMessages.append(error);
        }
        return;
    }
    // Folders queued while the enumeration ran keep their places ahead.
    for (const Database::FolderEntry &folder : folders) {
        if (!m_scanQueue.contains(folder.first))
            m_scanQueue.append(folder.first);
    }
    if (m_scanQueue.isEmpty()) {
        setScanning(false);
        setStatus(QStringLiteral("No library folders to rescan."));
        return;
    }
    // The rescan a cache clear invites also lets AI tagging resume.
    m_aiSuspended = false;
    startScanBatch();
}

void AppController::clearGeneratedCache()
{
    if (m_scanning) {
        setStatus(QStringLiteral("Wait for the current scan to finish."));
        return;
    }
    if (refuseLibraryEdit())
        return;
    // Nothing derived from the old thumbnails and tags is asked for or
    // stored any more, and AI tagging stays held until the next scan.
    resetAiQueues();
    m_aiPreviewCandidates.clear();
    m_aiThumbnailFailedKeys.clear();
    m_aiSuspended = true;
    // A result being written would land after the clear: wait for it. One
    // retry at a time, however often the clear is asked for meanwhile.
    if (m_aiPersisting) {
        if (!m_cacheClearRetryArmed) {
            m_cacheClearRetryArmed = true;
            QTimer::singleShot(kCacheClearRetryMs, this, [this] {
                m_cacheClearRetryArmed = false;
                clearGeneratedCache();
            });
        }
        return;
    }
    if (m_aiTaggingBusy) {
        m_aiTaggingBusy = false;
        emit aiTaggingChanged();
    }
    // Every AI input is gone with the thumbnails; tagging resumes after the
    // next scan has rendered them again.
    if (m_aiTaggingEnabled && m_aiTaggingAvailable)
        setAiStatus(AiStatus::waitingForThumbnails());
    setScanning(true);

    const QString path = databasePath();
    const bool started = m_workers.start(
        CacheClearKind, [this, path](const WorkerRunner::Context &) -> WorkerRunner::GuiCall {
            QString error;
            bool success = false;
            {
                Database database(path);
                success = database.open(&error) && database.clearGeneratedCache(&error);
                if (!success && error.isEmpty())
                    error = openFailureText(error);
            }
            bool folderRemoved = true;
            if (success) {
                const QString directory = PreviewThumbnailCache::cacheDirectory();
                if (!directory.isEmpty()) {
                    QDir(directory).removeRecursively();
                    // Checked by what is left: a folder that stays (or a file
                    // in its place) would keep serving stale thumbnails.
                    folderRemoved = !QFileInfo(directory).exists()
                                    && !QFileInfo(directory).isSymLink();
                }
            }
            return [this, success, folderRemoved, error] {
                applyCacheClear(success, folderRemoved, error);
            };
        });
    if (!started)
        setScanning(false);
}

void AppController::applyCacheClear(bool success, bool thumbnailFolderRemoved, const QString &error)
{
    setScanning(false);
    refresh(false);
    if (!success)
        setStatus(writeFailure(QStringLiteral("The generated cache could not be cleared"), error),
                  StatusKind::Failure);
    else if (!thumbnailFolderRemoved)
        setStatus(QStringLiteral(
                      "Generated cache cleared, but the thumbnail folder could not be removed."),
                  StatusKind::Failure);
    else
        setStatus(QStringLiteral("Generated cache cleared. Rescan when ready."));
    startLeftoverScans();
}
