/*
 * Loads the library into one in-memory snapshot and answers start-up questions about which assets
 * and folders need work. The load spreads its large reads over threads with their own connections,
 * falls back to the caller's connection for a read that could not run aside, then joins the
 * results: member files are attached to rows, and metadata keyed by asset key is refiled under
 * asset ids. The remaining functions compare a snapshot with rows already held, or set stored
 * signatures against the current ones.
 */
#include "app/LibrarySnapshot.h"

#include "library/AssetAnalyzer.h"
#include "library/Database.h"
#include "library/DerivedMetadataStore.h"
#include "library/ImageResolutionCache.h"

#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

namespace {

struct AssetMetadata
{
    QHash<QString, QStringList> tagsByKey;
    QHash<QString, QList<AssetClassification>> classificationsByKey;
};

AssetMetadata readMetadata(const Database &database)
{
    return {database.tagNamesByAssetKey(), database.classificationsByAssetKey()};
}

// One row with another signature is enough; an empty list gives false.
bool hasOtherSignature(const QList<AssetClassification> &rows, const QString &taxonomySignature)
{
    for (const AssetClassification &row : rows) {
        if (row.taxonomySignature != taxonomySignature)
            return true;
    }
    return false;
}

// Runs `read` on a connection of its own on a thread of its own, or does
// nothing when the library is no file on disk or that connection does not
// open (the caller then reads through its own).
class AsideRead
{
public:
    AsideRead(const QString &path, std::function<void(const Database &)> read)
    {
        if (!QFileInfo(path).isFile())
            return;
        // The connection is created, used and closed inside the thread, so it is never shared with
        // the caller. Starting the thread in the constructor's body means `m_done` already has its
        // initial value.
        m_thread = std::thread([this, path, read = std::move(read)] {
            Database other(path);
            if (other.open()) {
                read(other);
                m_done = true;
            }
        });
    }
    // Joining here keeps what `read` captured by reference valid even if the caller leaves by an
    // exception; destroying a std::thread that is still joinable would end the process.
    ~AsideRead() { finish(); }
    AsideRead(const AsideRead &) = delete;
    AsideRead &operator=(const AsideRead &) = delete;
    // Waits for the read; true when it was done aside.
    bool finish()
    {
        // The join puts the worker's write of `m_done` before the read below, so a plain bool is
        // enough. A second call skips the join and gives the same answer.
        if (m_thread.joinable())
            m_thread.join();
        return m_done;
    }

private:
    std::thread m_thread;
    bool m_done = false;
};

} // namespace

namespace {

LibrarySnapshot readSnapshot(const Database &database, const HeldAssetRows &held,
                             const std::function<void()> &beside, const RowsRead &rowsRead,
                             const MetadataOverlay &overlay)
{
    // The asset rows, their member files and the tags and classifications
    // are read side by side, each on its own connection: the reads take
    // about the same time. Each was always its own statement, never one
    // transaction, so reading them side by side sees nothing the
    // one-after-the-other order could not. `beside` runs on this thread
    // meanwhile; it must not write.
    const QString path = database.filePath();
    // Declared ahead of the AsideRead objects that fill them: locals are destroyed in reverse
    // order, so each thread is joined before its target goes. This thread must not touch a target
    // until the matching `finish()` has returned.
    QHash<qint64, AssetMembers> members;
    MemberFilePartsById parts;
    MemberFilePartsById *const partsWanted = rowsRead ? &parts : nullptr;
    QList<AssetSummary> rows;
    AssetMetadata metadata;
    AsideRead membersRead(path, [&members, &held, partsWanted](const Database &other) {
        members = readAssetMembers(other, held, partsWanted);
    });
    AsideRead metadataRead(path, [&metadata](const Database &other) { metadata = readMetadata(other); });
    // The rows get a thread only when `beside` occupies this one; otherwise this thread reads them
    // itself below while the other two reads run.
    std::optional<AsideRead> rowsAside;
    if (beside)
        rowsAside.emplace(path, [&rows, &held](const Database &other) { rows = readAssetRows(other, held); });

    LibrarySnapshot snapshot;
    if (beside)
        beside();
    snapshot.folders = database.userFolders();
    for (const Database::FolderEntry &folder : database.folders())
        snapshot.folderPaths.append(folder.second);
    if (rowsAside && rowsAside->finish())
        snapshot.assets = std::move(rows);
    else
        snapshot.assets = readAssetRows(database, held);
    if (!membersRead.finish())
        members = readAssetMembers(database, held, partsWanted);
    // Both the rows and the parts are complete only here, after the two waits above. The parts
    // have no later use, so their memory is released at once.
    if (rowsRead) {
        rowsRead(snapshot.assets, parts);
        parts.clear();
    }
    attachAssetMembers(snapshot.assets, std::move(members));
    if (!metadataRead.finish())
        metadata = readMetadata(database);
    // The overlay works on asset keys, so it has to run before the loop below copies the lists
    // under ids; a later change to `metadata` would not reach the snapshot.
    if (overlay)
        overlay(metadata.tagsByKey, metadata.classificationsByKey);

    snapshot.tagsByAssetId.reserve(metadata.tagsByKey.size());
    snapshot.classificationsByAssetId.reserve(metadata.classificationsByKey.size());
    for (const AssetSummary &asset : std::as_const(snapshot.assets)) {
        const auto tags = metadata.tagsByKey.constFind(asset.key);
        // Empty lists are skipped because `operator[]` would create an entry, and an asset without
        // tags must stay absent from the hash.
        if (tags != metadata.tagsByKey.constEnd() && !tags->isEmpty())
            snapshot.tagsByAssetId[asset.id].append(*tags);
        const auto rows = metadata.classificationsByKey.constFind(asset.key);
        if (rows != metadata.classificationsByKey.constEnd() && !rows->isEmpty()) {
            QStringList &paths = snapshot.classificationsByAssetId[asset.id];
            for (const AssetClassification &row : *rows)
                paths.append(row.taxonomyPath);
        }
    }
    return snapshot;
}

} // namespace

