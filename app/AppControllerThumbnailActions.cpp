// What the inspector and the grid's context menu do with one asset's
// thumbnail: ask for it ahead of the catch-up, render it again, replace it
// with a picture of the 3D preview, and choose the picture the inspector shows.
#include "app/AppController.h"

#include "library/AssetAnalyzer.h"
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
AppController::meshThumbnailCandidate(const AssetSummary &asset) const
{
    const QList<IndexedFile> files = m_database.files(asset.id);
    const QList<IndexedFile> meshes = usableMeshFiles(files);
    if (meshes.isEmpty())
        return std::nullopt;
    // A missing first mesh is refused by the submission itself.
    const QFileInfo mesh(meshes.first().path);
    ThumbnailConsumer consumer;
    consumer.assetId = asset.id;
    consumer.assetKey = asset.key;
    consumer.sourceSize = mesh.size();
    consumer.sourceModified = mesh.lastModified().toMSecsSinceEpoch();
    ThumbnailCandidate candidate;
    candidate.sourcePath = mesh.absoluteFilePath();
    candidate.materialFiles =
        materialFilesForAsset(files, asset.key, AssetAnalyzer::settingsSignature(m_settings));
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
        if (const std::optional<ThumbnailCandidate> candidate = meshThumbnailCandidate(asset)) {
            submitThumbnailCandidate(*candidate, PreviewThumbnailService::Priority);
            updateBackgroundActivity();
        }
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

bool AppController::canRegenerateThumbnail(qint64 assetId) const
{
    const AssetSummary asset = m_assetsModel.assetById(assetId);
    if (asset.id == 0 || !asset.hasMesh || keepsExplicitPreview(asset))
        return false;
    const QList<IndexedFile> meshes = usableMeshFiles(m_database.files(asset.id));
    return std::any_of(meshes.cbegin(), meshes.cend(),
                       [](const IndexedFile &file) { return QFileInfo(file.path).isFile(); });
}

void AppController::regenerateThumbnail(qint64 assetId)
{
    const AssetSummary asset = m_assetsModel.assetById(assetId);
    if (asset.id == 0 || !canRegenerateThumbnail(asset.id))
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
    if (const std::optional<ThumbnailCandidate> candidate = meshThumbnailCandidate(asset))
        PreviewThumbnailService::forgetFailure(candidate->sourcePath, candidate->materialFiles,
                                               m_settings);
    requestMeshThumbnail(asset.id);
    setStatus(QStringLiteral("Regenerating thumbnail for %1.").arg(asset.name));
}

bool AppController::updateThumbnailFromPreview(qint64 assetId, const QImage &image)
{
    const AssetSummary asset = m_assetsModel.assetById(assetId);
    if (asset.id == 0 || image.isNull() || !canRegenerateThumbnail(asset.id))
        return false;

    QString meshPath;
    for (const IndexedFile &file : usableMeshFiles(m_database.files(asset.id))) {
        if (QFileInfo(file.path).isFile()) {
            meshPath = file.path;
            break;
        }
    }
    // No settings signature and no material binding: the service never
    // computes this key, so the next start shows its own render again.
    const std::optional<PreviewThumbnailCache::Key> key =
        PreviewThumbnailCache::makeKey(meshPath, QString());
    if (!key || !PreviewThumbnailCache::store(*key, image)) {
        setStatus(QStringLiteral("Unable to update thumbnail for %1.").arg(asset.name),
                  StatusKind::Failure);
        return false;
    }
    const QString fileName = QFileInfo(PreviewThumbnailCache::pathForKey(*key)).fileName();
    if (fileName.isEmpty())
        return false;
    // The provider would otherwise keep serving the previous picture of
    // this file name.
    if (m_thumbnailImageProvider)
        m_thumbnailImageProvider->invalidate(fileName);
    publishThumbnailUrl(asset.id, fileName);
    setStatus(QStringLiteral("Updated thumbnail for %1.").arg(asset.name));
    return true;
}

QUrl AppController::selectedThumbnailUrl() const
{
    if (m_selectedAssetId == 0)
        return QUrl();
    const AssetSummary asset = m_assetsModel.assetById(m_selectedAssetId);
    if (asset.id == 0)
        return QUrl();
    const QUrl preview = asset.preview.isEmpty() ? QUrl() : QUrl::fromLocalFile(asset.preview);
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
