/*
 * Presents a library of assets as a flat list model whose rows are the assets admitted by the
 * search text, favourites switch, technical class and taxonomy path. m_assets and m_searchIndex
 * run in parallel by position; m_visibleRows leads from row to position, m_rowByPosition back
 * again, and m_positionById from id to position. Bulk data comes in through setters that reset the
 * model, or as a prepared snapshot that is applied with row removals, moves and insertions. A
 * change to one asset ends in placeAsset, which must order rows exactly as visibleRowsFor does.
 * Whatever alters m_visibleRows has to rebuild the row index before a row is looked up by position
 * again.
 */
#include "search/AssetListModel.h"

#include "library/AssetAnalyzer.h"
#include "library/LibraryPictureUrl.h"
#include "library/SharedTexts.h"
#include "library/ShownText.h"
#include "search/BoundedEditDistance.h"
#include "search/SearchQuery.h"

#include <QMap>
#include <QSet>

#include <algorithm>

namespace {

const QLatin1Char Slash('/');

// Expects a phrase already compacted by rowFilterFor and looks for it in texts joined without
// separators, so it can match across word boundaries. An empty phrase occurs nowhere: as an
// include phrase it hides the asset, as an exclude phrase it has no effect.
bool phraseOccursIn(const QString &phrase, const AssetSearchEntry &entry)
{
    if (phrase.isEmpty())
        return false;
    for (qsizetype i = 0; i < entry.textCount(); ++i) {
        if (entry.text(i).compact().contains(phrase))
            return true;
    }
    return false;
}

QStringList compactAll(const QStringList &texts)
{
    QStringList compact;
    compact.reserve(texts.size());
    for (const QString &text : texts)
        compact.append(AssetListModel::compactSearchText(text));
    return compact;
}

// Tells whether the asset has the property, before negation; admits applies the negation and turns
// away filters marked invalid before calling this.
bool matchesFilter(const SearchFilter &filter, const AssetSummary &asset)
{
    const QString &value = filter.value;
    switch (filter.key) {
    case SearchFilterKey::Type:
        if (value == QLatin1String("mesh"))
            return asset.hasMesh;
        if (value == QLatin1String("material"))
            return assetTechnicalClassAdmits(AssetTechnicalClass::Material, asset);
        if (value == QLatin1String("hdri"))
            return asset.hasHdri;
        return false;
    case SearchFilterKey::Resolution: {
        // The filter value is a minimum: "2k" gives 2, so an asset labelled "1k" and "4k" passes
        // because 4 >= 2. An asset without labels fails.
        const int wanted = AssetListModel::resolutionLabelValue(value);
        return std::any_of(asset.resolutions.cbegin(), asset.resolutions.cend(),
                           [wanted](const QString &label) {
                               return AssetListModel::resolutionLabelValue(label) >= wanted;
                           });
    }
    case SearchFilterKey::Lod:
        // A value other than "true" asks for assets whose flag is false.
        return asset.hasLod == (value == QLatin1String("true"));
    case SearchFilterKey::Packed:
        return asset.hasPacked == (value == QLatin1String("true"));
    }
    return false;
}

QList<QStringList> tokenLists(const QStringList &texts)
{
    QList<QStringList> result;
    result.reserve(texts.size());
    for (const QString &text : texts)
        result.append(AssetAnalyzer::tokens(text));
    return result;
}

// A list equal to the one `held` has under the same id becomes that one, so
// that a reload of unchanged rows keeps one copy of their texts.
void shareIfHeld(QStringList &list, qint64 id, const QHash<qint64, QStringList> &held)
{
    if (held.isEmpty())
        return;
    const auto found = held.constFind(id);
    if (found != held.constEnd() && *found == list)
        list = *found;
}

// An asset whose tags all normalise away keeps its key with an empty list, which the value()
// lookups elsewhere read the same way as a missing key.
QHash<qint64, QStringList> normalizedTagHash(const QHash<qint64, QStringList> &tags,
                                             const QHash<qint64, QStringList> &held = {})
{
    QHash<qint64, QStringList> result;
    result.reserve(tags.size());
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        QStringList normalized = AssetListModel::normalizeTags(it.value());
        shareIfHeld(normalized, it.key(), held);
        result.insert(it.key(), normalized);
    }
    return result;
}

QHash<qint64, QStringList> normalizedMembershipHash(const QHash<qint64, QStringList> &memberships,
                                                    const QHash<qint64, QStringList> &held = {})
{
    // Thousands of assets share each category: one string per distinct path.
    SharedTexts paths;
    QHash<qint64, QStringList> result;
    result.reserve(memberships.size());
    for (auto it = memberships.cbegin(); it != memberships.cend(); ++it) {
        QStringList normalized = AssetListModel::normalizeMemberships(it.value());
        for (QString &path : normalized)
            path = paths.get(path);
        // Comes after the paths are pooled: a list that differs from the held one still shares its
        // strings within this hash, while an equal one is dropped for the held list.
        shareIfHeld(normalized, it.key(), held);
        result.insert(it.key(), normalized);
    }
    return result;
}

// The tokens of an asset's tags; thousands of assets share each tag, so each
// distinct one is split once (`known` holds those split so far).
QList<QStringList> sharedTokenLists(const QStringList &tags, QHash<QString, QStringList> &known)
{
    QList<QStringList> result;
    result.reserve(tags.size());
    for (const QString &tag : tags) {
        auto found = known.constFind(tag);
        if (found == known.cend())
            found = known.insert(tag, AssetAnalyzer::tokens(tag));
        // Copies just an implicitly shared handle, so assets with the same tag refer to one token
        // list.
        result.append(*found);
    }
    return result;
}

} // namespace

AssetListModel::AssetListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

AssetListModel::~AssetListModel() = default;

// ---------------------------------------------------------------------------
// Loading

void AssetListModel::setAssets(const QList<AssetSummary> &assets)
{
    // Built before m_assets is replaced, because buildSearchIndex compares the new assets with the
    // held ones to reuse their entries.
    QList<AssetSearchEntry> searchIndex;
    buildSearchIndex(assets, m_tagsByAsset, &searchIndex);

    beginResetModel();
    m_assets = assets;
    // The new rows bring their own favourite flags, so changes recorded against the old rows no
    // longer apply. Tags and memberships are kept and are matched to the new assets by id.
    m_favoriteChanges.clear();
    m_searchIndex = searchIndex;
    m_generatedThumbnailUrls.clear();
    m_generatedThumbnailStates.clear();
    rebuildPositionIndex();
    rebuildVisibleAssets();
    endResetModel();
}

