// The AI backlog: when AI work may run, which assets are asked about, how
// many at a time, and how each answer reaches the library, the grid and the
// search index. Only the three worker bodies leave the GUI thread.
#include "app/AppController.h"

#include "app/AiBacklogBuilder.h"
#include "app/AiStatus.h"
#include "app/TaxonomySynchronization.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

const QString AiBacklogKind = QStringLiteral("aiBacklog");
const QString AiPersistenceKind = QStringLiteral("aiPersistence");

QString openFailureText(const QString &error)
{
    return error.isEmpty() ? QStringLiteral("Unable to open the library database.") : error;
}

} // namespace

// ---------------------------------------------------------------------------
// The coordinator

void AppController::scheduleAiCoordinator()
{
    if (!m_aiTaggingEnabled || m_scanning || m_aiSuspended)
        return;
    if (!m_aiCoordinatorTimer.isActive())
        m_aiCoordinatorTimer.start();
    updateBackgroundActivity();
}

void AppController::kickAiAfterThumbnails()
{
    scheduleAiCoordinator();
}

void AppController::maybeStartAiBacklog()
{
    if (!m_aiTaggingEnabled) {
        setAiStatus(AiStatus::disabled());
    } else if (!m_aiTaggingAvailable) {
        setAiStatus(AiStatus::unavailable());
    } else if (m_scanning) {
        // The end of the scan wakes the coordinator again.
    } else if (!m_thumbnailService || !thumbnailWorkIdle()) {
        setAiStatus(AiStatus::waitingForThumbnails());
    } else if (!m_aiBacklog.isEmpty() || !m_aiInFlight.isEmpty() || !m_aiPendingResults.isEmpty()
               || m_aiPersisting) {
        pumpAiBacklog();
    } else if (!m_aiBacklogComplete && m_appliedLibraryTicket != 0) {
        buildAiBacklog();
    } else {
        // Nothing left, or no library read yet (the start-up read wakes the
        // coordinator again).
        setAiStatus(AiStatus::upToDate());
    }
    // The timer that just fired counted as AI work.
    updateBackgroundActivity();
}

void AppController::invalidateAiBacklog()
{
    m_aiBacklogComplete = false;
    ++m_aiInputGeneration;
}

void AppController::resetAiQueues()
{
    m_aiTaggingService.cancelAll();
    m_aiBacklog.clear();
    m_aiInFlight.clear();
    m_aiPendingResults.clear();
    invalidateAiBacklog();
}

// ---------------------------------------------------------------------------
// The backlog

void AppController::buildAiBacklog()
{
    if (m_aiBacklogBuilding || !m_aiTaggingEnabled || !m_thumbnailService || !thumbnailWorkIdle())
        return;
    // Before the first read of the library the grid is empty: a backlog
    // built from it would count as complete and keep the library untagged
    // until something else changed.
    if (m_appliedLibraryTicket == 0)
        return;

    AiBacklogBuilder::Inputs inputs;
    inputs.thumbnails = m_aiPreviewCandidates;
    inputs.failedThumbnailKeys = m_aiThumbnailFailedKeys;
    inputs.dirtyKeys = m_aiDirtyKeys;
    inputs.attemptedKeys = m_aiAttemptedKeys;
    inputs.modelSignature = aiModelSignature();
    inputs.vectorSignature = aiVectorSignature();
    const QString path = databasePath();
    const quint64 generation = m_aiInputGeneration;
    const WorkerGate gate = m_workerGate;
    // The grid's own rows, shared: the worker lets go of them once read, so
    // that an edit of the grid meanwhile copies the list at most once.
    m_aiBacklogBuilding = m_workers.start(
        AiBacklogKind, [this, rows = m_assetsModel.assets(), inputs, path, generation, gate](
                           const WorkerRunner::Context &context) mutable -> WorkerRunner::GuiCall {
            if (gate)
                gate(AiBacklogKind);
            AiBacklogBuilder::Result result;
            QString error;
            {
                Database database(path);
                if (!database.open(&error))
                    error = openFailureText(error);
                else
                    result = AiBacklogBuilder::build(rows, inputs, database,
                                                     [&context] { return context.cancelled(); });
            }
            rows = {};
            inputs = {};
            return [this, result = std::move(result), error, generation] {
                applyAiBacklog(result.candidates, result.waitingForThumbnail, error, generation);
            };
        });
    updateBackgroundActivity();
}

