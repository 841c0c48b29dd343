// Generated mesh thumbnails: the render function handed to the thumbnail
// service, the one way the controller asks for a thumbnail, and the handler
// that publishes finished thumbnails under versioned URLs.
#include "app/AppController.h"

#include "preview/PreviewThumbnailRenderer.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace {

// Shared by renderThumbnail's two storage failures: no key could be made, or the image could not
// be stored under it.
const QString kStorageUnavailable = QStringLiteral("WebP thumbnail storage is unavailable.");

} // namespace

void AppController::wireThumbnails(ThumbnailRenderFunction renderFunction)
{
    // Single shot: one start gives one catch-up run, and a start while the timer is waiting begins
    // the delay anew.
    m_thumbnailCatchUpTimer.setSingleShot(true);
    m_thumbnailCatchUpTimer.setInterval(kThumbnailCatchUpDelayMs);
    connect(&m_thumbnailCatchUpTimer, &QTimer::timeout, this,
            &AppController::startThumbnailCatchUp);

    // Noted before the default is filled in, since afterwards renderFunction is no longer empty. A
    // caller's own function therefore gets no GL warm-up.
    const bool realRenderer = !renderFunction;
    if (!renderFunction)
        renderFunction = &AppController::renderThumbnail;
    m_thumbnailService = std::make_unique<PreviewThumbnailService>(
        m_sceneCache, std::move(renderFunction), PreviewThumbnailService::kImportThreads, this);
    // The GL start-up of the first render overlaps the first import.
    if (realRenderer)
        m_thumbnailService->setRenderWarmUp(&PreviewThumbnailRenderer::warmUp);
    connect(m_thumbnailService.get(), &PreviewThumbnailService::finishedWithMaterialState, this,
            &AppController::onThumbnailFinished);
}

// Ends catch-up first, so neither the timer nor the queue feeds a service that is being stopped,
// and then the service itself. A second call finds no service and returns early.
void AppController::shutDownThumbnails()
{
    m_thumbnailCatchUpTimer.stop();
    m_thumbnailCatchUpQueue.clear();
    m_queuedCatchUpPaths.clear();
    m_thumbnailCatchUpActive = false;
    if (!m_thumbnailService)
        return;
    // Nothing is published after quitting began: the handler goes first, then
    // the service drops its queue and waits for the renders it started, but
    // only so long: an import held by a share that stopped answering is left
    // to it, and the service is kept until the process ends.
    disconnect(m_thumbnailService.get(), nullptr, this, nullptr);
    // On a timeout, ownership moves to m_abandonedThumbnailService, so the reset below acts on an
    // empty pointer and does not run the destructor of a service that is still busy.
    if (!m_thumbnailService->stop(kThumbnailStopBound)) {
        qWarning().noquote() << "Thumbnail work did not stop in time and is abandoned";
        m_abandonedThumbnailService = std::move(m_thumbnailService);
    }
    m_thumbnailService.reset();
    // A look at a file that was begun by onThumbnailFinished may still report back after this.
    // completeThumbnail then finds no entry for the key and changes nothing.
    m_pendingThumbnails.clear();
    m_backgroundThumbnailsInFlight = 0;
}

// Renders the scene, stores the image in the cache and returns the path of the stored file. It
// uses no controller state, only its arguments. Each failing step returns at once with success
// left unset and an error text, so a success means that the image was rendered, keyed and stored
// and has a path.
PreviewThumbnailService::RenderResult AppController::renderThumbnail(
    const QString &sourcePath, const PreviewScene &scene,
    const PreviewThumbnailCache::MaterialState &materialState, const QString &settingsSignature)
{
    PreviewThumbnailService::RenderResult result;
    const PreviewThumbnailRenderer::Output output = PreviewThumbnailRenderer::render(scene);
    if (output.image.isNull()) {
        result.error = output.error;
        return result;
    }
    // The key is built from the material state that was handed in, not from a new look at the
    // materials, so the stored image is filed under the state given for this render.
    const std::optional<PreviewThumbnailCache::Key> key =
        PreviewThumbnailCache::makeKey(sourcePath, settingsSignature, materialState);
    if (!key) {
        result.error = kStorageUnavailable;
        return result;
    }
    if (!PreviewThumbnailCache::store(*key, output.image)) {
        result.error = kStorageUnavailable;
        return result;
    }
    result.thumbnailPath = PreviewThumbnailCache::pathForKey(*key);
    result.success = !result.thumbnailPath.isEmpty();
    if (!result.success)
        result.error = QStringLiteral("WebP thumbnail path could not be created.");
    return result;
}