void AssetListModel::applySnapshot(const QList<AssetSummary> &assets,
                                   const QHash<qint64, QStringList> &tags,
                                   const QHash<qint64, QStringList> &memberships)
{
    // Passes no earlier entries, so each asset is tokenised again. A caller that wants reuse hands
    // the result of reusableEntries to the longer prepareSnapshot.
    PreparedSnapshot prepared = prepareSnapshot(assets, tags, memberships, filter());
    applyPreparedSnapshot(prepared);
}

AssetListModel::Filter AssetListModel::filter() const
{
    return {m_searchText, m_favoritesOnly, m_technicalClass, m_taxonomyPath};
}

// Cheap despite the number of rows: Qt containers share their data until one side is changed.
// Later edits detach the model's own containers and leave this copy as it was, so its lists stay
// parallel to each other.
AssetListModel::PreparedSnapshot AssetListModel::reusableEntries() const
{
    PreparedSnapshot held;
    held.assets = m_assets;
    held.tags = m_tagsByAsset;
    held.memberships = m_membershipsByAsset;
    held.searchIndex = m_searchIndex;
    held.positionById = m_positionById;
    return held;
}

AssetListModel::PreparedSnapshot AssetListModel::prepareSnapshot(
    QList<AssetSummary> assets, const QHash<qint64, QStringList> &tags,
    const QHash<qint64, QStringList> &memberships, const Filter &filter)
{
    return prepareSnapshot(std::move(assets), tags, memberships, filter, PreparedSnapshot());
}

AssetListModel::PreparedSnapshot AssetListModel::prepareSnapshot(
    QList<AssetSummary> assets, const QHash<qint64, QStringList> &tags,
    const QHash<qint64, QStringList> &memberships, const Filter &filter, const PreparedSnapshot &previous)
{
    PreparedSnapshot prepared;
    // Tags are normalised before the loop, since both the reuse test and the new entries read
    // prepared.tags. Comparing raw tags with the held normalised ones would miss unchanged assets.
    prepared.tags = normalizedTagHash(tags, previous.tags);
    prepared.memberships = normalizedMembershipHash(memberships, previous.memberships);
    prepared.searchIndex.reserve(assets.size());
    QHash<QString, QStringList> tagTokens;
    // Gives the position of a held entry that can be taken over, or -1. An entry is built from
    // name, file names and tags, so these three must be equal; other fields may differ. The bounds
    // are checked because the caller supplies the position hash and both lists separately.
    const auto reusable = [&previous, &prepared](const AssetSummary &asset) -> qsizetype {
        const auto found = previous.positionById.constFind(asset.id);
        if (found == previous.positionById.constEnd() || *found < 0 || *found >= previous.assets.size()
            || *found >= previous.searchIndex.size())
            return -1;
        const AssetSummary &held = previous.assets.at(*found);
        const bool same = held.name == asset.name && held.fileNames == asset.fileNames
                          && previous.tags.value(asset.id) == prepared.tags.value(asset.id);
        return same ? *found : -1;
    };
    for (const AssetSummary &asset : std::as_const(assets)) {
        const qsizetype held = previous.positionById.isEmpty() ? -1 : reusable(asset);
        if (held >= 0) {
            prepared.searchIndex.append(previous.searchIndex.at(held));
            continue;
        }
        prepared.searchIndex.append(AssetSearchEntry(
            asset.name.toCaseFolded(), AssetAnalyzer::tokens(asset.name), tokenLists(asset.fileNames),
            sharedTokenLists(prepared.tags.value(asset.id), tagTokens)));
    }
    // Filled from the back so that the lowest position wins: with one id at positions 2 and 5, 5
    // goes in first and is then overwritten by 2.
    prepared.positionById.reserve(assets.size());
    // Should an id repeat, the first asset answers.
    for (int position = int(assets.size()) - 1; position >= 0; --position)
        prepared.positionById.insert(assets.at(position).id, position);
    // Ids 7, 8, 7 give two keys for three assets, so the sizes differ exactly when an id repeats.
    // moveToVisibleRows then resets the model instead of matching rows by id.
    prepared.duplicateIds = prepared.positionById.size() != assets.size();
    // Moved after the last read of the local list and before selectRows, which works on
    // prepared.assets.
    prepared.assets = std::move(assets);
    selectRows(prepared, filter);
    return prepared;
}

// Chooses the rows and records the rules they were chosen by, so that applyPreparedSnapshot can
// see whether the choice still holds. Expects assets, index and memberships to be filled in
// already.
void AssetListModel::selectRows(PreparedSnapshot &prepared, const Filter &rules,
                                const QHash<qint64, bool> &favoriteChanges)
{
    prepared.filter = rules;
    prepared.rows = visibleRowsFor(rowFilterFor(rules), prepared.assets, prepared.searchIndex,
                                   prepared.memberships, favoriteChanges);
    // Cleared because applyPreparedSnapshot may choose the rows a second time, and ids that are no
    // longer shown would otherwise count as rows that stay.
    prepared.rowById.clear();
    prepared.rowById.reserve(prepared.rows.size());
    for (int row = 0; row < prepared.rows.size(); ++row)
        prepared.rowById.insert(prepared.assets.at(prepared.rows.at(row)).id, row);
}

void AssetListModel::applyPreparedSnapshot(PreparedSnapshot &prepared)
{
    // The scope or the favourites switch may have changed while it was
    // prepared: the rows follow the grid as it is now.
    const Filter rules = filter();
    // Rows the grid already holds keep the favourite flags changed since
    // they were read, and the rows are chosen with them.
    const bool sameRows = prepared.assets.isSharedWith(m_assets);
    // The lists are shared when the snapshot was prepared from the very rows the model holds, for
    // example those from reusableEntries. The rows are then chosen again even under unchanged
    // rules, because prepareSnapshot passes no favourite changes to selectRows.
    if (sameRows && !m_favoriteChanges.isEmpty())
        selectRows(prepared, rules, m_favoriteChanges);
    else if (!(prepared.filter == rules))
        selectRows(prepared, rules);
    // Thumbnail states survive: a rescan does not make rendered thumbnails stale.
    moveToVisibleRows(prepared);
}

