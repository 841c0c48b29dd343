/*
 * Filters and sorts the provider's list without reordering it: m_rows holds indices into m_assets,
 * so a row number has to be translated before an asset can be read. setAssets derives the folded
 * names, search texts and id lookup first; rebuild then selects and sorts from them, and the three
 * filter setters rerun it inside a model reset. Variant counts and download states sit in maps
 * keyed by asset id, outside the list, and data() joins them in when a view asks.
 */
#include "online/OnlineAssetModel.h"

#include <algorithm>

namespace {

const QString NotDownloaded = QStringLiteral("not downloaded");
const QString ProviderLabel = QStringLiteral("Poly Haven");

// Folding and whitespace collapsing must stay the same as for the needle in rebuild, or matches
// get lost. Fields are joined by blanks, so a search can run across a border: name "Old Brick", no
// description and tag "Wall" give "old brick wall", which "brick wall" finds.
QString searchHaystack(const OnlineAsset &asset)
{
    const QLatin1Char blank(' ');
    const QString text = asset.name + blank + asset.description + blank + asset.tags.join(blank) + blank
        + asset.categories.join(blank);
    return text.toCaseFolded().simplified();
}

} // namespace

bool onlineAssetNameLess(const QString &nameA, const QString &nameB)
{
    return nameA.toCaseFolded() < nameB.toCaseFolded();
}

OnlineAssetModel::OnlineAssetModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int OnlineAssetModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows, so a valid parent reports none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant OnlineAssetModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    // Two steps: view row to asset index through m_rows, then to the record.
    const OnlineAsset &asset = m_assets.at(m_rows.at(index.row()));
    switch (role) {
    case ProviderAssetIdRole:
        return asset.providerAssetId;
    case AssetNameRole:
        return asset.name;
    case DescriptionRole:
        return asset.description;
    case AssetTypeRole:
        return asset.assetType;
    case ThumbnailUrlRole:
        return asset.thumbnailUrl;
    case CategoriesRole:
        return asset.categories;
    case TagsRole:
        return asset.tags;
    case AuthorRole:
        return asset.author;
    case LicenseRole:
        return asset.license;
    case SourceUrlRole:
        return asset.sourceUrl;
    case MaxResolutionRole:
        return asset.maxResolution;
    // State and progress both come from shownDownload, so the two roles describe the same variant.
    case DownloadStateRole: {
        const DownloadEntry *entry = shownDownload(asset.providerAssetId);
        return entry ? entry->state : NotDownloaded;
    }
    case DownloadProgressRole: {
        const DownloadEntry *entry = shownDownload(asset.providerAssetId);
        return entry ? entry->progress : 0.0;
    }
    case ProviderLabelRole:
        return ProviderLabel;
    case VariantCountRole:
        return m_variantCounts.value(asset.providerAssetId, 0);
    default:
        return {};
    }
}

QHash<int, QByteArray> OnlineAssetModel::roleNames() const
{
    // A new role needs an entry here as well as a case in data(), since delegates address roles by
    // these names.
    return {
        {ProviderAssetIdRole, "providerAssetId"},
        {AssetNameRole, "assetName"},
        {DescriptionRole, "description"},
        {AssetTypeRole, "assetType"},
        {ThumbnailUrlRole, "thumbnailUrl"},
        {CategoriesRole, "categories"},
        {TagsRole, "tags"},
        {AuthorRole, "author"},
        {LicenseRole, "license"},
        {SourceUrlRole, "sourceUrl"},
        {MaxResolutionRole, "maxResolution"},
        {DownloadStateRole, "downloadState"},
        {DownloadProgressRole, "downloadProgress"},
        {ProviderLabelRole, "providerLabel"},
        {VariantCountRole, "variantCount"},
    };
}

// The reset brackets the whole swap, because m_rows still holds indices into the former list until
// rebuild has run. m_variantCounts and m_downloads are left alone and apply again to assets with
// the same ids.
void OnlineAssetModel::setAssets(QList<OnlineAsset> assets)
{
    beginResetModel();
    m_assets = std::move(assets);
    m_foldedNames.clear();
    m_haystacks.clear();
    m_firstIndexById.clear();
    // Both lists run parallel to m_assets, one entry per index; rebuild reads them by asset index
    // without checking.
    m_foldedNames.reserve(m_assets.size());
    m_haystacks.reserve(m_assets.size());
    for (int i = 0; i < m_assets.size(); ++i) {
        const OnlineAsset &asset = m_assets.at(i);
        m_foldedNames.append(asset.name.toCaseFolded());
        m_haystacks.append(searchHaystack(asset));
        if (!m_firstIndexById.contains(asset.providerAssetId))
            m_firstIndexById.insert(asset.providerAssetId, i); // the first occurrence wins
    }
    rebuild();
    endResetModel();
}

