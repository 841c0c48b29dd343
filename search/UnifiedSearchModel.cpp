/*
 * Builds, ranks and extends the one list of rows behind the search grids. A new list comes either
 * from records, which setResults scores and sorts, or from snapshots, which keep the order they
 * are given in. Further snapshots and remote results go at the end, skipping rows already shown
 * and stopping at AppendLimit. Appends compute the total from the search's own match count plus
 * the number of remote rows, so replacing the rows also resets the remote count. Thumbnails can be
 * set later, matched to rows by id, and data() hands the fields to the view by role.
 */
#include "search/UnifiedSearchModel.h"

#include "online/CatalogQueryScore.h"
#include "library/LibraryPictureUrl.h"
#include "library/ShownText.h"
#include "search/AssetTechnicalClass.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <numeric>

namespace {

// These values do more than label a row: setResults compares them as text to break ties, so
// "local" sorts before "online" at equal score.
const QString LocalType = QStringLiteral("local");
const QString OnlineType = QStringLiteral("online");
const QString RemoteType = QStringLiteral("remote");

// Case folding here must match the folding of names in localQueryScore, since wordRank compares
// exactly. "  Red  Car " gives red and car; a blank query gives an empty list.
QStringList queryWords(const QString &query)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    return query.trimmed().toCaseFolded().split(whiteSpace, Qt::SkipEmptyParts);
}

// 0 equal, 1 prefix, 2 contained, -1 absent.
int wordRank(const QString &field, const QString &word)
{
    // The tests run from strictest to loosest because an equal field also starts with the word,
    // and a field that starts with it also contains it.
    if (field == word)
        return 0;
    if (field.startsWith(word))
        return 1;
    if (field.contains(word))
        return 2;
    return -1;
}

// Anything that is not local answers with its catalog id. Remote rows leave that id at 0, so this
// number does not tell them apart.
qint64 rowId(const UnifiedSearchModel::Result &row)
{
    return row.resultType == LocalType ? row.localAssetId : row.catalogAssetId;
}

// Snapshots are told apart by kind and id: a library asset and a catalog
// asset may share a number.
QString snapshotRowKey(const UnifiedSearchModel::Result &row)
{
    return row.resultType + QLatin1Char(':') + QString::number(rowId(row));
}

// The leading length keeps pairs distinct even with colons inside: a:b with c gives 3:a:b:c, while
// a with b:c gives 1:a:b:c.
QString remoteRowKey(const QString &providerId, const QString &providerAssetId)
{
    // The separator cannot occur in the provider id, so two pairs never share a key.
    return QString::number(providerId.size()) + QLatin1Char(':') + providerId + QLatin1Char(':')
           + providerAssetId;
}

} // namespace

UnifiedSearchModel::UnifiedSearchModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

UnifiedSearchModel::~UnifiedSearchModel() = default;

// ---------------------------------------------------------------------------
// Replacing the rows

void UnifiedSearchModel::setResults(const QList<AssetSummary> &localAssets,
                                    const QList<OnlineCatalogAsset> &onlineAssets,
                                    const QString &query)
{
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(localAssets.size() + onlineAssets.size());
    // Local rows pass through rowFromAsset rather than localResult so that the image lookup can
    // replace the preview picture.
    for (const AssetSummary &asset : localAssets)
        m_rows.append(rowFromAsset(asset, localQueryScore(asset, query)));
    for (const OnlineCatalogAsset &asset : onlineAssets)
        m_rows.append(onlineResult(asset, catalogQueryScore(asset, query)));

    // Fold each name once rather than once per comparison.
    QList<QString> foldedNames;
    foldedNames.reserve(m_rows.size());
    for (const Result &row : std::as_const(m_rows))
        foldedNames.append(row.assetName.toCaseFolded());
    // Positions are sorted instead of the rows themselves, so a position still finds both its row
    // and its folded name while the sort runs.
    QList<int> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    // Ties fall through score, kind, folded name and id in turn, lowest first. A local row scored
    // INT_MAX for a missing word is kept and goes to the end. Rows equal in all four keep their
    // input order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const Result &left = m_rows.at(a);
        const Result &right = m_rows.at(b);
        if (left.score != right.score)
            return left.score < right.score;
        if (left.resultType != right.resultType)
            return left.resultType < right.resultType;
        if (foldedNames.at(a) != foldedNames.at(b))
            return foldedNames.at(a) < foldedNames.at(b);
        return rowId(left) < rowId(right);
    });
    QList<Result> sorted;
    sorted.reserve(m_rows.size());
    for (const int position : std::as_const(order))
        sorted.append(m_rows.at(position));
    m_rows = sorted;

    // Every row counts as a match here, and no remote rows exist yet, so the total equals the
    // number of rows.
    m_searchMatchCount = int(m_rows.size());
    setRemoteCount(0);
    updateTotalMatchCount(m_searchMatchCount);
    endResetModel();
}