void AssetListModel::setAssetTags(const QHash<qint64, QStringList> &tags)
{
    const QHash<qint64, QStringList> normalizedTags = normalizedTagHash(tags);
    // Without assets there is nothing to index or show; the tags wait here until setAssets builds
    // its index with them.
    if (m_assets.isEmpty()) {
        m_tagsByAsset = normalizedTags;
        return;
    }
    // Must be built while m_tagsByAsset still holds the old tags. Were it assigned first, the
    // comparison in buildSearchIndex would find each asset unchanged and keep entries with
    // outdated tag tokens.
    QList<AssetSearchEntry> searchIndex;
    buildSearchIndex(m_assets, normalizedTags, &searchIndex);

    beginResetModel();
    m_tagsByAsset = normalizedTags;
    m_searchIndex = searchIndex;
    rebuildVisibleAssets();
    endResetModel();
}

void AssetListModel::setTaxonomyMemberships(const QHash<qint64, QStringList> &memberships)
{
    // Memberships are not part of the search entries, so the index stays as it is and just the
    // choice of rows is repeated. data() does not read them either, which is why they can be
    // replaced before the reset begins.
    m_membershipsByAsset = normalizedMembershipHash(memberships);
    if (m_assets.isEmpty())
        return;
    beginResetModel();
    rebuildVisibleAssets();
    endResetModel();
}

void AssetListModel::applyAssetMetadata(qint64 assetId, const QStringList &tags,
                                        const QStringList &memberships)
{
    const int position = positionOf(assetId);
    if (position < 0)
        return;
    const QStringList normalizedTags = normalizeTags(tags);
    // Tags, memberships and search entry are all stored before placeAsset runs, since it judges
    // and scores the asset from these members.
    m_tagsByAsset.insert(assetId, normalizedTags);
    m_membershipsByAsset.insert(assetId, normalizeMemberships(memberships));
    m_searchIndex[position] = m_searchIndex.at(position).withTags(tokenLists(normalizedTags));
    // The asset may now enter or leave the grid, or move within it.
    placeAsset(position, {SummaryRole});
}

// ---------------------------------------------------------------------------
// Generated thumbnails

void AssetListModel::setGeneratedThumbnailUrl(qint64 assetId, const QUrl &url)
{
    const int position = positionOf(assetId);
    if (position < 0)
        return;
    // An asset without a mesh does not get a generated thumbnail: a URL given for it is dropped
    // and the outcome is stored as ThumbnailFailed.
    const QUrl effective = m_assets.at(position).hasMesh ? url : QUrl();
    const int state = effective.isEmpty() ? ThumbnailFailed : ThumbnailReady;
    // Comparing URLs is not enough to detect a repeat: an unset URL equals an empty one, so a
    // first failure would look like no change and never be recorded.
    const auto storedState = m_generatedThumbnailStates.constFind(assetId);
    if (m_generatedThumbnailUrls.value(assetId) == effective
        && storedState != m_generatedThumbnailStates.cend() && storedState.value() == state)
        return;
    if (effective.isEmpty())
        m_generatedThumbnailUrls.remove(assetId);
    else
        m_generatedThumbnailUrls.insert(assetId, effective);
    m_generatedThumbnailStates.insert(assetId, state);
    notifyRow(position, {GeneratedThumbnailUrlRole, GeneratedThumbnailStateRole});
}

void AssetListModel::setGeneratedThumbnailPending(qint64 assetId)
{
    const int position = positionOf(assetId);
    if (position < 0 || !m_assets.at(position).hasMesh
        || m_generatedThumbnailStates.value(assetId) == ThumbnailPending)
        return;
    // A URL from an earlier rendering stays in place, so the old picture remains available while a
    // new one is pending.
    m_generatedThumbnailStates.insert(assetId, ThumbnailPending);
    notifyRow(position, {GeneratedThumbnailStateRole});
}

void AssetListModel::setGeneratedThumbnailFailed(qint64 assetId)
{
    // An empty URL is how failure is expressed: it drops a stored URL and sets ThumbnailFailed.
    setGeneratedThumbnailUrl(assetId, QUrl());
}

void AssetListModel::resetGeneratedThumbnail(qint64 assetId)
{
    const int position = positionOf(assetId);
    if (position < 0)
        return;
    // Both removals run as separate statements; placed directly in the condition, the second would
    // be skipped whenever the first had found something.
    const bool hadUrl = m_generatedThumbnailUrls.remove(assetId) > 0;
    const bool hadState = m_generatedThumbnailStates.take(assetId) != ThumbnailNone;
    if (hadUrl || hadState)
        notifyRow(position, {GeneratedThumbnailUrlRole, GeneratedThumbnailStateRole});
}

QUrl AssetListModel::generatedThumbnailUrl(qint64 assetId) const
{
    return m_generatedThumbnailUrls.value(assetId);
}

int AssetListModel::generatedThumbnailState(qint64 assetId) const
{
    return m_generatedThumbnailStates.value(assetId, ThumbnailNone);
}

// ---------------------------------------------------------------------------
// Single assets

bool AssetListModel::setFavorite(qint64 assetId, bool favorite)
{
    const int position = positionOf(assetId);
    if (position < 0)
        return false;
    // The result tells whether the asset is known, not whether the flag changed. m_favoriteChanges
    // holds just the differences from the stored flags: with false stored, setting true adds an
    // entry and setting false again removes it.
    if (isFavorite(position) == favorite)
        return true;
    // Kept beside the rows rather than in them: the search index shares the
    // row list, and one changed flag would copy all of it.
    if (m_assets.at(position).favorite == favorite)
        m_favoriteChanges.remove(assetId);
    else
        m_favoriteChanges.insert(assetId, favorite);
    // The flag can decide visibility: with the favourites switch on, an asset that loses its flag
    // leaves the grid here.
    placeAsset(position, {FavoriteRole});
    return true;
}

