#pragma once

#include "library/AssetSummary.h"
#include "online/OnlineCatalogAsset.h"
#include "search/UnifiedSearchRemoteResult.h"
#include "search/UnifiedSearchResultSnapshot.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The search result grids: library assets, catalog assets and a remote
// provider's results in one list with one set of roles, so that one delegate
// shows and opens any of them. Rows are never reordered once inserted.
class UnifiedSearchModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int totalMatchCount READ totalMatchCount NOTIFY totalMatchCountChanged)
    // Rows a remote provider (Sketchfab) added to the current results: the
    // window says "online" results only when something online answered.
    Q_PROPERTY(int remoteResultCount READ remoteResultCount NOTIFY remoteResultCountChanged)

public:
    struct Result
    {
        int score = 0; // lower is better
        QString resultType; // "local", "online" or "remote"
        qint64 localAssetId = 0;
        qint64 catalogAssetId = 0;
        QString providerId;
        QString providerAssetId;
        QString assetName;
        QString assetType;
        QString thumbnailUrl;
        QString source;
        QString creator;
        QStringList tags;
    };

    enum Role {
        ResultTypeRole = Qt::UserRole + 1,
        StableIdRole,
        LocalAssetIdRole,
        CatalogAssetIdRole,
        AssetNameRole,
        AssetTypeRole,
        ThumbnailUrlRole,
        SourceRole,
        CreatorRole,
        TagsRole,
        ProviderIdRole,
        ProviderAssetIdRole,
    };

    // Appends never grow the list past this many rows.
    static constexpr int AppendLimit = 100;

    // The picture of a library row that is not its preview image: the
    // owner answers with the asset's rendered thumbnail where the grid shows
    // one, so the same asset looks the same in both. An empty answer keeps
    // the preview image (or nothing).
    using LocalImageLookup = std::function<QString(const AssetSummary &asset)>;

    explicit UnifiedSearchModel(QObject *parent = nullptr);
    ~UnifiedSearchModel() override;

    void setResults(const QList<AssetSummary> &localAssets,
                    const QList<OnlineCatalogAsset> &onlineAssets, const QString &query);
    void setProvisionalSnapshot(const QList<UnifiedSearchResultSnapshot> &snapshots);
    void setSnapshot(const QList<UnifiedSearchResultSnapshot> &snapshots, int totalMatchCount);
    void appendSnapshot(const QList<UnifiedSearchResultSnapshot> &snapshots, int totalMatchCount);
    void appendRemoteResults(const QList<UnifiedSearchRemoteResult> &results);

    void setLocalImageLookup(LocalImageLookup lookup);
    void setLocalThumbnailSource(qint64 localAssetId, const QString &url);
    void setOnlineThumbnailSource(qint64 catalogAssetId, const QString &url);
    void setRemoteThumbnailSource(const QString &providerId, const QString &providerAssetId,
                                  const QString &url);
    void removeLocalAsset(qint64 localAssetId);
    void clear();

    int totalMatchCount() const;
    int remoteResultCount() const { return m_remoteCount; }

    static Result resultFromSnapshot(const UnifiedSearchResultSnapshot &snapshot);
    static Result localResult(const AssetSummary &asset, int score);
    static Result onlineResult(const OnlineCatalogAsset &asset, int score,
                               const QString &resultType = QStringLiteral("online"));
    // Score of a library asset for a plain query text; INT_MAX when a word of
    // the query occurs nowhere in its name or file names.
    static int localQueryScore(const AssetSummary &asset, const QString &query);
    static QString stableId(const Result &result);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void totalMatchCountChanged();
    void remoteResultCountChanged();

private:
    Result rowFromSnapshot(const UnifiedSearchResultSnapshot &snapshot) const;
    Result rowFromAsset(const AssetSummary &asset, int score) const;
    void replaceRows(const QList<Result> &rows);
    void updateTotalMatchCount(int count);
    void setRemoteCount(int count);
    void notifyThumbnail(int row);

    QList<Result> m_rows;
    LocalImageLookup m_localImageLookup;
    int m_totalMatchCount = 0;
    int m_searchMatchCount = 0;
    int m_remoteCount = 0;
};
