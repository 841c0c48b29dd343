// What the inspector and the grid's context menu do with one asset's
// thumbnail: ask for it ahead of the catch-up, render it again, replace it
// with a picture of the 3D preview, and choose the picture the inspector shows.
// Whether the mesh is there, and its size and time, come from a look on a
// worker (AppControllerAssetFiles.cpp): these are asked from QML bindings and
// clicks, where a share that stopped answering would hold the window.
#include "app/AppController.h"

#include "library/AssetAnalyzer.h"
#include "library/LibraryPictureUrl.h"
#include "preview/PreviewThumbnailCache.h"
#include "preview/PreviewThumbnailImageProvider.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

QList<IndexedFile> AppController::usableMeshFiles(const QList<IndexedFile> &files) const
{
    QList<IndexedFile> usable;
    for (const IndexedFile &file : files) {
        if (AssetAnalyzer::isQualifyingMesh(file, m_settings)
            && isPreviewableMeshExtension(file.extension.toLower()))
            usable.append(file);
    }
    return usable;
}

std::optional<AppController::ThumbnailCandidate>
AppController::meshThumbnailCandidate(const AssetSummary &asset, const QList<IndexedFile> &files,
                                      const FileLook &look) const
{
    const QList<IndexedFile> meshes = usableMeshFiles(files);
    if (meshes.isEmpty())
        return std::nullopt;
    // Whether the first mesh is there is the caller's to have asked.
    const FileStamp mesh = look(meshes.first().path);
    ThumbnailConsumer consumer;
    consumer.assetId = asset.id;
    consumer.assetKey = asset.key;
    consumer.sourceSize = mesh.size;
    consumer.sourceModified = mesh.modified;
    ThumbnailCandidate candidate;
    candidate.sourcePath = QFileInfo(meshes.first().path).absoluteFilePath();
    candidate.materialFiles = materialFilesForAsset(
        files, asset.key, AssetAnalyzer::settingsSignature(m_settings), look);
    candidate.consumers = {consumer};
    return candidate;
}

void AppController::requestMeshThumbnail(qint64 assetId)
{
    const AssetSummary asset = m_assetsModel.assetById(assetId);
    if (asset.id == 0 || !asset.hasMesh || keepsExplicitPreview(asset))
        return;

    switch (m_assetsModel.generatedThumbnailState(asset.id)) {
    case AssetListModel::ThumbnailNone: {
        // The request carries the mesh's size and time as they are now.
        if (!usableMeshFiles(m_database.files(asset.id)).isEmpty())
            lookAtAssetFiles(asset.id, QStringLiteral("thumbnail"),
                             [this, assetId = asset.id] { requestLookedMeshThumbnail(assetId); });
        return;
    }
    case AssetListModel::ThumbnailPending:
        if (!m_thumbnailService)
            return;
        for (const PendingThumbnail &pending : std::as_const(m_pendingThumbnails)) {
            const bool waits = std::any_of(
                pending.consumers.cbegin(), pending.consumers.cend(),
                [&](const ThumbnailConsumer &consumer) { return consumer.assetId == asset.id; });
            if (waits)
                m_thumbnailService->promote(pending.sourcePath);
        }
        return;
    default:
        // Ready or failed: regenerateThumbnail is the way to render it again.
        return;
    }
}

void AppController::requestLookedMeshThumbnail(qint64 assetId)
{
    const AssetSummary asset = m_assetsModel.assetById(assetId);
    if (asset.id == 0 || !asset.hasMesh || keepsExplicitPreview(asset))
        return;
    // Asked for or published by another road while the files were looked at.
    if (m_assetsModel.generatedThumbnailState(asset.id) != AssetListModel::ThumbnailNone) {
        requestMeshThumbnail(asset.id);
        return;
    }
    const QList<IndexedFile> files = m_database.files(asset.id);
    const AssetFileLook *look = assetFileLook(asset.id, files);
    const QList<IndexedFile> meshes = usableMeshFiles(files);
    // A first mesh that is not there makes no request.
    if (!look || meshes.isEmpty() || !look->isFile(meshes.first().path))
        return;
    if (const std::optional<ThumbnailCandidate> candidate =
            meshThumbnailCandidate(asset, files, answerOf(*look))) {
        submitCandidate(*candidate, PreviewThumbnailService::Priority, true, true);
        updateBackgroundActivity();
    }
}

bool AppController::canRegenerateThumbnail(qint64 assetId) const
{
    const AssetSummary asset = m_assetsModel.assetById(assetId);
    if (asset.id == 0 || !asset.hasMesh || keepsExplicitPreview(asset))
        return false;
    const QList<IndexedFile> files = m_database.files(asset.id);
    const QList<IndexedFile> meshes = usableMeshFiles(files);
    if (meshes.isEmpty())
        return false;
    const AssetFileLook *look = assetFileLook(asset.id, files);
    if (!look) {
        // Asking starts the look (the answer is a copy of the disk, not the
        // controller's state); assetFilesLooked() tells when to ask again.
        const_cast<AppController *>(this)->lookAtAssetFiles(asset.id);
        return false;
    }
    return std::any_of(meshes.cbegin(), meshes.cend(),
                       [look](const IndexedFile &file) { return look->isFile(file.path); });
}

void AppController::regenerateThumbnail(qint64 assetId)
{
    const AssetSummary asset = m_assetsModel.assetById(assetId);
    if (asset.id == 0 || !asset.hasMesh || keepsExplicitPreview(asset)
        || usableMeshFiles(m_database.files(asset.id)).isEmpty())
        return;
    // Only a mesh that is there is rendered again: the files are looked at first.
    lookAtAssetFiles(asset.id, QStringLiteral("regenerate"),
                     [this, assetId = asset.id] { regenerateLookedThumbnail(assetId); });
}