bool AssetListModel::removeAsset(qint64 assetId)
{
    const int position = positionOf(assetId);
    if (position < 0)
        return false;
    const int row = rowOfPosition(position);
    // The row leaves while m_assets is still complete, so the positions in m_visibleRows are valid
    // for views that read data during the signals. The underlying lists shrink afterwards.
    if (row >= 0) {
        beginRemoveRows(QModelIndex(), row, row);
        m_visibleRows.removeAt(row);
        endRemoveRows();
    }
    m_assets.removeAt(position);
    m_favoriteChanges.remove(assetId);
    m_searchIndex.removeAt(position);
    m_tagsByAsset.remove(assetId);
    m_membershipsByAsset.remove(assetId);
    m_generatedThumbnailUrls.remove(assetId);
    m_generatedThumbnailStates.remove(assetId);
    // Taking an element out of m_assets moves the later ones up by one. After removing position 3,
    // visible positions 5 and 1 become 4 and 1.
    for (int &visible : m_visibleRows) {
        if (visible > position)
            --visible;
    }
    // The hash still counts the removed asset. Five assets with distinct ids leave 5 keys against
    // 4 assets, so 5 == 4 + 1 holds; with a repeated id there were fewer keys, and the rebuild
    // lets the next asset with that id answer.
    if (m_positionById.size() == m_assets.size() + 1) {
        // Unique ids: only the assets after the removed one move up.
        m_positionById.remove(assetId);
        for (int later = position; later < m_assets.size(); ++later)
            m_positionById[m_assets.at(later).id] = later;
    } else {
        rebuildPositionIndex();
    }
    rebuildRowIndex();
    return true;
}

AssetSummary AssetListModel::asset(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_visibleRows.size())
        return {};
    return currentRow(m_visibleRows.at(index.row()));
}

// A recorded change wins over the stored flag. The test for an empty hash spares a lookup per
// asset when the whole library is filtered.
bool AssetListModel::currentFavorite(const AssetSummary &asset, const QHash<qint64, bool> &favoriteChanges)
{
    return favoriteChanges.isEmpty() ? asset.favorite : favoriteChanges.value(asset.id, asset.favorite);
}

bool AssetListModel::isFavorite(int position) const
{
    return currentFavorite(m_assets.at(position), m_favoriteChanges);
}

// Takes a position in m_assets, not a grid row, and returns a copy that carries the present
// favourite flag.
AssetSummary AssetListModel::currentRow(int position) const
{
    AssetSummary asset = m_assets.at(position);
    asset.favorite = isFavorite(position);
    return asset;
}

AssetSummary AssetListModel::assetById(qint64 assetId) const
{
    const int position = positionOf(assetId);
    return position < 0 ? AssetSummary() : currentRow(position);
}

// ---------------------------------------------------------------------------
// Scope, favourites and text

void AssetListModel::setSearchText(const QString &text)
{
    // Compared after trimming, so a space typed at the end does not reset the model.
    const QString trimmed = text.trimmed();
    if (trimmed == m_searchText)
        return;
    beginResetModel();
    m_searchText = trimmed;
    rebuildVisibleAssets();
    endResetModel();
}

void AssetListModel::setFavoritesOnly(bool favoritesOnly)
{
    if (favoritesOnly == m_favoritesOnly)
        return;
    beginResetModel();
    m_favoritesOnly = favoritesOnly;
    rebuildVisibleAssets();
    endResetModel();
}

void AssetListModel::setBrowseScope(AssetTechnicalClass technicalClass, const QString &taxonomyPath)
{
    // Normalised before the comparison: "Category/Rocks/" and "rocks" are the same scope, and
    // switching between them resets nothing.
    const QString path = normalizeTaxonomyPath(taxonomyPath);
    if (technicalClass == m_technicalClass && path == m_taxonomyPath)
        return;
    beginResetModel();
    m_technicalClass = technicalClass;
    m_taxonomyPath = path;
    rebuildVisibleAssets();
    endResetModel();
}

// Lists the direct children of parentPath, each with the number of assets in or below it. The
// counts depend on the technical class alone; search text and the favourites switch do not affect
// them.
QList<CollectionNode> AssetListModel::collectionNodes(AssetTechnicalClass technicalClass,
                                                      const QString &parentPath) const
{
    const QString parent = normalizeTaxonomyPath(parentPath);
    // The slash at the end keeps siblings apart: parent "rock" takes "rock/granite" but not
    // "rocks/granite". A membership equal to the parent itself yields no child.
    const QString parentPrefix = parent.isEmpty() ? QString() : parent + Slash;
    // Applies at the top level alone; with a parent given, the hdri paths are listed as usual.
    const bool skipHdriBranch = technicalClass == AssetTechnicalClass::Hdri && parent.isEmpty();

    // The child of `parent` a membership lies in or below, and whether it lies
    // strictly below that child; an empty child means none.
    const auto childOf = [&](const QString &membership, bool *below) -> QString {
        // With parent "rocks", the membership "rocks/granite/dark" leaves "granite/dark", so the
        // child is "rocks/granite" and the membership lies below it. "rocks/granite" gives the
        // same child but does not lie below.
        QStringView rest(membership);
        if (!parent.isEmpty()) {
            if (!membership.startsWith(parentPrefix))
                return {};
            rest = rest.mid(parentPrefix.size());
        }
        const qsizetype slash = rest.indexOf(Slash);
        const QStringView segment = slash < 0 ? rest : rest.left(slash);
        if (segment.isEmpty())
            return {};
        *below = slash >= 0;
        return parent.isEmpty() ? segment.toString() : parentPrefix + segment.toString();
    };

    // The map sorts by path, and that order becomes the order of the result.
    QMap<QString, CollectionNode> nodes;
    for (const AssetSummary &asset : m_assets) {
        if (!assetTechnicalClassAdmits(technicalClass, asset))
            continue;
        const auto memberships = m_membershipsByAsset.constFind(asset.id);
        if (memberships == m_membershipsByAsset.cend())
            continue;
        // A set, so that an asset counts once per child: "rocks/granite" and "rocks/slate" add one
        // to "rocks", not two.
        QSet<QString> children;
        for (const QString &membership : memberships.value()) {
            if (skipHdriBranch
                && (membership == QLatin1String("hdri")
                    || membership.startsWith(QLatin1String("hdri/"))))
                continue;
            bool below = false;
            const QString child = childOf(membership, &below);
            if (!child.isEmpty())
                children.insert(child);
        }
        for (const QString &child : std::as_const(children)) {
            CollectionNode &node = nodes[child];
            node.path = child;
            ++node.assetCount;
        }
    }
    if (nodes.isEmpty())
        return {};

    // A node has children when any asset, of any class, lies below it. One walk
    // over all memberships instead of one per node.
    for (auto it = m_membershipsByAsset.cbegin(); it != m_membershipsByAsset.cend(); ++it) {
        for (const QString &membership : it.value()) {
            // Starts as false for each membership, because childOf leaves the flag untouched when
            // it finds no child.
            bool below = false;
            const QString child = childOf(membership, &below);
            if (!below)
                continue;
            // Looked up with find, because operator[] would create nodes for children that hold no
            // asset of the wanted class.
            const auto node = nodes.find(child);
            if (node != nodes.end())
                node->hasChildren = true;
        }
    }

    QList<CollectionNode> result;
    result.reserve(nodes.size());
    for (CollectionNode &node : nodes) {
        // The label is the last segment: "rocks/granite" shows as "granite", while a top-level
        // path is its own label.
        const qsizetype slash = node.path.lastIndexOf(Slash);
        node.label = slash < 0 ? node.path : node.path.mid(slash + 1);
        result.append(node);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Model interface

int AssetListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so an existing row reports no children.
    if (parent.isValid())
        return 0;
    return int(m_visibleRows.size());
}

QVariant AssetListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.column() != 0
        || index.row() < 0 || index.row() >= m_visibleRows.size())
        return {};
    const AssetSummary &asset = m_assets.at(m_visibleRows.at(index.row()));
    switch (role) {
    case Qt::DisplayRole:
    case AssetNameRole:
        return ShownText::bounded(asset.name);
    // SummaryRole yields just the id. Since no role carries tags or memberships,
    // applyAssetMetadata announces their change through this one.
    case SummaryRole:
    case AssetIdRole:
        return QVariant::fromValue<qint64>(asset.id);
    case AssetFolderRole:
        return ShownText::bounded(asset.folder);
    case PreviewUrlRole:
        return LibraryPictureUrl::of(asset.preview, asset.previewSize, asset.previewModified);
    case GeneratedThumbnailUrlRole:
        return asset.hasMesh ? m_generatedThumbnailUrls.value(asset.id) : QUrl();
    // Without a mesh the state reads as ThumbnailNone, even where setGeneratedThumbnailUrl has
    // stored ThumbnailFailed.
    case GeneratedThumbnailStateRole:
        return asset.hasMesh ? m_generatedThumbnailStates.value(asset.id, ThumbnailNone)
                             : int(ThumbnailNone);
    case PreviewAliasRole:
        return ShownText::bounded(asset.previewAlias);
    case PreviewSourceRole:
        return ShownText::bounded(asset.previewSource);
    case MeshesRole:
        return QVariant::fromValue<qint64>(asset.meshes);
    case TexturesRole:
        return QVariant::fromValue<qint64>(asset.textures);
    case ArchivesRole:
        return QVariant::fromValue<qint64>(asset.archives);
    case FavoriteRole:
        // Read through isFavorite, as the flag inside the asset may have been overridden in
        // m_favoriteChanges.
        return isFavorite(m_visibleRows.at(index.row()));
    case AssetTypeRole:
        return assetTypeName(asset);
    default:
        return {};
    }
}

