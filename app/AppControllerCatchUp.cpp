// The thumbnail catch-up: generated URLs live in memory only, so after a start
// or a library change every mesh asset is published again in the background.
// A worker works out which file each asset renders from; the GUI thread feeds
// them to the service two at a time, behind any priority work.
#include "app/AppController.h"

#include "app/AbandonableTask.h"

#include "library/AssetAnalyzer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <thread>

namespace {

const QString CatchUpKind = QStringLiteral("thumbnailCatchUp");

QString openFailureText(const QString &error)
{
    return error.isEmpty() ? QStringLiteral("Unable to open the library database.") : error;
}

} // namespace

void AppController::scheduleThumbnailCatchUp()
{
    // A running follow-up arms the catch-up itself after its last asset.
    if (m_scanning || m_thumbnailCatchUpPreparing || m_thumbnailCatchUpActive
        || m_thumbnailCatchUpPrepared || !m_thumbnailCatchUpQueue.isEmpty()
        || m_thumbnailCatchUpTimer.isActive() || !m_rescanFollowUpQueue.isEmpty())
        return;
    m_thumbnailCatchUpTimer.start();
}

void AppController::rearmThumbnailCatchUp()
{
    m_thumbnailCatchUpPrepared = false;
    scheduleThumbnailCatchUp();
}

void AppController::resetThumbnailCatchUpAfterScan()
{
    m_failedCatchUpPaths.clear();
    m_thumbnailCatchUpPrepared = false;
}

QList<AppController::ThumbnailCandidate> AppController::thumbnailCandidatesFor(
    const QList<AssetSummary> &assets, const Database &database, const Settings &settings,
    const FileLook &look)
{
    const FileLook stat = look ? look : FileLook(&FileStamp::of);
    const QString signature = AssetAnalyzer::settingsSignature(settings);
    QList<ThumbnailCandidate> candidates;
    QHash<QString, qsizetype> candidateByKey;
    for (const AssetSummary &asset : assets) {
        if (asset.id == 0 || !asset.hasMesh || keepsExplicitPreview(asset))
            continue;
        const QList<IndexedFile> files = database.files(asset.id);
        const auto first = std::find_if(files.cbegin(), files.cend(), [&](const IndexedFile &file) {
            return AssetAnalyzer::isQualifyingMesh(file, settings)
                   && isPreviewableMeshExtension(file.extension);
        });
        // Only the first qualifying file counts: a missing one is not
        // replaced by a later mesh of the asset.
        if (first == files.cend())
            continue;
        const FileStamp mesh = stat(first->path);
        if (!mesh.isFile())
            continue;

        ThumbnailConsumer consumer;
        consumer.assetId = asset.id;
        consumer.assetKey = asset.key;
        consumer.sourceSize = mesh.size;
        consumer.sourceModified = mesh.modified;

        const QString key = normalizedThumbnailPath(first->path);
        const auto existing = candidateByKey.constFind(key);
        if (existing != candidateByKey.cend()) {
            candidates[existing.value()].consumers.append(consumer);
            continue;
        }
        ThumbnailCandidate candidate;
        candidate.sourcePath = QFileInfo(first->path).absoluteFilePath();
        candidate.materialFiles = materialFilesForAsset(files, asset.key, signature, stat);
        candidate.consumers.append(consumer);
        candidateByKey.insert(key, candidates.size());
        candidates.append(candidate);
    }
    return candidates;
}

void AppController::startThumbnailCatchUp()
{
    // Whatever refuses here arms the timer again when it ends: the pipeline
    // when `scanning` falls, a follow-up after its last asset, a feed when it
    // completes with the library changed meanwhile, a library's load once it
    // opens.
    if (!m_database.isOpen() || m_scanning || m_thumbnailCatchUpPreparing
        || m_thumbnailCatchUpActive || !m_thumbnailCatchUpQueue.isEmpty()
        || m_thumbnailCatchUpPrepared || !m_rescanFollowUpQueue.isEmpty())
        return;

    // Only the candidates go to the worker: sharing the grid's whole list
    // would make a favourite toggle during the preparation copy it.
    QList<AssetSummary> assets;
    for (const AssetSummary &asset : m_assetsModel.assets()) {
        if (asset.id != 0 && asset.hasMesh && !keepsExplicitPreview(asset))
            assets.append(asset);
    }
    const Settings settings = m_settings;
    const QString path = databasePath();
    const FileLook look = m_fileLook;
    const bool started = m_workers.start(
        CatchUpKind,
        [this, assets, settings, path, look](const WorkerRunner::Context &context) -> WorkerRunner::GuiCall {
            QList<ThumbnailCandidate> candidates;
            QString error;
            {
                Database database(path);
                if (!database.open(&error))
                    error = openFailureText(error);
                else if (!context.cancelled())
                    candidates = thumbnailCandidatesFor(assets, database, settings, look);
            }
            return [this, candidates, error] { applyThumbnailCatchUpPreparation(candidates, error); };
        });
    if (started) {
        m_thumbnailCatchUpPreparing = true;
        updateBackgroundActivity();
    }
}