void AppController::regenerateLookedThumbnail(qint64 assetId)
{
    const AssetSummary asset = m_assetsModel.assetById(assetId);
    if (asset.id == 0 || !canRegenerateThumbnail(asset.id))
        return;
    const QList<IndexedFile> files = m_database.files(asset.id);
    const AssetFileLook *look = assetFileLook(asset.id, files);
    if (!look)
        return;

    // Only a file this controller published, and only inside the cache
    // folder: the URL's last path component names it, nothing else does.
    const QUrl published = m_assetsModel.generatedThumbnailUrl(asset.id);
    const QString fileName = thumbnailFileNameOf(published);
    if (!fileName.isEmpty()) {
        const QString folder = PreviewThumbnailCache::cacheDirectory();
        if (!folder.isEmpty()) {
            // A file that cannot go comes back as a cache hit, under a new URL.
            QFile::remove(QDir(folder).filePath(fileName));
        }
        if (m_thumbnailImageProvider)
            m_thumbnailImageProvider->invalidate(fileName);
    }

    m_assetsModel.resetGeneratedThumbnail(asset.id);
    if (asset.id == m_selectedAssetId)
        emit selectedThumbnailChanged();
    noteAiThumbnailRegenerated(asset.key);

    // Asked for by the user: a mesh whose import failed before is read again
    // even when nothing changed since.
    if (const std::optional<ThumbnailCandidate> candidate =
            meshThumbnailCandidate(asset, files, answerOf(*look)))
        PreviewThumbnailService::forgetFailure(candidate->sourcePath, candidate->materialFiles,
                                               m_settings);
    // The answer just in gives the request the mesh as it is now.
    requestLookedMeshThumbnail(asset.id);
    setStatus(QStringLiteral("Regenerating thumbnail for %1.").arg(asset.name));
}

bool AppController::updateThumbnailFromPreview(qint64 assetId, const QImage &image)
{
    const AssetSummary asset = m_assetsModel.assetById(assetId);
    if (asset.id == 0 || image.isNull() || !canRegenerateThumbnail(asset.id))
        return false;
    // Clicked again while one is being stored: the newest picture goes next.
    m_previewThumbnailImages.insert(asset.id, image);
    storePreviewThumbnail(asset.id);
    return true;
}

bool AppController::storingPreviewThumbnail(qint64 assetId) const
{
    return m_workers.isRunning(QStringLiteral("previewThumbnail:%1").arg(assetId));
}

void AppController::storePreviewThumbnail(qint64 assetId)
{
    const QString kind = QStringLiteral("previewThumbnail:%1").arg(assetId);
    if (m_workers.isRunning(kind))
        return; // its end stores the picture waiting now
    const QImage image = m_previewThumbnailImages.take(assetId);
    const AssetSummary asset = m_assetsModel.assetById(assetId);
    if (image.isNull() || asset.id == 0)
        return;
    QStringList meshes;
    for (const IndexedFile &file : usableMeshFiles(m_database.files(asset.id)))
        meshes.append(file.path);
    const FileLook look = m_fileLook ? m_fileLook : FileLook(&FileStamp::of);
    // The key carries the mesh file's size and time, and the store checks
    // them again: both look at the mesh, so both run on the worker.
    m_workers.start(kind, [this, assetId, name = asset.name, meshes, image,
                           look](const WorkerRunner::Context &) -> WorkerRunner::GuiCall {
        QString meshPath;
        for (const QString &path : meshes) {
            if (look(path).isFile()) {
                meshPath = path;
                break;
            }
        }
        bool stored = false;
        QString fileName;
        if (!meshPath.isEmpty()) {
            // No settings signature and no material binding: the service never
            // computes this key, so the next start shows its own render again.
            const std::optional<PreviewThumbnailCache::Key> key =
                PreviewThumbnailCache::makeKey(meshPath, QString());
            stored = key && PreviewThumbnailCache::store(*key, image);
            if (stored)
                fileName = QFileInfo(PreviewThumbnailCache::pathForKey(*key)).fileName();
        }
        return [this, assetId, name, found = !meshPath.isEmpty(), stored, fileName] {
            // A mesh gone since the menu looked stores nothing, without a word.
            if (found && !stored) {
                setStatus(QStringLiteral("Unable to update thumbnail for %1.").arg(name),
                          StatusKind::Failure);
            } else if (stored && !fileName.isEmpty() && m_assetsModel.assetById(assetId).id != 0) {
                // The provider would otherwise keep serving the previous
                // picture of this file name.
                if (m_thumbnailImageProvider)
                    m_thumbnailImageProvider->invalidate(fileName);
                publishThumbnailUrl(assetId, fileName);
                setStatus(QStringLiteral("Updated thumbnail for %1.").arg(name));
            }
            storePreviewThumbnail(assetId);
        };
    });
}

QUrl AppController::selectedThumbnailUrl() const
{
    if (m_selectedAssetId == 0)
        return QUrl();
    const AssetSummary asset = m_assetsModel.assetById(m_selectedAssetId);
    if (asset.id == 0)
        return QUrl();
    const QUrl preview =
        LibraryPictureUrl::of(asset.preview, asset.previewSize, asset.previewModified);
    if (keepsExplicitPreview(asset) && !preview.isEmpty())
        return preview;
    const QUrl generated = m_assetsModel.generatedThumbnailUrl(asset.id);
    return generated.isEmpty() ? preview : generated;
}

QString AppController::thumbnailFileNameOf(const QUrl &url)
{
    if (url.scheme() != QLatin1String("image") || url.host() != QLatin1String("thumbnails"))
        return QString();
    const QString name = QFileInfo(url.path(QUrl::FullyDecoded)).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return name;
}