QHash<int, QByteArray> AssetListModel::roleNames() const
{
    // QML delegates bind to these names, so renaming one breaks the bindings that use it.
    return {
        {SummaryRole, QByteArrayLiteral("summary")},
        {AssetIdRole, QByteArrayLiteral("assetId")},
        {AssetNameRole, QByteArrayLiteral("assetName")},
        {AssetFolderRole, QByteArrayLiteral("assetFolder")},
        {PreviewUrlRole, QByteArrayLiteral("previewUrl")},
        {GeneratedThumbnailUrlRole, QByteArrayLiteral("generatedThumbnailUrl")},
        {GeneratedThumbnailStateRole, QByteArrayLiteral("generatedThumbnailState")},
        {PreviewAliasRole, QByteArrayLiteral("previewAlias")},
        {PreviewSourceRole, QByteArrayLiteral("previewSource")},
        {MeshesRole, QByteArrayLiteral("meshes")},
        {TexturesRole, QByteArrayLiteral("textures")},
        {ArchivesRole, QByteArrayLiteral("archives")},
        {FavoriteRole, QByteArrayLiteral("favorite")},
        {AssetTypeRole, QByteArrayLiteral("assetType")},
    };
}

// ---------------------------------------------------------------------------
// Text rules

QString AssetListModel::normalizeTaxonomyPath(const QString &path)
{
    // Traced for "\Category\Rocks\": the backslashes turn into slashes, the outer ones go, folding
    // gives "category/rocks", and the leading facet word is cut to leave "rocks".
    QString text = path.trimmed();
    text.replace(QLatin1Char('\\'), Slash);
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == Slash)
        ++start;
    qsizetype end = text.size();
    while (end > start && text.at(end - 1) == Slash)
        --end;
    text = text.mid(start, end - start).toCaseFolded();
    // Needs a slash after the first word, so a lone "material" stays as a path. At most one
    // leading word is cut.
    const qsizetype slash = text.indexOf(Slash);
    if (slash > 0) {
        const QStringView first = QStringView(text).left(slash);
        if (first == QLatin1String("category") || first == QLatin1String("biome")
            || first == QLatin1String("state") || first == QLatin1String("material")
            || first == QLatin1String("color"))
            text.remove(0, slash + 1);
    }
    return text;
}

QStringList AssetListModel::normalizeTags(const QStringList &tags)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString &tag : tags) {
        const QString trimmed = tag.trimmed();
        // Tags count as equal when their joined tokens are equal; the spelling that comes first is
        // kept, trimmed but otherwise unchanged. A tag without tokens is dropped, as no search
        // could find it.
        const QString compact = compactSearchText(trimmed);
        if (compact.isEmpty() || seen.contains(compact))
            continue;
        seen.insert(compact);
        result.append(trimmed);
    }
    return result;
}

QStringList AssetListModel::normalizeMemberships(const QStringList &memberships)
{
    static const QLatin1String facetPrefixes[] = {
        QLatin1String("biome/"), QLatin1String("state/"), QLatin1String("material/"),
        QLatin1String("color/")};
    static const QLatin1String categoryPrefix("category/");

    // Expects memberships as stored, not a result of this method: "category/material/wood" becomes
    // "material/wood", which a second pass would discard as a facet.
    QStringList result;
    for (const QString &membership : memberships) {
        QString path = membership.trimmed();
        path.replace(QLatin1Char('\\'), Slash);
        path = path.toCaseFolded();
        // Facets (biome, state, material, colour) are not part of the category tree.
        if (std::any_of(std::begin(facetPrefixes), std::end(facetPrefixes),
                        [&path](QLatin1String prefix) { return path.startsWith(prefix); }))
            continue;
        // The prefix is cut here without calling normalizeTaxonomyPath on the remainder, which
        // would also strip the "material/" from "material/wood".
        if (path.startsWith(categoryPrefix))
            path = path.mid(categoryPrefix.size());
        else
            path = normalizeTaxonomyPath(path);
        // Different spellings can end in the same path; the first one keeps its place.
        if (path.isEmpty() || result.contains(path))
            continue;
        result.append(path);
    }
    return result;
}