void AppController::applyThumbnailCatchUpPreparation(const QList<ThumbnailCandidate> &candidates,
                                                     const QString &error)
{
    m_thumbnailCatchUpPreparing = false;
    m_thumbnailCatchUpPrepared = true;
    if (!error.isEmpty()) {
        qWarning().noquote() << QStringLiteral("[Thumbnail] catch-up preparation failed: %1").arg(error);
        // It runs on its own after a scan or a restore: the log alone would
        // leave the grid without thumbnails and nobody told why.
        setStatus(QStringLiteral("The thumbnails could not be brought up to date: %1").arg(error),
                  StatusKind::Failure);
        updateBackgroundActivity();
        kickAiAfterThumbnails();
        return;
    }

    m_thumbnailCatchUpQueue.clear();
    m_queuedCatchUpPaths.clear();
    for (const ThumbnailCandidate &candidate : candidates) {
        const QString key = normalizedThumbnailPath(candidate.sourcePath);
        if (key.isEmpty() || m_failedCatchUpPaths.contains(key) || m_queuedCatchUpPaths.contains(key))
            continue;
        // Only work is counted: a file whose assets all have their thumbnail
        // (published with the first grid, or by a request meanwhile) or its
        // failure would only make the total a number the user cannot follow.
        if (!anyConsumerWaiting(candidate))
            continue;
        m_queuedCatchUpPaths.insert(key);
        m_thumbnailCatchUpQueue.append(candidate);
    }

    if (!m_thumbnailCatchUpQueue.isEmpty()) {
        if (!m_thumbnailBatch.active)
            startThumbnailBatch();
        m_thumbnailBatch.total += int(m_thumbnailCatchUpQueue.size());
        m_thumbnailCatchUpActive = true;
        qInfo().noquote() << QStringLiteral("[Thumbnail] catch-up start: background eligible= %1")
                                 .arg(m_thumbnailCatchUpQueue.size());
        pumpThumbnailCatchUp();
    } else {
        qInfo().noquote() << QStringLiteral("[Thumbnail] catch-up complete: background completed=0 "
                                            "priority completed= %1 failed= %2 remaining=0")
                                 .arg(m_thumbnailBatch.priorityCompleted)
                                 .arg(m_thumbnailBatch.failed);
        kickAiAfterThumbnails();
    }
    updateBackgroundActivity();
}

void AppController::pumpThumbnailCatchUp()
{
    if (!m_thumbnailCatchUpActive || m_scanning)
        return;
    if (hasPriorityThumbnailWork())
        return;

    while (m_backgroundThumbnailsInFlight < kMaxBackgroundThumbnails) {
        if (m_thumbnailCatchUpQueue.isEmpty()) {
            if (m_backgroundThumbnailsInFlight > 0)
                break;
            m_thumbnailCatchUpActive = false;
            qInfo().noquote()
                << QStringLiteral("[Thumbnail] catch-up complete: background completed= %1 "
                                  "priority completed= %2 failed= %3 remaining= %4")
                       .arg(m_thumbnailBatch.backgroundCompleted)
                       .arg(m_thumbnailBatch.priorityCompleted)
                       .arg(m_thumbnailBatch.failed)
                       .arg(m_thumbnailCatchUpQueue.size() + m_backgroundThumbnailsInFlight);
            kickAiAfterThumbnails();
            // The library changed while this feed ran: its assets get their turn.
            if (!m_thumbnailCatchUpPrepared)
                scheduleThumbnailCatchUp();
            break;
        }

        const ThumbnailCandidate candidate = m_thumbnailCatchUpQueue.takeFirst();
        const QString key = normalizedThumbnailPath(candidate.sourcePath);
        m_queuedCatchUpPaths.remove(key);

        if (!anyConsumerWaiting(candidate)) {
            // Gone, re-keyed or already published: done without a render.
            ++m_thumbnailBatch.completed;
            continue;
        }
        // The preparation's worker found the mesh a file; one gone since
        // fails in the service instead of being looked at again here.
        if (submitCandidate(candidate, PreviewThumbnailService::Background, true, true)
            == Submission::Refused) {
            ++m_thumbnailBatch.completed;
            ++m_thumbnailBatch.failed;
            m_failedCatchUpPaths.insert(key);
        }
    }

    updateThumbnailBatchState();
    updateBackgroundActivity();
}

bool AppController::anyConsumerWaiting(const ThumbnailCandidate &candidate) const
{
    return std::any_of(candidate.consumers.cbegin(), candidate.consumers.cend(),
                       [this](const ThumbnailConsumer &consumer) {
                           const AssetSummary asset = m_assetsModel.assetById(consumer.assetId);
                           return asset.id != 0 && asset.key == consumer.assetKey
                                  && m_assetsModel.generatedThumbnailState(consumer.assetId)
                                         == AssetListModel::ThumbnailNone;
                       });
}

bool AppController::hasPriorityThumbnailWork() const
{
    return std::any_of(m_pendingThumbnails.cbegin(), m_pendingThumbnails.cend(),
                       [](const PendingThumbnail &entry) { return !entry.background || entry.priority; });
}

