/*
 * Turns a held list of catalog assets into the rows of a Qt list model. m_rows holds positions in
 * m_assets, and both data() and visibleAssets() read through it. rebuild() refills it from the
 * filters and the search text, while setSearchSnapshot() fills it straight from a given list.
 * setAssets() also refreshes the folded names, search texts and id lookup, which use the positions
 * of m_assets and must be ready before rebuild() scores and sorts.
 */
#include "online/OnlineCatalogModel.h"

#include "online/CatalogQueryScore.h"

#include <algorithm>
#include <limits>

namespace {

// A score equal to this keeps an asset out of the results. Lower scores rank better, so the
// largest int cannot outrank a real match.
constexpr int NoMatch = std::numeric_limits<int>::max();

} // namespace

OnlineCatalogModel::OnlineCatalogModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int OnlineCatalogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant OnlineCatalogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const OnlineCatalogAsset &asset = m_assets.at(m_rows.at(index.row()));
    switch (role) {
    case CatalogAssetIdRole:
        return asset.catalogAssetId;
    case CreatorSlugRole:
        return asset.creatorSlug;
    case CreatorNameRole:
        return asset.creatorName;
    case AssetNameRole:
        return asset.assetName;
    case AssetTypeSlugRole:
        return asset.assetTypeSlug;
    case AssetTypeNameRole:
        return asset.assetTypeName;
    case LicenseRole:
        return asset.license;
    case OriginalUrlRole:
        return asset.originalUrl;
    case ThumbnailUrlRole:
        return asset.thumbnailUrl;
    case DescriptionRole:
        return asset.description;
    case TagsRole:
        return asset.tags;
    case SourceRole:
        return asset.catalogSource;
    case SearchableTextRole:
        return searchableText(asset);
    default:
        return {};
    }
}

QHash<int, QByteArray> OnlineCatalogModel::roleNames() const
{
    QHash<int, QByteArray> names = catalogRoleNames();
    names.insert(SearchableTextRole, "searchableText");
    return names;
}

QString OnlineCatalogModel::searchableText(const OnlineCatalogAsset &asset)
{
    const QLatin1Char blank(' ');
    return QStringList{asset.assetName,     asset.creatorSlug, asset.creatorName, asset.assetTypeSlug,
                       asset.assetTypeName, asset.description, asset.tags.join(blank)}
        .join(blank)
        .toCaseFolded();
}

void OnlineCatalogModel::setAssets(QList<OnlineCatalogAsset> assets)
{
    // The reset opens before m_assets is replaced: until rebuild() runs, m_rows still holds
    // positions in the old list, which may lie past the end of a shorter new one.
    beginResetModel();
    m_assets = std::move(assets);
    m_foldedNames.clear();
    m_foldedNames.reserve(m_assets.size());
    m_searchTexts.clear();
    m_searchTexts.reserve(m_assets.size());
    m_firstIndexById.clear();
    for (int i = 0; i < m_assets.size(); ++i) {
        m_foldedNames.append(m_assets.at(i).assetName.toCaseFolded());
        m_searchTexts.append(catalogQueryTexts(m_assets.at(i)));
        // The first position wins for a repeated id: with ids 7, 9, 7 the lookup maps 7 to 0 and 9
        // to 1. The third asset can still be a row of its own.
        if (!m_firstIndexById.contains(m_assets.at(i).catalogAssetId))
            m_firstIndexById.insert(m_assets.at(i).catalogAssetId, i);
    }
    rebuild();
    endResetModel();
}

QList<int> OnlineCatalogModel::scoresFor(const QString &query) const
{
    // An empty query scores every asset 0; skip the scoring altogether.
    const QStringList tokens = catalogQueryTokens(query);
    if (tokens.isEmpty())
        return QList<int>(m_assets.size(), 0);
    QList<int> scores;
    scores.reserve(m_assets.size());
    for (const QStringList &texts : m_searchTexts)
        scores.append(catalogQueryScore(texts, tokens));
    return scores;
}

