#include "app/LibrarySnapshot.h"

#include "library/Database.h"

LibrarySnapshot loadLibrarySnapshot(const Database &database)
{
    LibrarySnapshot snapshot;
    snapshot.folders = database.userFolders();
    snapshot.assets = database.assets();

    const QHash<QString, QStringList> tagsByKey = database.tagNamesByAssetKey();
    const QHash<QString, QList<AssetClassification>> classificationsByKey =
        database.classificationsByAssetKey();
    snapshot.tagsByAssetId.reserve(tagsByKey.size());
    snapshot.classificationsByAssetId.reserve(classificationsByKey.size());
    for (const AssetSummary &asset : std::as_const(snapshot.assets)) {
        const auto tags = tagsByKey.constFind(asset.key);
        if (tags != tagsByKey.constEnd() && !tags->isEmpty())
            snapshot.tagsByAssetId[asset.id].append(*tags);
        const auto rows = classificationsByKey.constFind(asset.key);
        if (rows != classificationsByKey.constEnd() && !rows->isEmpty()) {
            QStringList &paths = snapshot.classificationsByAssetId[asset.id];
            for (const AssetClassification &row : *rows)
                paths.append(row.taxonomyPath);
        }
    }
    return snapshot;
}

QSet<QString> staleClassificationKeys(const Database &database, const QList<AssetSummary> &assets,
                                      const QString &taxonomySignature)
{
    QSet<QString> stale;
    const QHash<QString, QList<AssetClassification>> classificationsByKey =
        database.classificationsByAssetKey();
    for (const AssetSummary &asset : assets) {
        const auto rows = classificationsByKey.constFind(asset.key);
        if (rows == classificationsByKey.constEnd())
            continue;
        for (const AssetClassification &row : *rows) {
            if (row.taxonomySignature != taxonomySignature) {
                stale.insert(asset.key);
                break;
            }
        }
    }
    return stale;
}