bool AppController::thumbnailWorkIdle() const
{
    if (!m_thumbnailService)
        return false;
    if (!m_pendingThumbnails.isEmpty() || m_thumbnailCatchUpTimer.isActive()
        || m_thumbnailCatchUpPreparing || m_thumbnailCatchUpActive
        || !m_thumbnailCatchUpQueue.isEmpty())
        return false;
    return thumbnailServiceIdle();
}

QList<AppController::RememberedThumbnail> AppController::rememberedThumbnailsFor(
    const QList<AssetSummary> &assets, const Database &database, const Settings &settings)
{
    QList<RememberedThumbnail> remembered;
    for (const ThumbnailCandidate &candidate : thumbnailCandidatesFor(assets, database, settings)) {
        // The same question the service asks first for this request.
        const std::optional<PreviewThumbnailService::Remembered> answer =
            PreviewThumbnailService::recallRemembered(candidate.sourcePath, candidate.materialFiles,
                                                      settings);
        if (!answer)
            continue;
        for (const ThumbnailConsumer &consumer : candidate.consumers) {
            RememberedThumbnail thumbnail;
            thumbnail.assetId = consumer.assetId;
            thumbnail.assetKey = consumer.assetKey;
            thumbnail.sourcePath = candidate.sourcePath;
            thumbnail.failed = answer->failed;
            thumbnail.thumbnailFile = QFileInfo(answer->thumbnailPath).fileName();
            thumbnail.thumbnailPath = answer->thumbnailPath;
            thumbnail.materialAppearanceResolved = answer->materialAppearanceResolved;
            if (!answer->failed)
                thumbnail.aiInputFingerprint = aiThumbnailFingerprint(answer->thumbnailPath);
            remembered.append(thumbnail);
        }
    }
    return remembered;
}

QList<AppController::RememberedThumbnail> AppController::rememberedThumbnailsBeside(
    const QList<AssetSummary> &assets, const QSet<QString> *keys, const QString &databasePath,
    const Settings &settings, const std::function<bool()> &cancelled,
    const std::function<void()> &alongside)
{
    // Copied first: `alongside` may release the list it came from.
    QList<AssetSummary> meshAssets;
    for (const AssetSummary &asset : assets) {
        if (asset.id != 0 && asset.hasMesh && !keepsExplicitPreview(asset)
            && (!keys || keys->contains(asset.key)))
            meshAssets.append(asset);
    }
    if (meshAssets.isEmpty() || cancelled()) {
        alongside();
        return {};
    }
    // The memories compare each mesh's files with what they remember: a
    // folder on a share that stops answering would hold the load with them.
    // They get a little longer than the grid's preparation; past that the
    // load goes on without them and the catch-up asks for the thumbnails.
    AbandonableTask<QList<RememberedThumbnail>> recall([meshAssets, databasePath, settings] {
        QElapsedTimer elapsed;
        elapsed.start();
        QList<RememberedThumbnail> remembered;
        Database connection(databasePath);
        if (connection.open())
            remembered = rememberedThumbnailsFor(meshAssets, connection, settings);
        qInfo().noquote() << QStringLiteral("[Thumbnail] memories read: remembered= %1 of %2 mesh "
                                            "assets ms= %3")
                                 .arg(remembered.size())
                                 .arg(meshAssets.size())
                                 .arg(elapsed.elapsed());
        return remembered;
    });
    meshAssets.clear();
    alongside();
    constexpr std::chrono::milliseconds MemoriesGrace{2000};
    if (std::optional<QList<RememberedThumbnail>> remembered = recall.take(MemoriesGrace))
        return std::move(*remembered);
    qWarning().noquote() << QStringLiteral("[Thumbnail] memories not read within %1 ms of the library: "
                                           "the catch-up asks for the thumbnails")
                                .arg(MemoriesGrace.count());
    return {};
}

void AppController::publishRememberedThumbnails(const QList<RememberedThumbnail> &remembered)
{
    for (const RememberedThumbnail &thumbnail : remembered) {
        const AssetSummary asset = m_assetsModel.assetById(thumbnail.assetId);
        if (asset.id == 0 || asset.key != thumbnail.assetKey
            || m_assetsModel.generatedThumbnailState(asset.id) != AssetListModel::ThumbnailNone)
            continue;
        if (thumbnail.failed) {
            // Its mesh failed to import before and has not changed since:
            // neither the catch-up nor the grid waits for it.
            m_assetsModel.setGeneratedThumbnailFailed(asset.id);
            if (asset.id == m_selectedAssetId)
                emit selectedThumbnailChanged();
            // AI tagging takes its base colour, if any, as for a failed render.
            noteAiThumbnailFailed(asset.key);
        } else if (!thumbnail.thumbnailFile.isEmpty()) {
            publishThumbnailUrl(asset.id, thumbnail.thumbnailFile);
            // Never rendered in this run, so never reported as finished: the
            // AI input is taken from here, or the asset would wait for it.
            noteAiRememberedThumbnail(asset, thumbnail.thumbnailPath, thumbnail.aiInputFingerprint,
                                      thumbnail.materialAppearanceResolved);
        }
    }
}