LibrarySnapshot loadLibrarySnapshot(const Database &database, const HeldAssetRows &held)
{
    return readSnapshot(database, held, {}, {}, {});
}

LibrarySnapshot loadLibrarySnapshot(const Database &database, const std::function<void()> &beside,
                                    const RowsRead &rowsRead, const MetadataOverlay &overlay)
{
    return readSnapshot(database, {}, beside, rowsRead, overlay);
}

void shareUnchangedRows(LibrarySnapshot &snapshot, const QList<AssetSummary> &heldAssets,
                        const QHash<qint64, QStringList> &heldTags)
{
    // Maps each id to its index in `heldAssets`, which makes the pass over the snapshot one hash
    // lookup per row instead of a search through the list.
    QHash<qint64, qsizetype> heldPositions;
    heldPositions.reserve(heldAssets.size());
    for (qsizetype position = 0; position < heldAssets.size(); ++position)
        heldPositions.insert(heldAssets.at(position).id, position);
    for (AssetSummary &asset : snapshot.assets) {
        const auto held = heldPositions.constFind(asset.id);
        // The whole row must be equal, so the assignment changes only which copy of the texts is
        // referenced. A row that differs in one field keeps everything it was loaded with.
        if (held != heldPositions.constEnd() && heldAssets.at(*held) == asset)
            asset = heldAssets.at(*held);
    }
    for (auto tags = snapshot.tagsByAssetId.begin(); tags != snapshot.tagsByAssetId.end(); ++tags) {
        const auto held = heldTags.constFind(tags.key());
        if (held != heldTags.constEnd() && *held == *tags)
            *tags = *held;
    }
}

bool sameRowsApartFromFavorites(const QList<AssetSummary> &a, const QList<AssetSummary> &b)
{
    // Lists sharing the same data are equal without looking at a row.
    if (a.isSharedWith(b))
        return true;
    // Given both end iterators, std::equal returns false for lists of different length instead of
    // reading past the shorter one.
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                      [](const AssetSummary &left, const AssetSummary &right) {
                          if (left.favorite == right.favorite)
                              return left == right;
                          // With left starred and right not, the copy of right is starred too, so
                          // a remaining difference lies in another field. Rows with equal flags
                          // are compared above without this copy.
                          AssetSummary flipped = right;
                          flipped.favorite = left.favorite;
                          return left == flipped;
                      });
}

QSet<QString> staleClassificationKeys(const Database &database, const QList<AssetSummary> &assets,
                                      const QString &taxonomySignature)
{
    QSet<QString> stale;
    const QHash<QString, QList<AssetClassification>> classificationsByKey =
        database.classificationsByAssetKey();
    for (const AssetSummary &asset : assets) {
        const auto rows = classificationsByKey.constFind(asset.key);
        // Looks only at the keys of `assets`, so classifications stored for other keys are
        // ignored.
        if (rows != classificationsByKey.constEnd() && hasOtherSignature(*rows, taxonomySignature))
            stale.insert(asset.key);
    }
    return stale;
}

QSet<QString> keysToDerive(const Database &database, const QList<AssetSummary> &assets,
                           const QString &taxonomySignature)
{
    QSet<QString> keys = staleClassificationKeys(database, assets, taxonomySignature);
    const QSet<QString> underived = DerivedMetadataStore::underivedKeys(database, taxonomySignature);
    // `underived` is not limited to `assets`, so it is filtered here rather than united whole; a
    // key that is also stale is still held once.
    for (const AssetSummary &asset : assets) {
        if (underived.contains(asset.key))
            keys.insert(asset.key);
    }
    return keys;
}

QList<qint64> foldersToScanAtStart(const Database &database, const Settings &settings)
{
    QList<qint64> folders = database.unscannedFolders();
    for (const qint64 folderId :
         database.foldersToRegroup(AssetAnalyzer::settingsSignature(settings))) {
        // A folder due for both reasons is listed once, at its first place: unscanned 3, 5 and
        // regroup 5, 8 give 3, 5, 8.
        if (!folders.contains(folderId))
            folders.append(folderId);
    }
    return folders;
}
