#pragma once

#include "online/OnlineCatalogAsset.h"
#include "online/OnlineCatalogCreator.h"
#include "online/OnlineCatalogModel.h"
#include "online/OnlineCatalogType.h"
#include "online/OnlineEndpoints.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

class OnlineCatalogDatabase;
class OnlineNetworkService;
class OnlineProviderRegistry;
struct OnlineError;

// Client of the catalog service: keeps the supported part of the remote
// catalog (creators, types and the assets of supported creators) in the
// catalog database and shows it through its model. At start it either fills
// an empty catalog page by page (six pages of 500, most popular first) or
// checks the service's RSS feed for new assets; the user can refresh (a
// forced feed check, or on an empty catalog whose sync stopped, the sync
// again) or rebuild (clear and fill again). GUI thread; only the
// page and feed parsing run on Qt's global pool, and their results are
// dropped when the client is gone by then.
//
// The service is a stranger on the internet: every answer is parsed
// defensively, a sync is bounded to six pages, and a failed page or store
// stops the sync with a status text while earlier pages stay stored. A
// service that cannot be reached at the first start leaves the sync pending
// ("Online catalog sync paused: ...") instead of syncing with no creator.
//
// The response parsers are pure static functions: the asset page and feed
// parsers run on worker threads. Each takes an optional error text, set only
// for an answer of the wrong shape, a page without any valid asset, or a feed
// the XML reader stopped on; every field of the answers is type-checked and a
// wrong type reads as empty.
class TrovexCatalog : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 MetadataFreshSeconds = 604800;
    static constexpr qint64 RssIntervalSeconds = 900;
    static constexpr int PageSize = 500;
    static constexpr int MaxPages = 6;
    static constexpr int SyncTarget = PageSize * MaxPages; // 3000
    // Far above any real catalog: a longer list is refused whole, so a
    // hostile answer can neither be stored nor slow every model reload.
    static constexpr int MaxCreators = 10000;
    static constexpr int MaxTypes = 1000;

    // Sends nothing; initialize() starts the work. apiBase is the service's
    // "/api/v2" endpoint.
    TrovexCatalog(OnlineNetworkService &network, OnlineCatalogDatabase &database,
                  OnlineProviderRegistry &registry, QObject *parent = nullptr,
                  const QUrl &apiBase = OnlineEndpoints::trovexApiBase());
    // Cancels nothing: outstanding answers find the client gone and are ignored.
    ~TrovexCatalog() override;

    OnlineCatalogModel *model() { return &m_model; }
    const OnlineCatalogModel *model() const { return &m_model; }
    QVariantMap selectedDetails() const { return m_selectedDetails; }
    QString status() const { return m_status; }
    int importedCount() const { return m_importedCount; }
    bool isUpdating() const
    {
        return m_syncRunning || (m_needsFullSync && m_pendingMetadataRequests > 0);
    }
    QUrl apiBase() const { return m_apiBase; }
    // Whether the client was told where the service is: a placeholder
    // address sends nothing, and the status says the catalog is not
    // configured (with `setUpHint`: where to configure it).
    bool isConfigured() const;
    void setSetUpHint(const QString &hint) { m_setUpHint = hint; }
    // The paged full synchronisation has asked for its first page: the
    // service answered the metadata requests (or failed them after some
    // creators were known).
    bool isSyncRunning() const { return m_syncRunning; }

    // Once, after the registry was loaded and the database opened (whether or
    // not either succeeded).
    void initialize();
    void refresh();
    void rebuild();
    void fetchMetadata();
    void reloadModel();
    void startInitialSync();
    void fetchInitialPage();
    void startRssUpdate(bool force);

    bool isSupportedAsset(const OnlineCatalogAsset &asset) const;
    QList<OnlineCatalogAsset> supportedAssets(const QList<OnlineCatalogAsset> &assets) const;
    void refreshSupportedCreators(QStringList *warnings = nullptr);
    QString assetTypeName(const QString &slug) const;
    void setStatus(const QString &text);

    // Selection: replaces the details map with the asset's fifteen entries and
    // requests its thumbnail; an id the model does not hold changes nothing.
    void selectAsset(qint64 catalogAssetId);
    // Fetches the asset's thumbnail through the network service's image cache
    // unless its record already holds a local "image://" source or a fetch for
    // it is outstanding. Once the image is in, the model, the details (when
    // the asset is selected) and thumbnailSourceChanged carry the local source.
    void requestThumbnail(qint64 catalogAssetId);
    QSet<qint64> pendingThumbnailIds() const { return m_pendingThumbnailIds; }
    // The image cache key of an asset's thumbnail: a changed address is a new image.
    static QString thumbnailCacheKey(qint64 catalogAssetId, const QString &thumbnailUrl);

    // Maps of "slug" and "name": the supported creators, and every type.
    QVariantList creators() const;
    QVariantList types() const;

    // True when text is an ISO 8601 date-time at most `seconds` old (a time
    // ahead of the clock is not recent).
    static bool isRecentTimestamp(const QString &text, qint64 seconds);
    // The current UTC time as the sync-state keys store it.
    static QString currentTimestamp();
    // One plain sentence per error kind, naming the catalog service.
    static QString syncErrorMessage(const OnlineError &error);

    static QList<OnlineCatalogCreator> parseCreators(const QJsonDocument &document, QString *error = nullptr);
    static QList<OnlineCatalogType> parseTypes(const QJsonDocument &document, QString *error = nullptr);
    static QList<OnlineCatalogAsset> parseAssets(const QJsonDocument &document, QString *error = nullptr);
    // Records completed before a reader error are returned with the error text.
    static QList<OnlineCatalogAsset> parseRss(const QByteArray &feed, QString *error = nullptr);
    // Built-in label of a type slug (exact match), else the slug itself.
    static QString defaultAssetTypeName(const QString &slug);