void AppController::applyAiBacklog(const QList<AiPreviewCandidate> &candidates,
                                   bool waitingForThumbnail, const QString &error,
                                   quint64 inputGeneration)
{
    m_aiBacklogBuilding = false;
    // Switched off, or held by a cache clear, while the worker ran: what it
    // found is out of date, and nothing may feed the tagger now.
    if (!m_aiTaggingEnabled || m_aiSuspended) {
        updateBackgroundActivity();
        return;
    }
    if (!error.isEmpty()) {
        qWarning() << "AI backlog query failed:" << error;
        setAiStatus(AiStatus::unavailable());
        return;
    }

    QSet<QString> queued;
    queued.reserve(m_aiBacklog.size() + m_aiInFlight.size());
    for (const AiPreviewCandidate &entry : std::as_const(m_aiBacklog))
        queued.insert(entry.assetKey);
    for (auto it = m_aiInFlight.cbegin(); it != m_aiInFlight.cend(); ++it)
        queued.insert(it.key());
    // A waiting backlog keeps its order; the new entries go behind it.
    for (const AiPreviewCandidate &candidate : candidates) {
        if (queued.contains(candidate.assetKey))
            continue;
        queued.insert(candidate.assetKey);
        m_aiBacklog.append(candidate);
    }

    const int outstanding =
        int(m_aiBacklog.size() + m_aiInFlight.size() + m_aiPendingResults.size());
    if (outstanding > 0) {
        if (m_aiProgressCompleted >= m_aiProgressTotal) {
            m_aiProgressCompleted = 0;
            m_aiProgressTotal = outstanding;
        } else {
            m_aiProgressTotal = std::max(m_aiProgressTotal, m_aiProgressCompleted + outstanding);
        }
    }

    // An input that changed while the worker read is not in what it found:
    // the backlog stays incomplete and is built again.
    const bool inputsMoved = inputGeneration != m_aiInputGeneration;
    if (!inputsMoved) {
        m_aiDirtyKeys.clear();
        m_aiBacklogComplete = !waitingForThumbnail;
    }

    pumpAiBacklog();
    if (waitingForThumbnail && m_aiBacklog.isEmpty() && m_aiInFlight.isEmpty())
        setAiStatus(AiStatus::waitingForThumbnails());
    // The change's own wake-up found this build running and was lost.
    if (inputsMoved)
        scheduleAiCoordinator();
    updateBackgroundActivity();
}

void AppController::pumpAiBacklog()
{
    if (!m_aiTaggingEnabled || m_scanning || !m_thumbnailService || !thumbnailWorkIdle())
        return;
    if (!m_aiTaggingAvailable) {
        m_aiBacklog.clear();
        m_aiPendingResults.clear();
        if (m_aiTaggingBusy) {
            m_aiTaggingBusy = false;
            emit aiTaggingChanged();
        }
        setAiStatus(AiStatus::unavailable());
        return;
    }

    while (m_aiInFlight.size() < kMaxAiRequestsInFlight && !m_aiBacklog.isEmpty()
           && m_aiTaggingService.canAcceptRequest()) {
        const AiPreviewCandidate &next = m_aiBacklog.constFirst();
        if (next.inputs.isEmpty()) {
            m_aiAttemptedKeys.insert(next.assetKey);
            m_aiBacklog.removeFirst();
            continue;
        }
        // A refusal (the key still with the tagger from before a reset)
        // keeps the entry at the head until a later pump.
        if (!m_aiTaggingService.request(next.assetKey, next.inputs))
            break;
        m_aiInFlight.insert(next.assetKey, next);
        m_aiBacklog.removeFirst();
    }

    const bool busy = !m_aiBacklog.isEmpty() || !m_aiInFlight.isEmpty()
                      || !m_aiPendingResults.isEmpty() || m_aiPersisting;
    if (busy != m_aiTaggingBusy) {
        m_aiTaggingBusy = busy;
        emit aiTaggingChanged();
    }
    if (busy) {
        setAiStatus(AiStatus::tagging());
    } else if (m_aiBacklogComplete) {
        setAiStatus(AiStatus::upToDate());
    } else {
        // The last answer is in while an asset still waits for its
        // thumbnail: nothing is being tagged any more. (A backlog made stale
        // meanwhile has the coordinator armed, which says what comes next.)
        setAiStatus(AiStatus::waitingForThumbnails());
        updateBackgroundActivity();
    }
}

