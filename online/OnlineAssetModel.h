#pragma once

#include "online/OnlineAsset.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

// Order of online asset rows: case-folded names compared by UTF-16 code units
// (a prefix is less). Pure.
bool onlineAssetNameLess(const QString &nameA, const QString &nameB);

// The list of a browsable provider's assets: the whole list as the provider
// gave it, shown as the rows that pass the search text, type filter and
// category filter, sorted by name (stable), plus per-asset facts that arrive
// later (local thumbnail, variant count, download state). Those per-asset
// facts survive a new asset list. Filter changes reset the model; fact
// updates only announce the rows concerned. GUI thread only.
class OnlineAssetModel : public QAbstractListModel
{
public:
    enum Role {
        ProviderAssetIdRole = Qt::UserRole + 1, // 257
        AssetNameRole,
        DescriptionRole,
        AssetTypeRole,
        ThumbnailUrlRole,
        CategoriesRole,
        TagsRole,
        AuthorRole,
        LicenseRole,
        SourceUrlRole,
        MaxResolutionRole,
        DownloadStateRole,
        DownloadProgressRole,
        ProviderLabelRole,
        VariantCountRole, // 271
    };

    explicit OnlineAssetModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setAssets(QList<OnlineAsset> assets);
    // Recomputes the visible rows; announces nothing, so callers wrap it in a reset.
    void rebuild();

    void setSearchText(const QString &text); // trimmed
    void setTypeFilter(const QString &text); // as given, matched ignoring case
    void setCategoryFilter(const QString &text); // as given, looked for in the "/"-joined categories

    void setThumbnailUrl(const QString &assetId, const QString &url);
    void setVariants(const QString &assetId, int count);
    void setDownloadState(const QString &assetId, const QString &identity, const QString &state, double progress);

    // The first asset with that id, or a default record.
    OnlineAsset asset(const QString &assetId) const;

    QString searchText() const { return m_searchText; }
    QString typeFilter() const { return m_typeFilter; }
    QString categoryFilter() const { return m_categoryFilter; }

private:
    struct DownloadEntry
    {
        QString state;
        double progress = 0.0;
    };

    int indexOfAsset(const QString &assetId) const;
    const DownloadEntry *shownDownload(const QString &assetId) const;

    QList<OnlineAsset> m_assets;
    QList<int> m_rows;
    // Per asset, derived once when the list is set: folded name and search text.
    QList<QString> m_foldedNames;
    QList<QString> m_haystacks;
    QHash<QString, int> m_firstIndexById;
    QHash<QString, int> m_variantCounts;
    // Asset id -> variant identity -> state; keyed per asset so that an id
    // containing "|" can never pick up another asset's entries.
    QHash<QString, QMap<QString, DownloadEntry>> m_downloads;
    QString m_searchText;
    QString m_typeFilter;
    QString m_categoryFilter;
};