signals:
    void catalogChanged();
    void selectionChanged();
    void metadataChanged();
    void statusChanged();
    void thumbnailSourceChanged(qint64 catalogAssetId, const QString &source);

private:
    struct Parsed
    {
        QList<OnlineCatalogAsset> assets;
        QString error;
        int elementCount = -1; // elements of a page array; -1 when not an array
    };

    QUrl endpoint(const QString &path) const;
    const OnlineCatalogCreator *matchingCreator(const QString &creatorSlug) const;
    const OnlineCatalogCreator *creatorByName(const QString &displayName, const QString &creatorSlug) const;
    // Rebuilds the lookups below after m_catalogCreators or m_catalogTypes changed.
    void indexCreators();
    void indexTypes();
    void logRegistryWarnings(const QStringList &warnings) const;
    // Without a configured service: says so and returns true.
    bool refusedUnconfigured();
    void creatorsAnswered(const QJsonDocument &document);
    void typesAnswered(const QJsonDocument &document);
    void finishMetadataRequest();
    void pageAnswered(const QJsonDocument &document);
    void applyPage(const Parsed &page);
    void completeSync();
    void feedAnswered(const QByteArray &feed);
    void applyFeed(const Parsed &feed);
    void thumbnailReady(qint64 catalogAssetId, const QString &source);

    OnlineNetworkService &m_network;
    OnlineCatalogDatabase &m_database;
    OnlineProviderRegistry &m_registry;
    OnlineCatalogModel m_model;
    QList<OnlineCatalogCreator> m_catalogCreators;
    QList<OnlineCatalogType> m_catalogTypes;
    // Positions in m_catalogCreators of the first creator with each
    // case-folded slug, decimal id (at least 1) and case-folded name, and in
    // m_catalogTypes of the first type with each slug: a reload matches every
    // asset by lookup, never by walking the lists.
    QHash<QString, qsizetype> m_creatorBySlug;
    QHash<QString, qsizetype> m_creatorById;
    QHash<QString, qsizetype> m_creatorByName;
    QHash<QString, qsizetype> m_typeBySlug;
    QSet<QString> m_supportedFolded; // m_supportedSlugs case-folded
    QVariantMap m_selectedDetails;
    QSet<qint64> m_pendingThumbnailIds;
    int m_pendingMetadataRequests = 0;
    bool m_needsFullSync = false;
    bool m_syncRunning = false;
    bool m_rssRunning = false;
    bool m_metadataFailed = false;
    QString m_creatorsFailure; // why the creators of the current fetch did not come
    int m_pageOffset = 0;
    int m_pagesRequested = 0;
    int m_importedCount = 0;
    QString m_status;
    QStringList m_supportedSlugs;
    QUrl m_apiBase;
    QString m_setUpHint;
};