// ---------------------------------------------------------------------------
// Answers

void AppController::handleAiResult(const QString &assetKey, const QList<AiTagScore> &scores,
                                   const QString &error)
{
    const auto found = m_aiInFlight.find(assetKey);
    if (found == m_aiInFlight.end())
        return; // asked before a reset, or after switching off: not ours any more
    AiPendingResult result;
    result.candidate = found.value();
    result.scores = scores;
    m_aiInFlight.erase(found);

    if (m_aiProgressTotal > 0)
        m_aiProgressCompleted = std::min(m_aiProgressCompleted + 1, m_aiProgressTotal);
    updateBackgroundActivity();

    if (!error.isEmpty()) {
        m_aiAttemptedKeys.insert(assetKey);
        qWarning() << "AI tagging failed for" << assetKey << ":" << error;
        if (m_aiTaggingService.hasRuntimeFailure()) {
            // The tagger cannot run at all: the rest of the backlog waits for
            // tagging to be switched on again. Answers still coming are counted.
            const bool wasAvailable = m_aiTaggingAvailable;
            m_aiTaggingAvailable = false;
            m_aiBacklog.clear();
            m_aiPendingResults.clear();
            setAiStatus(AiStatus::unavailable());
            if (wasAvailable)
                emit aiTaggingChanged();
        }
        pumpAiBacklog();
        return;
    }
    // No scores and no error is an answer too: the asset has no AI tags.
    m_aiPendingResults.append(result);
    persistNextAiResult();
}

// ---------------------------------------------------------------------------
// Storing answers

void AppController::persistNextAiResult()
{
    if (m_aiPersisting || m_aiPendingResults.isEmpty()) {
        pumpAiBacklog();
        return;
    }
    const AiPendingResult pending = m_aiPendingResults.takeFirst();

    Database::AiResultWrite write;
    write.assetKey = pending.candidate.assetKey;
    for (const AiTagScore &score : pending.scores)
        write.tags.append({score.name, QStringLiteral("ai")});
    write.inputFingerprint = pending.candidate.inputFingerprint;
    write.modelSignature = aiModelSignature();
    write.vectorSignature = aiVectorSignature();
    if (m_taxonomy.loaded) {
        // The same derivation as a reclassification, over all the asset's tags.
        write.classify = [taxonomy = m_taxonomy](const QStringList &tagNames) {
            return TaxonomySynchronization::classificationsForTags(tagNames, taxonomy);
        };
        write.taxonomySignature = m_taxonomy.signature;
    }
    const QString path = databasePath();
    const qint64 assetId = pending.candidate.assetId;

    m_aiPersisting = m_workers.start(
        AiPersistenceKind, [this, write, path, assetId](const WorkerRunner::Context &context) mutable
                               -> WorkerRunner::GuiCall {
            // Quitting while the write waits for the lock stores nothing.
            write.cancelled = [&context] { return context.cancelled(); };
            Database::AiResultStored stored;
            stored.assetId = assetId;
            QString error;
            bool success = false;
            {
                Database database(path);
                if (!database.open(&error)) {
                    error = openFailureText(error);
                } else {
                    // Waits for a scan's or a derivation's write as long as
                    // the other workers do, rather than losing the answer;
                    // one short wait at a time, so that a quit is not held
                    // up. A write that met the lock wrote nothing.
                    QElapsedTimer waited;
                    waited.start();
                    for (;;) {
                        success = database.storeAiResult(write, &stored, &error);
                        if (success || !database.lastFailureWasBusy() || context.cancelled()
                            || waited.elapsed() >= kWorkerBusyTimeoutMs)
                            break;
                        error.clear();
                    }
                }
            }
            return [this, stored, key = write.assetKey, success, error] {
                applyAiDelta(stored.assetId, key, stored.tagNames, stored.classificationPaths,
                             success, error);
            };
        });
    updateBackgroundActivity();
}

