// The catalog client's selection: the details map the inspector shows, and
// the thumbnail of a catalog asset brought into the online image cache.
#include "online/TrovexCatalog.h"

#include "online/OnlineNetworkService.h"
#include "online/OnlineProviderRegistry.h"

#include <QPointer>

// The id is filled in before the address on purpose: an address may contain sequences such as %20,
// which a later arg() call would take for a place marker.
QString TrovexCatalog::thumbnailCacheKey(qint64 catalogAssetId, const QString &thumbnailUrl)
{
    return QStringLiteral("trovex|%1|%2").arg(catalogAssetId).arg(thumbnailUrl);
}

void TrovexCatalog::selectAsset(qint64 catalogAssetId)
{
    const OnlineCatalogAsset asset = m_model.asset(catalogAssetId);
    if (asset.catalogAssetId == 0)
        return;

    // The index holds positions in m_catalogCreators, so it is valid only while indexCreators has
    // run since the list last changed. An unknown creator gives -1 and then the external id 0.
    const qsizetype creator = m_creatorBySlug.value(asset.creatorSlug.toCaseFolded(), -1);
    const qint64 externalId = creator < 0 ? 0 : m_catalogCreators.at(creator).externalId;

    // The map is replaced as a whole, so nothing of the previous selection remains. This must
    // happen before requestThumbnail, because thumbnailReady compares the id stored here to decide
    // whether the details get the local source.
    m_selectedDetails = QVariantMap{
        {QStringLiteral("catalogAssetId"), asset.catalogAssetId},
        {QStringLiteral("catalogSource"), asset.catalogSource},
        {QStringLiteral("name"), asset.assetName},
        {QStringLiteral("creatorSlug"), asset.creatorSlug},
        {QStringLiteral("creatorName"), asset.creatorName},
        {QStringLiteral("assetType"), asset.assetTypeName},
        {QStringLiteral("assetTypeSlug"), asset.assetTypeSlug},
        {QStringLiteral("license"), asset.license},
        {QStringLiteral("originalUrl"), asset.originalUrl},
        {QStringLiteral("thumbnailUrl"), asset.thumbnailUrl},
        {QStringLiteral("description"), asset.description},
        {QStringLiteral("providerNote"),
         m_registry.descriptionForCreator(asset.creatorSlug, externalId)},
        {QStringLiteral("tags"), asset.tags},
        {QStringLiteral("nativeDownload"),
         m_registry.nativeDownloadForCreator(asset.creatorSlug, externalId)},
        {QStringLiteral("attribution"), QStringLiteral("Search results powered by Trovex")},
    };

    // A cached image answers inside this call, so the details already hold
    // the local source when selectionChanged goes out below.
    const QPointer<TrovexCatalog> self(this);
    requestThumbnail(catalogAssetId);
    // When the image answers inside the call, thumbnailReady has already emitted signals, and a
    // receiver may have destroyed the client.
    if (self)
        emit selectionChanged();
}

void TrovexCatalog::requestThumbnail(qint64 catalogAssetId)
{
    if (m_pendingThumbnailIds.contains(catalogAssetId))
        return;
    const OnlineCatalogAsset asset = m_model.asset(catalogAssetId);
    // The model returns an asset with id 0 for an id it does not hold; a local source means the
    // image is already in.
    if (asset.catalogAssetId == 0 || asset.thumbnailUrl.startsWith(QLatin1String("image://")))
        return;

    // Marked before the call, since a cached image answers within it and thumbnailReady removes
    // the mark; inserted afterwards, the id would stay pending and block later requests.
    m_pendingThumbnailIds.insert(catalogAssetId);
    const QPointer<TrovexCatalog> self(this);
    m_network.cacheImage(thumbnailCacheKey(catalogAssetId, asset.thumbnailUrl),
                         QUrl(asset.thumbnailUrl), [self, catalogAssetId](const QString &source) {
                             // The service outlives no client by contract, but an
                             // answer must never reach a destroyed one.
                             if (self)
                                 self->thumbnailReady(catalogAssetId, source);
                         });
}

void TrovexCatalog::thumbnailReady(qint64 catalogAssetId, const QString &source)
{
    // Cleared on failure too, otherwise the early return for an empty source would leave the asset
    // without another try.
    m_pendingThumbnailIds.remove(catalogAssetId);
    if (source.isEmpty())
        return; // a later request tries again

    m_model.setThumbnailSource(catalogAssetId, source);
    const QPointer<TrovexCatalog> self(this);
    // The selection may have moved on while the image was loading. With nothing selected the
    // lookup gives 0, an id requestThumbnail never fetches.
    if (m_selectedDetails.value(QStringLiteral("catalogAssetId")).toLongLong() == catalogAssetId) {
        m_selectedDetails.insert(QStringLiteral("thumbnailUrl"), source);
        emit selectionChanged();
        if (!self)
            return;
    }
    emit thumbnailSourceChanged(catalogAssetId, source);
}
