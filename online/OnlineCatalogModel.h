#pragma once

#include "online/CatalogRowRoles.h"
#include "online/OnlineCatalogAsset.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>

// The online catalog grid: the supported catalog assets, shown as the rows
// that pass the creator and type filters and the search text, ordered by
// match score, folded name and id; or, after setSearchSnapshot, exactly the
// assets of the latest online search result. Rows are indices into the asset
// list; records are copied only when handed out. Lookups by id take the first
// asset with that id. GUI thread only.
class OnlineCatalogModel : public QAbstractListModel, public CatalogRowRoles
{
    Q_OBJECT

public:
    enum Role {
        SearchableTextRole = CatalogRoleEnd, // 269
    };

    explicit OnlineCatalogModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setAssets(QList<OnlineCatalogAsset> assets);
    // Recomputes the visible rows; announces nothing, so callers wrap it in a reset.
    void rebuild();

    void setSearchText(const QString &text);
    void setCreatorFilter(const QString &slug); // matched ignoring case
    void setTypeFilter(const QString &slug);    // matched ignoring case
    // Shows exactly these assets (by id) in this order, unfiltered and unsorted;
    // ids the model does not hold are skipped, repeated ones repeat.
    void setSearchSnapshot(const QList<OnlineCatalogAsset> &assets);
    void setThumbnailSource(qint64 catalogAssetId, const QString &source);

    // Every held asset matching the query, best first; filters do not apply.
    QList<OnlineCatalogAsset> searchAssets(const QString &query) const;
    QList<OnlineCatalogAsset> visibleAssets() const;
    // Every held asset, whatever the filters or the search snapshot show.
    const QList<OnlineCatalogAsset> &assets() const { return m_assets; }
    // The first asset with that id, or the default record (id 0).
    OnlineCatalogAsset asset(qint64 catalogAssetId) const;

    QString searchText() const { return m_searchText; }
    QString creatorFilter() const { return m_creatorFilter; }
    QString typeFilter() const { return m_typeFilter; }

    // The asset's searchable text: name, creator slug and name, type slug and
    // name, description and tags, blank-separated and case-folded.
    static QString searchableText(const OnlineCatalogAsset &asset);

private:
    // Sorts indices by score, then folded name, then id; scores are per index.
    void sortByRank(QList<int> &indices, const QList<int> &scores) const;
    QList<int> scoresFor(const QString &query) const;

    QList<OnlineCatalogAsset> m_assets;
    QList<QString> m_foldedNames;     // per asset, folded once per list
    QList<QStringList> m_searchTexts; // per asset, the folded texts the score reads
    QHash<qint64, int> m_firstIndexById;
    QList<int> m_rows;
    QString m_searchText;
    QString m_creatorFilter;
    QString m_typeFilter;
};