QString AssetListModel::compactSearchText(const QString &text)
{
    // Query terms and phrases are brought to this form, so they follow the same token rules as the
    // texts they are compared with.
    return AssetAnalyzer::tokens(text).join(QString());
}

// Lower is better: 0 for the whole text, 1 for a whole token, 2 for the start of a token, 3 for a
// place inside the joined text, and from 5 upwards for misspellings. The checks run in that order,
// so the first hit is the best one.
int AssetListModel::termMatchScore(const QString &term, const TokenizedTextView &text)
{
    if (term.isEmpty())
        return NoMatch;
    if (term == text.compact())
        return 0;
    const qsizetype count = text.tokenCount();
    for (qsizetype i = 0; i < count; ++i) {
        if (text.token(i) == term)
            return 1;
    }
    for (qsizetype i = 0; i < count; ++i) {
        if (text.token(i).startsWith(term))
            return 2;
    }
    if (text.compact().contains(term))
        return 3;

    // Misspellings: a word of about the same length within a third of the
    // term's length in edits.
    const int length = int(term.size());
    // For "granite" the length 7 allows 7 / 3 = 2 edits, so a misspelling scores 5 or 6. Starting
    // best one above the limit marks that no token qualified.
    const int allowed = std::max(1, length / 3);
    int best = allowed + 1;
    for (qsizetype i = 0; i < count; ++i) {
        const QStringView token = text.token(i);
        // The difference in length is the least number of edits needed, so such a token cannot
        // qualify and the costlier comparison is spared.
        if (std::abs(int(token.size()) - length) > allowed)
            continue;
        best = std::min(best, boundedEditDistance(term, token, allowed));
    }
    return best <= allowed ? 4 + best : NoMatch;
}

// The best score over name, file names and tags, whichever text it comes from. The loop starts at
// 1 because the name is scored first, and stops at 0 because no lower score exists.
int AssetListModel::entryTermScore(const QString &term, const AssetSearchEntry &entry)
{
    int best = termMatchScore(term, entry.name());
    for (qsizetype i = 1; i < entry.textCount() && best != 0; ++i) {
        const int score = termMatchScore(term, entry.text(i));
        // NoMatch is tested by itself, so the result does not depend on how its value compares
        // with real scores.
        if (score != NoMatch && (best == NoMatch || score < best))
            best = score;
    }
    return best;
}

// "4k" gives 4. A label without a lower-case "k" at the end, or with something other than a whole
// number before it, gives 0.
int AssetListModel::resolutionLabelValue(const QString &label)
{
    if (!label.endsWith(QLatin1Char('k')))
        return 0;
    bool ok = false;
    const int value = QStringView(label).chopped(1).toInt(&ok);
    return ok ? value : 0;
}

// ---------------------------------------------------------------------------
// Rebuilding

// Builds the search entries and folded names of `assets` with `tags`. An asset
// whose name, file names and tags are what the model already holds keeps its
// entry: after a rescan most of a large library is unchanged, and tokenising
// every name again would stall the grid for seconds.
void AssetListModel::buildSearchIndex(const QList<AssetSummary> &assets,
                                      const QHash<qint64, QStringList> &tags,
                                      QList<AssetSearchEntry> *entries) const
{
    entries->clear();
    entries->reserve(assets.size());
    for (const AssetSummary &asset : assets) {
        // Expects tags normalised like m_tagsByAsset, otherwise unchanged assets would not compare
        // equal.
        const QStringList assetTags = tags.value(asset.id);
        const int current = positionOf(asset.id);
        if (current >= 0) {
            const AssetSummary &held = m_assets.at(current);
            if (held.name == asset.name && held.fileNames == asset.fileNames
                && m_tagsByAsset.value(asset.id) == assetTags) {
                // Valid as long as m_assets, m_searchIndex and m_positionById still describe the
                // same state. Each pass appends exactly one entry, which keeps the result parallel
                // to `assets`.
                entries->append(m_searchIndex.at(current));
                continue;
            }
        }
        entries->append(AssetSearchEntry(asset.name.toCaseFolded(), AssetAnalyzer::tokens(asset.name),
                                         tokenLists(asset.fileNames), tokenLists(assetTags)));
    }
}

// Does the work that is the same for all assets once, so that admits can run per asset without
// parsing the query again.
AssetListModel::RowFilter AssetListModel::rowFilterFor(const Filter &rules)
{
    RowFilter filter;
    filter.rules = rules;
    filter.query = parseSearchQuery(rules.searchText);
    filter.includeTerms = compactAll(filter.query.includeTerms);
    filter.excludeTerms = compactAll(filter.query.excludeTerms);
    filter.includePhrases = compactAll(filter.query.includePhrases);
    filter.excludePhrases = compactAll(filter.query.excludePhrases);
    // For an empty path this is just "/", which does no harm because admits skips the scope test
    // then.
    filter.scopePrefix = rules.taxonomyPath + Slash;
    return filter;
}