// Shows rows before their total is known: the previous total stays visible and no total signal is
// sent. setSnapshot builds on this and then supplies the number.
void UnifiedSearchModel::setProvisionalSnapshot(const QList<UnifiedSearchResultSnapshot> &snapshots)
{
    QList<Result> rows;
    rows.reserve(snapshots.size());
    for (const UnifiedSearchResultSnapshot &snapshot : snapshots)
        rows.append(rowFromSnapshot(snapshot));
    replaceRows(rows);
    m_searchMatchCount = 0;
    setRemoteCount(0);
}

void UnifiedSearchModel::setSnapshot(const QList<UnifiedSearchResultSnapshot> &snapshots,
                                     int totalMatchCount)
{
    setProvisionalSnapshot(snapshots);
    // Must follow the call above, which sets this count to zero.
    m_searchMatchCount = totalMatchCount;
    updateTotalMatchCount(totalMatchCount);
}

// Swaps the whole list inside a model reset, so views drop their indexes and read everything
// again. The counts are left to the caller.
void UnifiedSearchModel::replaceRows(const QList<Result> &rows)
{
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

// ---------------------------------------------------------------------------
// Appending

void UnifiedSearchModel::appendSnapshot(const QList<UnifiedSearchResultSnapshot> &snapshots,
                                        int totalMatchCount)
{
    QSet<QString> shown;
    shown.reserve(m_rows.size());
    for (const Result &row : std::as_const(m_rows)) {
        // Remote rows are left out because they have no catalog id and would all produce the key
        // remote:0.
        if (row.resultType != RemoteType)
            shown.insert(snapshotRowKey(row));
    }

    QList<Result> accepted;
    for (const UnifiedSearchResultSnapshot &snapshot : snapshots) {
        // Rows already present count towards the limit, remote ones included. A list that
        // setResults made longer than the limit is not cut; it just takes no more.
        if (m_rows.size() + accepted.size() >= AppendLimit)
            break;
        Result row = rowFromSnapshot(snapshot);
        if (shown.contains(snapshotRowKey(row)))
            continue;
        accepted.append(row);
    }

    if (!accepted.isEmpty()) {
        const int first = int(m_rows.size());
        // The last row is inclusive: 95 rows plus 5 accepted announces 95 to 99. An empty batch
        // must not get here, since its last row would precede its first.
        beginInsertRows(QModelIndex(), first, first + int(accepted.size()) - 1);
        m_rows.append(accepted);
        endInsertRows();
    }
    // Updated even when no row was accepted, because the total counts matches rather than rows
    // shown: 40 matches with 3 remote rows give 43.
    m_searchMatchCount = totalMatchCount;
    updateTotalMatchCount(m_searchMatchCount + m_remoteCount);
}

void UnifiedSearchModel::appendRemoteResults(const QList<UnifiedSearchRemoteResult> &results)
{
    QSet<QString> shown;
    for (const Result &row : std::as_const(m_rows)) {
        // Only rows with both ids can be compared with a remote result; library and catalog rows
        // are built without them.
        if (!row.providerId.isEmpty() && !row.providerAssetId.isEmpty())
            shown.insert(remoteRowKey(row.providerId, row.providerAssetId));
    }

    QList<Result> accepted;
    for (const UnifiedSearchRemoteResult &result : results) {
        if (m_rows.size() + accepted.size() >= AppendLimit)
            break;
        if (result.providerId.isEmpty() || result.providerAssetId.isEmpty())
            continue;
        const QString key = remoteRowKey(result.providerId, result.providerAssetId);
        if (shown.contains(key))
            continue;
        // Recording the key at once also drops a result repeated within the same batch.
        shown.insert(key);
        Result row;
        row.resultType = RemoteType;
        row.providerId = result.providerId;
        row.providerAssetId = result.providerAssetId;
        row.assetName = result.assetName;
        row.assetType = result.assetType;
        row.thumbnailUrl = result.thumbnailUrl;
        row.source = result.source;
        row.creator = result.creator;
        row.tags = result.tags;
        accepted.append(row);
    }
    if (accepted.isEmpty())
        return;

    const int first = int(m_rows.size());
    beginInsertRows(QModelIndex(), first, first + int(accepted.size()) - 1);
    m_rows.append(accepted);
    endInsertRows();
    // Adds to the earlier count, so several batches accumulate until the rows are replaced or
    // cleared. It runs before the total, which reads it.
    setRemoteCount(m_remoteCount + int(accepted.size()));
    updateTotalMatchCount(m_searchMatchCount + m_remoteCount);
}

// ---------------------------------------------------------------------------
// Single rows

void UnifiedSearchModel::setLocalImageLookup(LocalImageLookup lookup)
{
    // Takes effect for rows built from now on; rows already in the list keep their picture.
    m_localImageLookup = std::move(lookup);
}

// Any kind other than online is read as a library asset. That branch avoids resultFromSnapshot,
// which is static and cannot reach the image lookup.
UnifiedSearchModel::Result UnifiedSearchModel::rowFromSnapshot(
    const UnifiedSearchResultSnapshot &snapshot) const
{
    if (snapshot.resultType == OnlineType)
        return resultFromSnapshot(snapshot);
    return rowFromAsset(snapshot.local, snapshot.score);
}

UnifiedSearchModel::Result UnifiedSearchModel::rowFromAsset(const AssetSummary &asset,
                                                            int score) const
{
    Result row = localResult(asset, score);
    if (m_localImageLookup) {
        const QString image = m_localImageLookup(asset);
        if (!image.isEmpty())
            row.thumbnailUrl = image;
    }
    return row;
}

void UnifiedSearchModel::setLocalThumbnailSource(qint64 localAssetId, const QString &url)
{
    for (int row = 0; row < m_rows.size(); ++row) {
        Result &result = m_rows[row];
        // The kind is checked as well as the id, because a catalog row holds 0 as its local id.
        // The loop goes on after a hit, so every matching row is updated.
        if (result.resultType == LocalType && result.localAssetId == localAssetId) {
            result.thumbnailUrl = url;
            notifyThumbnail(row);
        }
    }
}

void UnifiedSearchModel::setOnlineThumbnailSource(qint64 catalogAssetId, const QString &url)
{
    for (int row = 0; row < m_rows.size(); ++row) {
        Result &result = m_rows[row];
        if (result.resultType == OnlineType && result.catalogAssetId == catalogAssetId) {
            result.thumbnailUrl = url;
            notifyThumbnail(row);
        }
    }
}

void UnifiedSearchModel::setRemoteThumbnailSource(const QString &providerId,
                                                  const QString &providerAssetId, const QString &url)
{
    // Only remote rows carry provider ids, and never empty ones: empty ids would
    // otherwise match every library and catalog row.
    if (providerId.isEmpty() || providerAssetId.isEmpty())
        return;
    for (int row = 0; row < m_rows.size(); ++row) {
        Result &result = m_rows[row];
        if (result.providerId == providerId && result.providerAssetId == providerAssetId) {
            result.thumbnailUrl = url;
            notifyThumbnail(row);
        }
    }
}

void UnifiedSearchModel::removeLocalAsset(qint64 localAssetId)
{
    // Walks backwards so that removing a row does not shift the ones still to be visited.
    for (int row = int(m_rows.size()) - 1; row >= 0; --row) {
        const Result &result = m_rows.at(row);
        if (result.resultType != LocalType || result.localAssetId != localAssetId)
            continue;
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.removeAt(row);
        endRemoveRows();
        // The guard keeps the total from going below zero when more rows are shown than were
        // counted, as after a provisional snapshot.
        if (m_totalMatchCount > 0)
            updateTotalMatchCount(m_totalMatchCount - 1);
    }
}

void UnifiedSearchModel::clear()
{
    // An already empty model returns early and sends neither a reset nor a signal.
    if (m_rows.isEmpty() && m_totalMatchCount == 0)
        return;
    replaceRows({});
    m_searchMatchCount = 0;
    setRemoteCount(0);
    updateTotalMatchCount(0);
}

int UnifiedSearchModel::totalMatchCount() const
{
    return m_totalMatchCount;
}

void UnifiedSearchModel::setRemoteCount(int count)
{
    if (count == m_remoteCount)
        return;
    // Stored before the signal, so a handler that reads the property sees the new value. Setting
    // an unchanged count stays silent.
    m_remoteCount = count;
    emit remoteResultCountChanged();
}

void UnifiedSearchModel::updateTotalMatchCount(int count)
{
    if (count == m_totalMatchCount)
        return;
    m_totalMatchCount = count;
    emit totalMatchCountChanged();
}

void UnifiedSearchModel::notifyThumbnail(int row)
{
    const QModelIndex changed = index(row, 0);
    // Naming the single role tells the view that only the picture changed.
    emit dataChanged(changed, changed, {ThumbnailUrlRole});
}

// ---------------------------------------------------------------------------
// Rows from records

UnifiedSearchModel::Result UnifiedSearchModel::resultFromSnapshot(
    const UnifiedSearchResultSnapshot &snapshot)
{
    if (snapshot.resultType == OnlineType)
        return onlineResult(snapshot.online, snapshot.score, snapshot.resultType);
    return localResult(snapshot.local, snapshot.score);
}

UnifiedSearchModel::Result UnifiedSearchModel::localResult(const AssetSummary &asset, int score)
{
    Result row;
    row.score = score;
    row.resultType = LocalType;
    row.localAssetId = asset.id;
    row.assetName = asset.name;
    row.assetType = assetTypeName(asset);
    // Without a preview the URL stays empty, which leaves the picture to the lookup or to a later
    // setLocalThumbnailSource.
    if (!asset.preview.isEmpty())
        row.thumbnailUrl =
            LibraryPictureUrl::of(asset.preview, asset.previewSize, asset.previewModified)
                .toString();
    row.source = QStringLiteral("Local");
    // A library row shows its file names in the tags role, the same names localQueryScore
    // searches.
    row.tags = asset.fileNames;
    return row;
}

UnifiedSearchModel::Result UnifiedSearchModel::onlineResult(const OnlineCatalogAsset &asset,
                                                            int score, const QString &resultType)
{
    Result row;
    row.score = score;
    row.resultType = resultType;
    row.catalogAssetId = asset.catalogAssetId;
    row.assetName = asset.assetName;
    row.assetType = asset.assetTypeName;
    row.thumbnailUrl = asset.thumbnailUrl;
    row.source = asset.catalogSource;
    row.creator = asset.creatorName;
    row.tags = asset.tags;
    return row;
}

// Adds up the best rank of each word over the name and all file names. For "red car" against the
// name Red Car and the file car.blend, red is a prefix of the name (1), and car is contained in
// the name (2) but a prefix of the file (1), giving 2. A blank query scores 0.
int UnifiedSearchModel::localQueryScore(const AssetSummary &asset, const QString &query)
{
    const QStringList words = queryWords(query);
    if (words.isEmpty())
        return 0;
    const QString name = asset.name.toCaseFolded();
    QStringList fileNames;
    fileNames.reserve(asset.fileNames.size());
    for (const QString &fileName : asset.fileNames)
        fileNames.append(fileName.toCaseFolded());

    int score = 0;
    for (const QString &word : words) {
        int best = wordRank(name, word);
        for (const QString &fileName : std::as_const(fileNames)) {
            // Nothing beats an exact match, so the remaining file names are skipped.
            if (best == 0)
                break;
            const int rank = wordRank(fileName, word);
            // A rank of -1 means absent and must not win as the smallest number, hence the sign
            // checks on both sides.
            if (rank >= 0 && (best < 0 || rank < best))
                best = rank;
        }
        // One missing word decides the whole score. Returning here also keeps the maximum out of
        // the sum, where another word could overflow it.
        if (best < 0)
            return std::numeric_limits<int>::max();
        score += best;
    }
    return score;
}

// Kind is part of the id because a library and a catalog asset may share a number: local:7 and
// online:7 stay distinct.
QString UnifiedSearchModel::stableId(const Result &result)
{
    if (result.resultType == LocalType)
        return QStringLiteral("local:%1").arg(result.localAssetId);
    if (!result.providerId.isEmpty())
        return result.providerId + QLatin1Char(':') + result.providerAssetId;
    return QStringLiteral("online:%1").arg(result.catalogAssetId);
}

// ---------------------------------------------------------------------------
// Model interface

int UnifiedSearchModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a row has no children.
    if (parent.isValid())
        return 0;
    return int(m_rows.size());
}

