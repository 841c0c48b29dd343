// Whole-library readers of the Database: the asset list, and the tags and
// classifications of every asset key in one query each.
#include "library/Database.h"

#include "library/ImageResolutionCache.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

QList<AssetSummary> readAssetRows(const Database &database)
{
    QList<AssetSummary> result;
    if (!database.isOpen())
        return result;

    QSqlQuery query(QSqlDatabase::database(database.connectionName(), false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT a.id,a.key,a.name,a.folder,a.preview,a.preview_alias,a.preview_source,"
            "SUM(CASE WHEN f.type='Mesh' AND f.size>10240 THEN 1 ELSE 0 END),"
            "SUM(CASE WHEN f.type='Texture' AND COALESCE(f.preview_alias,'')='' AND "
            "f.size>10240 THEN 1 ELSE 0 END),"
            "SUM(CASE WHEN f.type='Archive' AND f.size>10240 THEN 1 ELSE 0 END),"
            "MAX(CASE WHEN f.type='Mesh' AND f.size>10240 THEN 1 ELSE 0 END),"
            "MAX(CASE WHEN f.type='Material' THEN 1 ELSE 0 END),"
            "MAX(CASE WHEN f.type='HDRI' THEN 1 ELSE 0 END),"
            "MAX(CASE WHEN f.lod>=0 THEN 1 ELSE 0 END),"
            "MAX(CASE WHEN COALESCE(f.packed,'')<>'' AND COALESCE(f.preview_alias,'')='' THEN 1 "
            "ELSE 0 END),"
            "EXISTS(SELECT 1 FROM favorites fav WHERE fav.asset_key=a.key) "
            "FROM assets a JOIN asset_files af ON af.asset_id=a.id JOIN files f ON "
            "f.id=af.file_id WHERE NOT EXISTS(SELECT 1 FROM asset_exclusions e WHERE "
            "e.asset_key=a.key) GROUP BY a.id ORDER BY lower(a.name)"))) {
        qWarning() << "Reading library assets failed:" << query.lastError();
        return result;
    }
    while (query.next()) {
        AssetSummary asset;
        asset.id = query.value(0).toLongLong();
        asset.key = query.value(1).toString();
        asset.name = query.value(2).toString();
        asset.folder = query.value(3).toString();
        asset.preview = query.value(4).toString();
        asset.previewAlias = query.value(5).toString();
        asset.previewSource = query.value(6).toString();
        asset.meshes = query.value(7).toLongLong();
        asset.textures = query.value(8).toLongLong();
        asset.archives = query.value(9).toLongLong();
        asset.hasMesh = query.value(10).toLongLong() != 0;
        asset.hasMaterial = query.value(11).toLongLong() != 0;
        asset.hasHdri = query.value(12).toLongLong() != 0;
        asset.hasLod = query.value(13).toLongLong() != 0;
        asset.hasPacked = query.value(14).toLongLong() != 0;
        asset.favorite = query.value(15).toLongLong() != 0;
        result.append(asset);
    }
    query.finish();
    return result;
}

QHash<qint64, AssetMembers> readAssetMembers(const Database &database)
{
    QHash<qint64, AssetMembers> result;
    if (!database.isOpen())
        return result;
    QSqlQuery members(QSqlDatabase::database(database.connectionName(), false));
    members.setForwardOnly(true);
    if (!members.exec(QStringLiteral(
            "SELECT af.asset_id,f.path,f.name,f.preview_alias,f.type FROM asset_files af JOIN "
            "files f ON f.id=af.file_id ORDER BY af.asset_id,f.name"))) {
        qWarning() << "Reading library asset files failed:" << members.lastError();
        return result;
    }
    // The images whose labels the assets take, in the order they are met:
    // their headers are read together, on several threads, after the rows.
    QList<qint64> imageOwners;
    QStringList imagePaths;
    const QString texture = QStringLiteral("Texture");
    const QString hdri = QStringLiteral("HDRI");
    qint64 currentId = 0;
    AssetMembers *current = nullptr;
    while (members.next()) {
        const qint64 id = members.value(0).toLongLong();
        if (!current || id != currentId) {
            currentId = id;
            current = &result[id];
        }
        current->fileNames.append(members.value(2).toString());
        const QString type = members.value(4).toString();
        if (members.value(3).toString().isEmpty() && (type == texture || type == hdri)) {
            imageOwners.append(id);
            imagePaths.append(members.value(1).toString());
        }
    }
    members.finish();
    const QList<QStringList> labels = ImageResolutionCache::shared().labelsFor(imagePaths);
    QStringList *resolutions = nullptr;
    for (qsizetype i = 0; i < labels.size(); ++i) {
        // Owners come in runs; the hash no longer grows, so a found entry stays put.
        if (i == 0 || imageOwners.at(i) != imageOwners.at(i - 1))
            resolutions = &result[imageOwners.at(i)].resolutions;
        for (const QString &label : labels.at(i)) {
            if (!resolutions->contains(label))
                resolutions->append(label);
        }
    }
    return result;
}

void attachAssetMembers(QList<AssetSummary> &assets, QHash<qint64, AssetMembers> members)
{
    for (AssetSummary &asset : assets) {
        const auto found = members.find(asset.id);
        if (found == members.end())
            continue;
        asset.fileNames = std::move(found->fileNames);
        asset.resolutions = std::move(found->resolutions);
    }
}

QList<AssetSummary> Database::assets() const
{
    QList<AssetSummary> result = readAssetRows(*this);
    if (!result.isEmpty())
        attachAssetMembers(result, readAssetMembers(*this));
    return result;
}

QHash<QString, QStringList> Database::tagNamesByAssetKey() const
{
    QHash<QString, QStringList> result;
    if (!isOpen())
        return result;
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    // Ordered within a key exactly as tagsForAsset orders it.
    if (!query.exec(QStringLiteral("SELECT at.asset_key,t.display_name FROM asset_tags at JOIN tags t "
                                   "ON t.id=at.tag_id ORDER BY at.asset_key,lower(t.display_name),"
                                   "at.source"))) {
        qWarning() << "Reading library tags failed:" << query.lastError();
        return result;
    }
    QString currentKey;
    QStringList *names = nullptr;
    while (query.next()) {
        const QString key = query.value(0).toString();
        if (!names || key != currentKey) {
            currentKey = key;
            names = &result[key];
        }
        names->append(query.value(1).toString());
    }
    return result;
}

QHash<QString, QList<AssetClassification>> Database::classificationsByAssetKey() const
{
    QHash<QString, QList<AssetClassification>> result;
    if (!isOpen())
        return result;
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    // Ordered within a key exactly as classificationsForAsset orders it.
    if (!query.exec(QStringLiteral("SELECT asset_key,taxonomy_path,facet,taxonomy_signature FROM "
                                   "asset_classifications ORDER BY asset_key,taxonomy_path,facet"))) {
        qWarning() << "Reading library classifications failed:" << query.lastError();
        return result;
    }
    QString currentKey;
    QList<AssetClassification> *rows = nullptr;
    while (query.next()) {
        const QString key = query.value(0).toString();
        if (!rows || key != currentKey) {
            currentKey = key;
            rows = &result[key];
        }
        rows->append({query.value(1).toString(), query.value(2).toString(),
                      query.value(3).toString()});
    }
    return result;
}