// Each condition must hold. The simple tests on flags, class and scope come before the scoring of
// terms, which walks through all texts of an entry. The score is meaningful only when the result
// is true.
bool AssetListModel::admits(const RowFilter &filter, const AssetSummary &asset, bool favorite,
                            const AssetSearchEntry &entry,
                            const QHash<qint64, QStringList> &memberships, int *score)
{
    const Filter &rules = filter.rules;
    if (rules.favoritesOnly && !favorite)
        return false;
    if (!assetTechnicalClassAdmits(rules.technicalClass, asset))
        return false;
    if (!rules.taxonomyPath.isEmpty()) {
        const QStringList assetMemberships = memberships.value(asset.id);
        const bool inScope = std::any_of(
            assetMemberships.cbegin(), assetMemberships.cend(), [&](const QString &path) {
                // Scope "rock" takes "rock" itself and "rock/granite"; "rocks" fails because the
                // prefix ends in a slash.
                return path == rules.taxonomyPath || path.startsWith(filter.scopePrefix);
            });
        if (!inScope)
            return false;
    }

    *score = 0;
    // Each term has to match somewhere, not necessarily in the same text. Scores add up: a
    // whole-text match (0) and a token prefix (2) give 2.
    for (const QString &term : filter.includeTerms) {
        const int termScore = entryTermScore(term, entry);
        if (termScore == NoMatch)
            return false;
        *score += termScore;
    }
    for (const QString &phrase : filter.includePhrases) {
        if (!phraseOccursIn(phrase, entry))
            return false;
    }
    // Exclusion uses the same tolerant matching as inclusion, so an asset is also dropped when one
    // of its words is merely a near spelling of the excluded term.
    for (const QString &term : filter.excludeTerms) {
        if (entryTermScore(term, entry) != NoMatch)
            return false;
    }
    for (const QString &phrase : filter.excludePhrases) {
        if (phraseOccursIn(phrase, entry))
            return false;
    }
    // A plain filter rejects when it does not match, a negated one when it does; the comparison
    // with `negated` covers both. An invalid filter rejects even when negated.
    for (const SearchFilter &searchFilter : filter.query.filters) {
        // An unrecognised filter value shows nothing rather than everything.
        if (!searchFilter.valid || matchesFilter(searchFilter, asset) == searchFilter.negated)
            return false;
    }
    return true;
}

// Needs searchIndex parallel to assets and returns positions in display order. Without search
// terms each score is 0, so the folded names decide.
QList<int> AssetListModel::visibleRowsFor(const RowFilter &filter, const QList<AssetSummary> &assets,
                                          const QList<AssetSearchEntry> &searchIndex,
                                          const QHash<qint64, QStringList> &memberships,
                                          const QHash<qint64, bool> &favoriteChanges)
{
    struct Candidate
    {
        int score;
        int position;
    };
    QList<Candidate> candidates;
    candidates.reserve(assets.size());

    for (int position = 0; position < assets.size(); ++position) {
        int score = 0;
        const AssetSummary &asset = assets.at(position);
        if (admits(filter, asset, currentFavorite(asset, favoriteChanges), searchIndex.at(position), memberships,
                   &score))
            candidates.append({score, position});
    }

    // Candidates are collected by rising position and the sort is stable, so equal score and name
    // keep library order. placeAsset spells out the same three keys; a change to the order has to
    // be made in both places.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&searchIndex](const Candidate &a, const Candidate &b) {
                         if (a.score != b.score)
                             return a.score < b.score;
                         return searchIndex.at(a.position).foldedName()
                                < searchIndex.at(b.position).foldedName();
                     });

    QList<int> rows;
    rows.reserve(candidates.size());
    for (const Candidate &candidate : std::as_const(candidates))
        rows.append(candidate.position);
    return rows;
}

void AssetListModel::placeAsset(int position, const QList<int> &changedRoles)
{
    // The grid's order is (score, folded name, position), the stable sort of
    // visibleRowsFor; one asset finds its row by binary search, scoring only
    // the rows it is compared with.
    const RowFilter filter = rowFilter();
    // Reads the members directly, so a caller must have stored its change before calling
    // placeAsset.
    const auto scoreOf = [&](int at, int *score) {
        return admits(filter, m_assets.at(at), isFavorite(at), m_searchIndex.at(at), m_membershipsByAsset,
                      score);
    };
    int score = 0;
    const bool visible = scoreOf(position, &score);
    const int currentRow = rowOfPosition(position);

    if (!visible) {
        if (currentRow < 0)
            return;
        beginRemoveRows(QModelIndex(), currentRow, currentRow);
        m_visibleRows.removeAt(currentRow);
        endRemoveRows();
        rebuildRowIndex();
        return;
    }

    const QStringView name = m_searchIndex.at(position).foldedName();
    const auto before = [&](int other) {
        int otherScore = 0;
        scoreOf(other, &otherScore); // every visible row is admitted
        if (otherScore != score)
            return otherScore < score;
        const QStringView otherName = m_searchIndex.at(other).foldedName();
        if (otherName != name)
            return otherName < name;
        return other < position;
    };
    // Rows other than the asset itself, searched as one sorted range.
    int low = 0;
    // With five rows and the asset at row 1, four others are searched. Middle 2 then stands for
    // row 3, because rows from 1 on shift by one. The asset's own row is left out as it may be out
    // of order after the change.
    int high = int(m_visibleRows.size()) - (currentRow >= 0 ? 1 : 0);
    while (low < high) {
        const int middle = (low + high) / 2;
        const int row = currentRow >= 0 && middle >= currentRow ? middle + 1 : middle;
        if (before(m_visibleRows.at(row)))
            low = middle + 1;
        else
            high = middle;
    }
    // The number of other rows that come before the asset, which is also the row it ends up in.
    const int targetRow = low;

    if (currentRow == targetRow) {
        if (!changedRoles.isEmpty())
            notifyRow(position, changedRoles);
        return;
    }
    if (currentRow < 0) {
        beginInsertRows(QModelIndex(), targetRow, targetRow);
        m_visibleRows.insert(targetRow, position);
        endInsertRows();
    } else {
        // beginMoveRows counts the destination before the row leaves.
        beginMoveRows(QModelIndex(), currentRow, currentRow, QModelIndex(),
                      targetRow > currentRow ? targetRow + 1 : targetRow);
        // QList::move takes the final index, unlike beginMoveRows: going from row 1 to row 3 means
        // 4 there and 3 here.
        m_visibleRows.move(currentRow, targetRow);
        endMoveRows();
    }
    // Has to come before notifyRow, which finds the row through this index. A newly inserted row
    // needs no dataChanged, since views read it afresh.
    rebuildRowIndex();
    if (currentRow >= 0 && !changedRoles.isEmpty())
        notifyRow(position, changedRoles);
}

void AssetListModel::rebuildVisibleAssets()
{
    // Emits nothing itself; callers enclose it in beginResetModel and endResetModel.
    m_visibleRows = visibleRowsFor(rowFilter(), m_assets, m_searchIndex, m_membershipsByAsset,
                                   m_favoriteChanges);
    rebuildRowIndex();
}

void AssetListModel::rebuildPositionIndex()
{
    m_positionById.clear();
    m_positionById.reserve(m_assets.size());
    // Ids are unique in a snapshot; should one repeat, the first asset answers.
    for (int position = int(m_assets.size()) - 1; position >= 0; --position)
        m_positionById.insert(m_assets.at(position).id, position);
}