void OnlineCatalogModel::sortByRank(QList<int> &indices, const QList<int> &scores) const
{
    // Scores and names are looked up by asset position, not by place in indices. With scores 2, 0,
    // 2 and names b, a, a the order becomes 1, 2, 0: the score puts 1 first, then the name puts 2
    // before 0. Assets equal in score, name and id keep their incoming order because the sort is
    // stable.
    std::stable_sort(indices.begin(), indices.end(), [&](int a, int b) {
        if (scores.at(a) != scores.at(b))
            return scores.at(a) < scores.at(b);
        const int names = m_foldedNames.at(a).compare(m_foldedNames.at(b));
        if (names != 0)
            return names < 0;
        return m_assets.at(a).catalogAssetId < m_assets.at(b).catalogAssetId;
    });
}

void OnlineCatalogModel::rebuild()
{
    m_rows.clear();
    // Scores cover the whole list, not just the assets that pass the filters, so that scores.at(i)
    // and sortByRank() can use the same positions.
    const QList<int> scores = scoresFor(m_searchText);
    for (int i = 0; i < m_assets.size(); ++i) {
        const OnlineCatalogAsset &asset = m_assets.at(i);
        if (!m_creatorFilter.isEmpty() && asset.creatorSlug.compare(m_creatorFilter, Qt::CaseInsensitive) != 0)
            continue;
        if (!m_typeFilter.isEmpty() && asset.assetTypeSlug.compare(m_typeFilter, Qt::CaseInsensitive) != 0)
            continue;
        if (scores.at(i) == NoMatch)
            continue;
        m_rows.append(i);
    }
    sortByRank(m_rows, scores);
}

void OnlineCatalogModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    beginResetModel();
    m_searchText = text;
    rebuild();
    endResetModel();
}

void OnlineCatalogModel::setCreatorFilter(const QString &slug)
{
    if (slug == m_creatorFilter)
        return;
    beginResetModel();
    m_creatorFilter = slug;
    rebuild();
    endResetModel();
}

void OnlineCatalogModel::setTypeFilter(const QString &slug)
{
    if (slug == m_typeFilter)
        return;
    beginResetModel();
    m_typeFilter = slug;
    rebuild();
    endResetModel();
}

void OnlineCatalogModel::setSearchSnapshot(const QList<OnlineCatalogAsset> &assets)
{
    // These rows last until the next rebuild(), which setAssets() or a changed filter or search
    // text runs. The stored filters and text stay as they are.
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(assets.size());
    for (const OnlineCatalogAsset &wanted : assets) {
        const auto found = m_firstIndexById.constFind(wanted.catalogAssetId);
        if (found != m_firstIndexById.cend())
            m_rows.append(found.value());
    }
    endResetModel();
}

void OnlineCatalogModel::setThumbnailSource(qint64 catalogAssetId, const QString &source)
{
    const auto found = m_firstIndexById.constFind(catalogAssetId);
    if (found == m_firstIndexById.cend())
        return;
    const int assetIndex = found.value();
    m_assets[assetIndex].thumbnailUrl = source;
    // The scan goes on after a hit because a search snapshot may list the same asset in several
    // rows. An asset that is not shown still gets the new source, just without a signal.
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row) == assetIndex) {
            const QModelIndex changed = index(row);
            emit dataChanged(changed, changed, {ThumbnailUrlRole});
        }
    }
}

QList<OnlineCatalogAsset> OnlineCatalogModel::searchAssets(const QString &query) const
{
    // Works on a local list, so the shown rows do not change. With an empty query the scores are
    // all 0, and the whole list comes back ordered by folded name and id.
    const QList<int> scores = scoresFor(query);
    QList<int> matching;
    for (int i = 0; i < m_assets.size(); ++i) {
        if (scores.at(i) != NoMatch)
            matching.append(i);
    }
    sortByRank(matching, scores);
    QList<OnlineCatalogAsset> result;
    result.reserve(matching.size());
    for (const int i : std::as_const(matching))
        result.append(m_assets.at(i));
    return result;
}

QList<OnlineCatalogAsset> OnlineCatalogModel::visibleAssets() const
{
    QList<OnlineCatalogAsset> result;
    result.reserve(m_rows.size());
    for (const int i : m_rows)
        result.append(m_assets.at(i));
    return result;
}

OnlineCatalogAsset OnlineCatalogModel::asset(qint64 catalogAssetId) const
{
    const auto found = m_firstIndexById.constFind(catalogAssetId);
    return found == m_firstIndexById.cend() ? OnlineCatalogAsset() : m_assets.at(found.value());
}