// Gives the key under which m_pendingThumbnails files a mesh: absolute, with forward slashes and
// without "." or ".." parts, so "/a/x/../m.obj" and "/a/m.obj" share one entry. Upper and lower
// case are kept and links are not resolved, so such spellings stay separate keys. An empty path
// stays empty, which submitCandidate refuses.
QString AppController::normalizedThumbnailPath(const QString &path)
{
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

// Expects a lower-case extension without its dot: "obj" is found, "OBJ" and ".obj" are not. The
// set is built once, on the first call.
bool AppController::isPreviewableMeshExtension(const QString &extension)
{
    static const QSet<QString> extensions{
        QStringLiteral("obj"),  QStringLiteral("fbx"),  QStringLiteral("glb"),
        QStringLiteral("usd"),  QStringLiteral("gltf"), QStringLiteral("usda"),
        QStringLiteral("usdc"), QStringLiteral("usdz")};
    return extensions.contains(extension);
}

QList<IndexedFile> AppController::materialFilesForAsset(const QList<IndexedFile> &files,
                                                        const QString &assetKey,
                                                        const QString &settingsSignature)
{
    return materialFilesForAsset(files, assetKey, settingsSignature, &FileStamp::of);
}

// Picks the textures and materials out of the files, in their given order, and ties copies of them
// to the asset and the settings signature. The caller's list is not changed. The look is called
// once for each file that is kept, so the cost grows with the number of textures and materials.
QList<IndexedFile> AppController::materialFilesForAsset(const QList<IndexedFile> &files,
                                                        const QString &assetKey,
                                                        const QString &settingsSignature,
                                                        const FileLook &look)
{
    QList<IndexedFile> result;
    for (const IndexedFile &file : files) {
        if (file.type != QLatin1String("Texture") && file.type != QLatin1String("Material"))
            continue;
        IndexedFile copy = file;
        copy.assetKey = assetKey;
        copy.settingsSignature = settingsSignature;
        const FileStamp stamp = look(file.path);
        // A fresh stamp replaces the indexed one: a texture indexed at 100 bytes that now has 120
        // is passed on with 120. A file the look does not find stays in the list with its indexed
        // size and time.
        if (stamp.isFile()) {
            copy.size = stamp.size;
            copy.modified = stamp.modified;
        }
        result.append(copy);
    }
    return result;
}

// An explicit preview that was matched through one of these two aliases does not count as kept;
// one with another alias, or with none, does.
bool AppController::keepsExplicitPreview(const AssetSummary &asset)
{
    return asset.previewSource == QLatin1String("Explicit preview")
           && asset.previewAlias != QLatin1String("folder-name")
           && asset.previewAlias != QLatin1String("material-number");
}

// Assigning a new ThumbnailBatch drops the counts of the previous batch, so its failures do not
// reach the next closing message.
void AppController::startThumbnailBatch()
{
    m_thumbnailBatch = ThumbnailBatch();
    m_thumbnailBatch.active = true;
}

// Clears the active flag first, so a repeated call does nothing. A batch without failures leaves
// the status text as it is.
void AppController::finishThumbnailBatch()
{
    if (!m_thumbnailBatch.active)
        return;
    m_thumbnailBatch.active = false;
    // completeThumbnail adds failures of background requests too, while submitCandidate raises the
    // total only for counted priority requests. The failures can therefore exceed the total: with
    // total 2 and failed 3, the total used below is 3.
    const int failed = m_thumbnailBatch.failed;
    if (failed <= 0)
        return;
    // The count the window showed ran "N / total": the end says how many of
    // those have no thumbnail, not just that the work stopped.
    const int total = std::max(m_thumbnailBatch.total, failed);
    // Fixed to English grouping to suit the English sentences, so 1200 reads "1,200" under any
    // system locale. Failed is at least 1 here and total is not below it, so a total of 1 means
    // that this one failed.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    if (total == 1)
        setStatus(QStringLiteral("The thumbnail could not be generated."));
    else if (failed == total)
        setStatus(QStringLiteral("None of %1 thumbnails could be generated.").arg(english.toString(total)));
    else
        setStatus(QStringLiteral("%1 of %2 thumbnails could not be generated.")
                      .arg(english.toString(failed), english.toString(total)));
}

// Joining a request that is already running counts as accepted too, so true does not mean that a
// new request was made.
bool AppController::submitThumbnailCandidate(const ThumbnailCandidate &candidate,
                                             PreviewThumbnailService::RequestPriority priority)
{
    return submitCandidate(candidate, priority, true) != Submission::Refused;
}

// Requests a thumbnail or attaches the assets to a request already running for the same file.
// Refused means that no asset was newly marked as pending. With sourceLooked the caller vouches
// that the file exists and the look is skipped; with counted false the batch total is left alone.
AppController::Submission AppController::submitCandidate(
    const ThumbnailCandidate &candidate, PreviewThumbnailService::RequestPriority priority,
    bool counted, bool sourceLooked)
{
    if (!m_thumbnailService)
        return Submission::Refused;
    if (!sourceLooked) {
        const FileLook look = m_fileLook ? m_fileLook : FileLook(&FileStamp::of);
        if (!look(candidate.sourcePath).isFile())
            return Submission::Refused;
    }
    const QString key = normalizedThumbnailPath(candidate.sourcePath);
    if (key.isEmpty())
        return Submission::Refused;

    // Only assets that still exist under the same id and key, and have no thumbnail state yet, are
    // served. One that is already pending, finished or failed is dropped here, which keeps a
    // failed mesh from being requested again until its state is reset.
    QList<ThumbnailConsumer> live;
    for (const ThumbnailConsumer &consumer : candidate.consumers) {
        const AssetSummary asset = m_assetsModel.assetById(consumer.assetId);
        if (asset.id != 0 && asset.key == consumer.assetKey
            && m_assetsModel.generatedThumbnailState(consumer.assetId)
                   == AssetListModel::ThumbnailNone)
            live.append(consumer);
    }
    if (live.isEmpty())
        return Submission::Refused;

    const auto inFlight = m_pendingThumbnails.find(key);
    if (inFlight != m_pendingThumbnails.end()) {
        // The file is already on its way: the assets wait for that request.
        for (const ThumbnailConsumer &consumer : std::as_const(live)) {
            // An asset is listed once per request, so completion handles it once. The entry
            // already there stays, with the size and time it was recorded with.
            const bool known = std::any_of(
                inFlight->consumers.cbegin(), inFlight->consumers.cend(),
                [&](const ThumbnailConsumer &other) { return other.assetId == consumer.assetId; });
            if (!known)
                inFlight->consumers.append(consumer);
            m_assetsModel.setGeneratedThumbnailPending(consumer.assetId);
        }
        // Priority is only ever raised here: a background request that joins leaves a priority one
        // as it is. The background flag stays set on promotion, because completeThumbnail uses it
        // to lower the in-flight count that was raised for this entry.
        if (priority == PreviewThumbnailService::Priority) {
            inFlight->priority = true;
            m_thumbnailService->promote(candidate.sourcePath);
        }
        return Submission::Joined;
    }

    // Must come before the total is raised below, since starting a batch clears its counts. A
    // batch that is already active is continued.
    if (priority == PreviewThumbnailService::Priority && !m_thumbnailBatch.active)
        startThumbnailBatch();

    PendingThumbnail pending;
    pending.sourcePath = candidate.sourcePath;
    pending.consumers = live;
    pending.background = priority == PreviewThumbnailService::Background;
    pending.priority = priority == PreviewThumbnailService::Priority;
    // The entry and the pending marks are in place before the service is asked, because
    // onThumbnailFinished ignores a result whose key it cannot find.
    m_pendingThumbnails.insert(key, pending);
    for (const ThumbnailConsumer &consumer : std::as_const(live))
        m_assetsModel.setGeneratedThumbnailPending(consumer.assetId);

    if (!m_thumbnailService->request(candidate.sourcePath, candidate.materialFiles, m_settings,
                                     priority)) {
        // Undoes both steps above. An asset left pending without an entry would fail the state
        // check at the top on each later try.
        m_pendingThumbnails.remove(key);
        for (const ThumbnailConsumer &consumer : std::as_const(live))
            m_assetsModel.resetGeneratedThumbnail(consumer.assetId);
        return Submission::Refused;
    }
    if (priority == PreviewThumbnailService::Priority) {
        if (counted)
            ++m_thumbnailBatch.total;
    } else {
        // Matched by the decrement in completeThumbnail, which goes by the entry's background
        // flag.
        ++m_backgroundThumbnailsInFlight;
    }
    updateBackgroundActivity();
    return Submission::Requested;
}

// First half of finishing a request: it claims the entry, has a worker look at the mesh, and
// leaves the publishing to completeThumbnail. The finishing flag also makes a second result for
// the same key return early.
void AppController::onThumbnailFinished(const QString &path, const QString &thumbnailPath,
                                        bool success, const QString &error,
                                        bool materialAppearanceResolved)
{
    // The error text is the service's; the grid shows the failed state only.
    Q_UNUSED(error);

    const QString key = normalizedThumbnailPath(path);
    const auto found = m_pendingThumbnails.find(key);
    if (found == m_pendingThumbnails.end() || found->finishing)
        return; // not ours (or already given up)
    // Whether the mesh is still the one each asset asked for is a look at
    // the file, which a share that stopped answering holds: a worker's. The
    // entry stays pending meanwhile, so a new request for the file joins it.
    found->finishing = true;
    // Copied out of the map, because the entry may be gone by the time the worker runs.
    const QString sourcePath = found->sourcePath;
    const FileLook look = m_fileLook ? m_fileLook : FileLook(&FileStamp::of);
    m_workers.start(QStringLiteral("thumbnailFinished:%1").arg(key),
                    [this, key, sourcePath, thumbnailPath, success, materialAppearanceResolved,
                     look](const WorkerRunner::Context &) -> WorkerRunner::GuiCall {
                        // The worker does nothing but this look. The controller's state is touched
                        // only by the call it returns.
                        const FileStamp source = look(sourcePath);
                        return [this, key, thumbnailPath, success, materialAppearanceResolved,
                                source] {
                            completeThumbnail(key, thumbnailPath, success,
                                              materialAppearanceResolved, source);
                        };
                    });
}

// Second half of finishing a request: it removes the entry, checks each waiting asset against the
// mesh as it is now, and publishes, marks as failed or resets it. Counters and follow-up work come
// last.
void AppController::completeThumbnail(const QString &key, const QString &thumbnailPath,
                                      bool success, bool materialAppearanceResolved,
                                      const FileStamp &source)
{
    const auto found = m_pendingThumbnails.constFind(key);
    if (found == m_pendingThumbnails.cend() || !found->finishing)
        return; // given up meanwhile
    // Copied and erased before the rest, so the checks below for remaining requests do not see
    // this one, and a new request for the same file gets an entry of its own.
    const PendingThumbnail entry = found.value();
    m_pendingThumbnails.erase(found);
    if (entry.background && m_backgroundThumbnailsInFlight > 0)
        --m_backgroundThumbnailsInFlight;

    const qint64 size = source.isFile() ? source.size : -1;
    const qint64 modified = source.isFile() ? source.modified : -1;
    const bool sourceOk = source.isFile() && normalizedThumbnailPath(entry.sourcePath) == key;

    endThumbnailBatchWhenDone(false);

    // The service's success is not enough: a mesh that vanished during the render counts as
    // failed, although an image was stored.
    const bool ok = success && !thumbnailPath.isEmpty() && sourceOk;
    if (!ok)
        ++m_thumbnailBatch.failed;

    int count = 0;
    const QString fileName = QFileInfo(thumbnailPath).fileName();
    for (const ThumbnailConsumer &consumer : entry.consumers) {
        const AssetSummary asset = m_assetsModel.assetById(consumer.assetId);
        // The mesh must still have the size and time recorded with the request. If it had 100
        // bytes then and was saved again with 120 during the render, the image shows the old mesh,
        // so the asset is not given it and can be requested anew.
        const bool matches = sourceOk && asset.id != 0 && asset.key == consumer.assetKey
                             && size == consumer.sourceSize && modified == consumer.sourceModified;
        if (!matches) {
            // Left pending it would never be asked for again: the catch-up
            // and the priority path only take assets without a state. An
            // asset another request still waits for keeps its pending mark.
            const bool waitedForElsewhere = std::any_of(
                m_pendingThumbnails.cbegin(), m_pendingThumbnails.cend(),
                [&](const PendingThumbnail &other) {
                    return std::any_of(other.consumers.cbegin(), other.consumers.cend(),
                                       [&](const ThumbnailConsumer &c) {
                                           return c.assetId == consumer.assetId;
                                       });
                });
            if (asset.id != 0 && !waitedForElsewhere
                && m_assetsModel.generatedThumbnailState(consumer.assetId)
                       == AssetListModel::ThumbnailPending)
                m_assetsModel.resetGeneratedThumbnail(consumer.assetId);
            continue;
        }
        if (ok) {
            publishThumbnailUrl(consumer.assetId, fileName);
            noteAiThumbnail(asset, thumbnailPath, materialAppearanceResolved);
        } else {
            // Since matches includes sourceOk, the mesh is present and unchanged here, and the
            // failure lies with the render or its storage.
            m_assetsModel.setGeneratedThumbnailFailed(consumer.assetId);
            if (consumer.assetId == m_selectedAssetId)
                emit selectedThumbnailChanged();
            noteAiThumbnailFailed(asset.key);
        }
        ++count;
    }

    // A promoted request still takes this branch, as promotion leaves the background flag set.
    if (entry.background) {
        if (!ok)
            m_failedCatchUpPaths.insert(key);
        ++m_thumbnailBatch.backgroundCompleted;
    } else {
        ++m_thumbnailBatch.priorityCompleted;
        qInfo().noquote() << QStringLiteral("[Thumbnail] priority complete: consumers= %1 success= %2")
                                 .arg(count)
                                 .arg(ok ? QStringLiteral("true") : QStringLiteral("false"));
    }
    ++m_thumbnailBatch.completed;

    kickAiAfterThumbnails();
    // Runs before the batch check below, so requests submitted here are seen by it and keep the
    // batch open.
    pumpThumbnailCatchUp();
    updateThumbnailBatchState();
    updateBackgroundActivity();
}

QString AppController::publishThumbnailUrl(qint64 assetId, const QString &fileName)
{
    // Every URL is new, so views reload even when the file name is the same.
    ++m_thumbnailUrlVersion;
    const QString url =
        QStringLiteral("image://thumbnails/%1?v=%2").arg(fileName).arg(m_thumbnailUrlVersion);
    m_assetsModel.setGeneratedThumbnailUrl(assetId, QUrl(url));
    if (assetId == m_selectedAssetId)
        emit selectedThumbnailChanged();
    m_unifiedSearchModel.setLocalThumbnailSource(assetId, url);
    m_quickSearchModel.setLocalThumbnailSource(assetId, url);
    return url;
}

// Without a service there is nothing to wait for, so the answer is true and a batch can still end.
bool AppController::thumbnailServiceIdle() const
{
    if (!m_thumbnailService)
        return true;
    const PreviewThumbnailService::Stats stats = m_thumbnailService->stats();
    return stats.pending == 0 && stats.activeImports == 0 && stats.renderQueue == 0;
}

// Ends the batch once no source of further work is left: catch-up, pending requests, rescan
// follow-ups and the service itself. With countInFlight, the count of background requests must
// also be zero.
void AppController::endThumbnailBatchWhenDone(bool countInFlight)
{
    if (!m_thumbnailBatch.active || m_thumbnailCatchUpActive || !m_thumbnailCatchUpQueue.isEmpty())
        return;
    if (countInFlight && m_backgroundThumbnailsInFlight > 0)
        return;
    if (!m_pendingThumbnails.isEmpty() || !m_rescanFollowUpQueue.isEmpty())
        return;
    if (!thumbnailServiceIdle())
        return;
    finishThumbnailBatch();
}

void AppController::updateThumbnailBatchState()
{
    endThumbnailBatchWhenDone(true);
}

// Looser than endThumbnailBatchWhenDone: waiting catch-up or rescan follow-up work does not hold
// the batch open here.
void AppController::endIdleThumbnailBatch()
{
    if (m_pendingThumbnails.isEmpty() && thumbnailServiceIdle())
        finishThumbnailBatch();
}
