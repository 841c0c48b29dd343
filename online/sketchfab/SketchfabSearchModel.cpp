/*
 * Keeps the list of records behind the rows and answers views from it. Every change to the list is
 * announced through the matching model signals, and a lookup by uid walks the rows from the top
 * and stops at the first match.
 */
#include "online/sketchfab/SketchfabSearchModel.h"

#include <QSet>

#include <utility>

SketchfabSearchModel::SketchfabSearchModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int SketchfabSearchModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a row has no children, so a valid parent gets zero.
    return parent.isValid() ? 0 : int(m_assets.size());
}

QVariant SketchfabSearchModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() < 0 || index.row() >= m_assets.size())
        return {};
    const SketchfabAsset &row = m_assets.at(index.row());
    switch (role) {
    case CatalogAssetIdRole: return row.uid;
    // The folded name stands in for a slug, with its spaces kept: "Blue Fox" gives "blue fox".
    case CreatorSlugRole: return row.creatorName.toCaseFolded();
    case CreatorNameRole: return row.creatorName;
    case AssetNameRole: return row.name;
    case AssetTypeSlugRole: return QStringLiteral("3d-model");
    case AssetTypeNameRole: return QStringLiteral("3D Model");
    case LicenseRole: return row.license;
    case OriginalUrlRole: return row.sourceUrl;
    case ThumbnailUrlRole: return row.thumbnailUrl;
    case DescriptionRole: return row.description;
    case TagsRole: return row.tags;
    case SourceRole: return QStringLiteral("Sketchfab");
    case ProviderIdRole: return QStringLiteral("sketchfab");
    case ProviderAssetIdRole: return row.uid;
    default: return {};
    }
}

QHash<int, QByteArray> SketchfabSearchModel::roleNames() const
{
    QHash<int, QByteArray> names = catalogRoleNames();
    names.insert(ProviderIdRole, "providerId");
    names.insert(ProviderAssetIdRole, "providerAssetId");
    return names;
}

void SketchfabSearchModel::setAssets(QList<SketchfabAsset> assets)
{
    beginResetModel();
    m_assets = std::move(assets);
    endResetModel();
}

void SketchfabSearchModel::appendAssets(const QList<SketchfabAsset> &assets)
{
    // Holds the listed uids and grows with each one kept, so repeats inside the new batch are
    // caught as well.
    QSet<QString> seen;
    seen.reserve(m_assets.size() + assets.size());
    for (const SketchfabAsset &row : std::as_const(m_assets))
        seen.insert(row.uid);
    QList<SketchfabAsset> kept;
    for (const SketchfabAsset &incoming : assets) {
        if (seen.contains(incoming.uid))
            continue;
        seen.insert(incoming.uid);
        kept.append(incoming);
    }
    // An insert of no rows would announce a range that ends before it starts.
    if (kept.isEmpty())
        return;
    // The range is inclusive: 20 rows and 3 new ones announce 20 to 22. It must be announced
    // before the list grows.
    const int first = int(m_assets.size());
    beginInsertRows(QModelIndex(), first, first + int(kept.size()) - 1);
    m_assets.append(kept);
    endInsertRows();
}

void SketchfabSearchModel::setThumbnailSource(const QString &uid, const QString &source)
{
    for (int row = 0; row < m_assets.size(); ++row) {
        if (m_assets.at(row).uid != uid)
            continue;
        m_assets[row].thumbnailUrl = source;
        const QModelIndex changed = index(row);
        emit dataChanged(changed, changed, {ThumbnailUrlRole});
        return;
    }
}

SketchfabAsset SketchfabSearchModel::asset(const QString &uid) const
{
    for (const SketchfabAsset &row : m_assets) {
        if (row.uid == uid)
            return row;
    }
    // Callers recognise an unknown uid by the empty uid of this record.
    return {};
}