QVariant UnifiedSearchModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.column() != 0
        || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const Result &row = m_rows.at(index.row());
    switch (role) {
    case ResultTypeRole:
        return row.resultType;
    case StableIdRole:
        return stableId(row);
    case LocalAssetIdRole:
        return QVariant::fromValue<qint64>(row.localAssetId);
    case CatalogAssetIdRole:
        return QVariant::fromValue<qint64>(row.catalogAssetId);
    case AssetNameRole:
        // Free text passes through ShownText on its way to the view; the row itself keeps the full
        // value.
        return ShownText::bounded(row.assetName);
    case AssetTypeRole:
        return row.assetType;
    case ThumbnailUrlRole:
        return row.thumbnailUrl;
    case SourceRole:
        return ShownText::bounded(row.source);
    case CreatorRole:
        return ShownText::bounded(row.creator);
    case TagsRole:
        return ShownText::bounded(row.tags, ShownText::kMaxTagLength);
    case ProviderIdRole:
        return row.providerId;
    case ProviderAssetIdRole:
        return row.providerAssetId;
    default:
        return {};
    }
}

QHash<int, QByteArray> UnifiedSearchModel::roleNames() const
{
    // These names are what a QML delegate binds to, so renaming one breaks its bindings. The base
    // class roles are not merged in, so names such as display are unavailable.
    return {
        {ResultTypeRole, QByteArrayLiteral("resultType")},
        {StableIdRole, QByteArrayLiteral("stableId")},
        {LocalAssetIdRole, QByteArrayLiteral("localAssetId")},
        {CatalogAssetIdRole, QByteArrayLiteral("catalogAssetId")},
        {AssetNameRole, QByteArrayLiteral("assetName")},
        {AssetTypeRole, QByteArrayLiteral("assetType")},
        {ThumbnailUrlRole, QByteArrayLiteral("thumbnailUrl")},
        {SourceRole, QByteArrayLiteral("source")},
        {CreatorRole, QByteArrayLiteral("creator")},
        {TagsRole, QByteArrayLiteral("tags")},
        {ProviderIdRole, QByteArrayLiteral("providerId")},
        {ProviderAssetIdRole, QByteArrayLiteral("providerAssetId")},
    };
}