void OnlineAssetModel::rebuild()
{
    m_rows.clear();
    const QString needle = m_searchText.toCaseFolded().simplified();
    for (int i = 0; i < m_assets.size(); ++i) {
        const OnlineAsset &asset = m_assets.at(i);
        // The type has to match as a whole: "model" passes "Model", "mod" does not.
        if (!m_typeFilter.isEmpty() && asset.assetType.compare(m_typeFilter, Qt::CaseInsensitive) != 0)
            continue;
        // Joining with "/" lets one filter text span neighbouring categories: "nature/rock" finds
        // an asset listed under "Nature", "Rock". Parts of a name match too.
        if (!m_categoryFilter.isEmpty()
            && !asset.categories.join(QLatin1Char('/')).contains(m_categoryFilter, Qt::CaseInsensitive))
            continue;
        if (!needle.isEmpty() && !m_haystacks.at(i).contains(needle))
            continue;
        // Indices are appended in ascending order, so the stable sort below leaves equal names in
        // the provider's order.
        m_rows.append(i);
    }
    // Names were folded once in setAssets; the comparison is the plain
    // code-unit order of onlineAssetNameLess on those folded names.
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [this](int a, int b) { return m_foldedNames.at(a) < m_foldedNames.at(b); });
}

void OnlineAssetModel::setSearchText(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Compared after trimming, so typing a trailing blank causes no reset and the view keeps its
    // selection and scroll position.
    if (trimmed == m_searchText)
        return;
    beginResetModel();
    m_searchText = trimmed;
    rebuild();
    endResetModel();
}

void OnlineAssetModel::setTypeFilter(const QString &text)
{
    if (text == m_typeFilter)
        return;
    beginResetModel();
    m_typeFilter = text;
    rebuild();
    endResetModel();
}

void OnlineAssetModel::setCategoryFilter(const QString &text)
{
    if (text == m_categoryFilter)
        return;
    beginResetModel();
    m_categoryFilter = text;
    rebuild();
    endResetModel();
}

// Changes only the first asset with that id. An asset hidden by the filters is updated without a
// signal and shows the new source once a rebuild lets it in.
void OnlineAssetModel::setThumbnailUrl(const QString &assetId, const QString &url)
{
    const int assetIndex = indexOfAsset(assetId);
    if (assetIndex < 0)
        return;
    m_assets[assetIndex].thumbnailUrl = url;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row) == assetIndex) {
            const QModelIndex changed = index(row);
            emit dataChanged(changed, changed, {ThumbnailUrlRole});
        }
    }
}

void OnlineAssetModel::setVariants(const QString &assetId, int count)
{
    m_variantCounts.insert(assetId, count);
    // Without rows, index(0) would be invalid and there is no range to announce.
    if (m_rows.isEmpty())
        return;
    emit dataChanged(index(0), index(int(m_rows.size()) - 1), {VariantCountRole});
}

void OnlineAssetModel::setDownloadState(const QString &assetId, const QString &identity, const QString &state,
                                        double progress)
{
    // Stored even when no listed asset has this id, so the state shows up if a later list brings
    // the asset.
    m_downloads[assetId].insert(identity, DownloadEntry{state, progress});
    // The scan does not stop at the first hit: rows sharing a provider id read the same download
    // entry.
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_assets.at(m_rows.at(row)).providerAssetId == assetId) {
            const QModelIndex changed = index(row);
            emit dataChanged(changed, changed, {DownloadStateRole, DownloadProgressRole});
        }
    }
}

OnlineAsset OnlineAssetModel::asset(const QString &assetId) const
{
    const int assetIndex = indexOfAsset(assetId);
    return assetIndex < 0 ? OnlineAsset() : m_assets.at(assetIndex);
}

int OnlineAssetModel::indexOfAsset(const QString &assetId) const
{
    return m_firstIndexById.value(assetId, -1);
}

// One variant speaks for the asset's row, so state and progress always belong
// together: a variant in flight ("downloading" or "queued") first, else any;
// among equals the smallest identity.
const OnlineAssetModel::DownloadEntry *OnlineAssetModel::shownDownload(const QString &assetId) const
{
    const auto perAsset = m_downloads.constFind(assetId);
    if (perAsset == m_downloads.cend() || perAsset->isEmpty())
        return nullptr;
    // QMap iterates in ascending key order, so the first hit is the smallest identity in flight.
    // With "1k" finished, "2k" downloading and "4k" queued, "2k" is shown. The returned pointer
    // leads into m_downloads and must not be kept across a setDownloadState call.
    for (auto it = perAsset->cbegin(); it != perAsset->cend(); ++it) {
        if (it->state == QLatin1String("downloading") || it->state == QLatin1String("queued"))
            return &it.value();
    }
    return &perAsset->cbegin().value();
}