void AssetListModel::rebuildRowIndex()
{
    // Hidden assets stay at -1: with five assets and visible positions 4 and 0, the index becomes
    // 1, -1, -1, -1, 0.
    m_rowByPosition.fill(-1, m_assets.size());
    for (int row = 0; row < m_visibleRows.size(); ++row)
        m_rowByPosition[m_visibleRows.at(row)] = row;
}

int AssetListModel::positionOf(qint64 assetId) const
{
    return m_positionById.value(assetId, -1);
}

int AssetListModel::rowOfPosition(int position) const
{
    // Accepts the -1 that positionOf returns for an unknown id and passes it on as "no row", so
    // the two calls can be chained.
    return position >= 0 && position < m_rowByPosition.size() ? m_rowByPosition.at(position) : -1;
}

void AssetListModel::notifyRow(int position, const QList<int> &roles)
{
    const int row = rowOfPosition(position);
    // A change to a filtered-out asset is stored by the caller but not announced, as views have no
    // row for it.
    if (row < 0)
        return;
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed, roles);
}

// Goes from the current rows to the prepared ones so that views keep their
// selection and scroll position: rows that leave are removed while the old
// data still stands, the rows that stay are reordered in a layout change
// inside which the new data is swapped in, and rows that arrive are inserted
// at their places. The row count never changes inside the layout change.
// Only the rows are walked here, with the lookups the snapshot brought.
void AssetListModel::moveToVisibleRows(PreparedSnapshot &prepared)
{
    const auto commit = [&] {
        // A new read carries the flags as stored; the same rows (a pass that
        // only brought tags and memberships) keep the changes made since.
        if (!prepared.assets.isSharedWith(m_assets))
            m_favoriteChanges.clear();
        // The old data ends up in `prepared` and lives on until the caller drops it. The rows and
        // rowById of the snapshot are not swapped, because the references below keep reading them.
        std::swap(m_assets, prepared.assets);
        std::swap(m_tagsByAsset, prepared.tags);
        std::swap(m_membershipsByAsset, prepared.memberships);
        std::swap(m_searchIndex, prepared.searchIndex);
        std::swap(m_positionById, prepared.positionById);
    };
    const QList<int> &targetRows = prepared.rows;
    const QHash<qint64, int> &targetRowById = prepared.rowById;

    // Fewer ids than assets means the present data repeats an id; duplicateIds says the same of
    // the new data.
    if (m_positionById.size() != m_assets.size() || prepared.duplicateIds) {
        // Rows cannot be matched by id; start the views over.
        beginResetModel();
        commit();
        m_visibleRows = targetRows;
        rebuildRowIndex();
        endResetModel();
        return;
    }

    // 1. Remove the rows that leave, last run first.
    QList<qint64> keptIds;
    // Runs parallel to m_visibleRows. Ids are collected because positions lose their meaning once
    // the new data is swapped in.
    keptIds.reserve(m_visibleRows.size());
    for (const int position : std::as_const(m_visibleRows))
        keptIds.append(m_assets.at(position).id);
    // Going backwards leaves the numbers of earlier rows valid. If rows 1, 2 and 5 leave, the
    // first removal is 5 to 5 and the second 1 to 2.
    for (int row = int(keptIds.size()) - 1; row >= 0;) {
        if (targetRowById.contains(keptIds.at(row))) {
            --row;
            continue;
        }
        const int last = row;
        while (row >= 0 && !targetRowById.contains(keptIds.at(row)))
            --row;
        const int first = row + 1;
        beginRemoveRows(QModelIndex(), first, last);
        m_visibleRows.remove(first, last - first + 1);
        keptIds.remove(first, last - first + 1);
        endRemoveRows();
    }

    // 2. Swap the new data in and put the staying rows into their new order.
    // A target row stays when its asset was a row before (the row index is
    // not touched by the removals above).
    emit layoutAboutToBeChanged();
    // Fetched after layoutAboutToBeChanged, because views may create persistent indexes in
    // response to that signal.
    const QModelIndexList persistent = persistentIndexList();
    // Holds just the ids that a persistent index points to; -1 stands until the new row is known.
    QHash<qint64, int> keptRowOfPersistent;
    for (const QModelIndex &old : persistent) {
        if (old.row() >= 0 && old.row() < keptIds.size())
            keptRowOfPersistent.insert(keptIds.at(old.row()), -1);
    }
    QList<bool> kept(targetRows.size(), false);
    QList<int> keptRows;
    keptRows.reserve(keptIds.size());
    for (int row = 0; row < targetRows.size(); ++row) {
        const int position = targetRows.at(row);
        const qint64 id = prepared.assets.at(position).id;
        // Both lookups still use the old data, so this must run before commit. Assets that were
        // shown and remain wanted were not removed above, so keptRows ends up as long as keptIds.
        if (rowOfPosition(positionOf(id)) < 0)
            continue;
        kept[row] = true;
        // The size of keptRows before the append below is the row this asset takes during the
        // layout change.
        const auto persistentRow = keptRowOfPersistent.find(id);
        if (persistentRow != keptRowOfPersistent.end())
            *persistentRow = int(keptRows.size());
        keptRows.append(position);
    }
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (const QModelIndex &old : persistent) {
        // An index without a new row is mapped to an invalid one, which Qt takes as no longer
        // pointing anywhere.
        const int newRow = old.row() >= 0 && old.row() < keptIds.size()
                               ? keptRowOfPersistent.value(keptIds.at(old.row()), -1)
                               : -1;
        moved.append(newRow >= 0 ? createIndex(newRow, old.column()) : QModelIndex());
    }
    // Data and rows are replaced together: old positions would pick the wrong assets from the new
    // list.
    commit();
    m_visibleRows = keptRows;
    changePersistentIndexList(persistent, moved);
    emit layoutChanged();

    // 3. Insert the arriving rows, each run at its final place.
    for (int row = 0; row < targetRows.size();) {
        if (kept.at(row)) {
            ++row;
            continue;
        }
        const int first = row;
        while (row < targetRows.size() && !kept.at(row))
            ++row;
        beginInsertRows(QModelIndex(), first, row - 1);
        // The zeros are placeholders and are overwritten before endInsertRows lets views read the
        // new rows.
        m_visibleRows.insert(first, row - first, 0);
        for (int i = first; i < row; ++i)
            m_visibleRows[i] = targetRows.at(i);
        endInsertRows();
    }
    // Left until the end, since step 2 needs the index as it was before the removals and step 3
    // does not look rows up by position.
    rebuildRowIndex();
}