void AppController::applyAiDelta(qint64 assetId, const QString &assetKey,
                                 const QStringList &tagNames,
                                 const QStringList &classificationPaths, bool success,
                                 const QString &error)
{
    m_aiPersisting = false;
    if (success) {
        m_aiStoreFailureShown = false;
        // The id is the one the library holds for the key now; a grid that
        // does not show that asset yet gets the rows with its next load.
        const AssetSummary asset = m_assetsModel.assetById(assetId);
        if (asset.id != 0 && asset.key == assetKey) {
            m_assetsModel.applyAssetMetadata(assetId, tagNames, classificationPaths);
            // The search sources take the names too, so that the rebuild
            // below finds the new tags (not only the next library load).
            if (tagNames.isEmpty())
                m_tagsByAssetId.remove(assetId);
            else
                m_tagsByAssetId.insert(assetId, tagNames);
            if (assetId == m_selectedAssetId)
                selectAsset(assetId);
            if (!m_collectionTechnicalClass.isEmpty())
                emit collectionChanged();
            // Counted from the first result of a burst, not restarted.
            if (!m_aiSearchIndexTimer.isActive())
                m_aiSearchIndexTimer.start();
        }
    } else {
        m_aiAttemptedKeys.insert(assetKey);
        qWarning() << "AI persistence failed for" << assetKey << ":" << error;
        // Tagging runs on its own after a scan; once is enough while every
        // answer fails alike (a full disk), until one is stored again.
        if (!std::exchange(m_aiStoreFailureShown, true))
            setStatus(QStringLiteral("AI tags could not be saved: %1").arg(error),
                      StatusKind::Failure);
    }
    persistNextAiResult();
}

// ---------------------------------------------------------------------------
// What other work tells the AI bookkeeping

QString AppController::aiThumbnailFingerprint(const QString &thumbnailPath)
{
    const QString signature = aiFileSignature(thumbnailPath);
    return signature.isEmpty() ? QString()
                               : QStringLiteral("%1|%2")
                                     .arg(int(AiPreviewSource::GeneratedThumbnail))
                                     .arg(signature);
}

void AppController::noteAiThumbnail(const AssetSummary &asset, const QString &thumbnailPath,
                                    bool materialAppearanceResolved)
{
    noteAiRememberedThumbnail(asset, thumbnailPath, aiThumbnailFingerprint(thumbnailPath),
                              materialAppearanceResolved);
    // A new picture: the asset goes ahead of the others in the next backlog.
    m_aiDirtyKeys.insert(asset.key);
}

void AppController::noteAiRememberedThumbnail(const AssetSummary &asset,
                                              const QString &thumbnailPath,
                                              const QString &inputFingerprint,
                                              bool materialAppearanceResolved)
{
    AiPreviewCandidate candidate;
    candidate.assetId = asset.id;
    candidate.assetKey = asset.key;
    candidate.previewPath = thumbnailPath;
    candidate.source = AiPreviewSource::GeneratedThumbnail;
    candidate.inputFingerprint = inputFingerprint;
    candidate.kind = aiAssetKindOf(asset);
    candidate.materialAppearanceResolved = materialAppearanceResolved;
    m_aiPreviewCandidates.insert(asset.key, candidate);
    m_aiThumbnailFailedKeys.remove(asset.key);
    invalidateAiBacklog();
}

void AppController::noteAiThumbnailFailed(const QString &assetKey)
{
    m_aiThumbnailFailedKeys.insert(assetKey);
}

void AppController::noteAiThumbnailRegenerated(const QString &assetKey)
{
    m_aiPreviewCandidates.remove(assetKey);
    m_aiThumbnailFailedKeys.remove(assetKey);
    m_aiDirtyKeys.insert(assetKey);
    invalidateAiBacklog();
}

void AppController::noteAiAssetRescanned(const QString &assetKey)
{
    m_aiPreviewCandidates.remove(assetKey);
    m_aiThumbnailFailedKeys.remove(assetKey);
    m_aiAttemptedKeys.remove(assetKey);
    m_aiDirtyKeys.insert(assetKey);
    invalidateAiBacklog();
}

void AppController::noteAiAssetFollowedUp(const QString &assetKey)
{
    m_aiAttemptedKeys.remove(assetKey);
    m_aiDirtyKeys.insert(assetKey);
    invalidateAiBacklog();
}

void AppController::forgetAiAsset(const QString &assetKey)
{
    m_aiPreviewCandidates.remove(assetKey);
    m_aiDirtyKeys.remove(assetKey);
    m_aiAttemptedKeys.remove(assetKey);
    m_aiThumbnailFailedKeys.remove(assetKey);
}
