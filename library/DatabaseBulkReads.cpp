// Whole-library readers of the Database: the asset list, and the tags and
// classifications of every asset key in one query each.
#include "library/Database.h"

#include "library/ImageResolutionCache.h"
#include "library/LibraryLoadQueries.h"
#include "library/RowTexts.h"
#include "library/SharedTexts.h"
#include "library/SqliteHandle.h"

#include <QDebug>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

QList<AssetSummary> readAssetRows(const Database &database, const HeldAssetRows &held)
{
    QList<AssetSummary> result;
    if (!database.isOpen())
        return result;

    QSqlQuery query(QSqlDatabase::database(database.connectionName(), false));
    query.setForwardOnly(true);
    if (!query.exec(LibraryLoadQueries::assetRows())) {
        qWarning() << "Reading library assets failed:" << query.lastError();
        return result;
    }
    SharedTexts folders;
    // A preview's alias and source are one of a few words each.
    SharedTexts previewWords;
    while (query.next()) {
        AssetSummary asset;
        asset.id = query.value(0).toLongLong();
        asset.key = query.value(1).toString();
        asset.name = query.value(2).toString();
        asset.folder = folders.get(query.value(3).toString());
        asset.preview = query.value(4).toString();
        asset.previewAlias = previewWords.get(query.value(5).toString());
        asset.previewSource = previewWords.get(query.value(6).toString());
        asset.meshes = query.value(7).toLongLong();
        asset.textures = query.value(8).toLongLong();
        asset.archives = query.value(9).toLongLong();
        asset.hasMesh = query.value(10).toLongLong() != 0;
        asset.hasMaterial = query.value(11).toLongLong() != 0;
        asset.hasHdri = query.value(12).toLongLong() != 0;
        asset.hasLod = query.value(13).toLongLong() != 0;
        asset.hasPacked = query.value(14).toLongLong() != 0;
        asset.favorite = query.value(15).toLongLong() != 0;
        asset.previewSize = query.value(16).toLongLong();
        asset.previewModified = query.value(17).toLongLong();
        if (!held.isEmpty())
            held.shareTexts(asset);
        result.append(asset);
    }
    query.finish();
    // The list grew by doubling: a whole library's rows stay held as long as
    // the grid shows them, and the spare third of the list with them.
    result.squeeze();
    return result;
}

QHash<qint64, AssetMembers> readAssetMembers(const Database &database, const HeldAssetRows &held,
                                             MemberFilePartsById *parts)
{
    QHash<qint64, AssetMembers> result;
    if (!database.isOpen())
        return result;
    if (parts)
        parts->clear();
    // The images whose labels the assets take, in the order they are met:
    // their labels are what the images gave when last examined, looked up a
    // batch at a time (a whole library's paths at once cost tens of MiB).
    // Nothing here touches an image: a library folder on a share that stops
    // answering must not hold the read of every folder. The images are
    // examined by each folder's own check after the read (checkFolderImageLabels).
    QList<qint64> imageOwners;
    QStringList imagePaths;
    constexpr qsizetype LabelBatch = 32768;
    imageOwners.reserve(LabelBatch);
    imagePaths.reserve(LabelBatch);
    // A handful of distinct labels repeat over the whole library.
    SharedTexts labelTexts;
    const auto labelBatch = [&] {
        const QList<QStringList> labels = ImageResolutionCache::shared().knownLabelsFor(imagePaths);
        QStringList *resolutions = nullptr;
        for (qsizetype i = 0; i < labels.size(); ++i) {
            // Owners come in runs and each was filed when its first file was
            // read: found, never inserted, so the rows' entries stay put.
            if (i == 0 || imageOwners.at(i) != imageOwners.at(i - 1))
                resolutions = &result.find(imageOwners.at(i))->resolutions;
            for (const QString &label : labels.at(i)) {
                if (!resolutions->contains(label))
                    resolutions->append(labelTexts.get(label));
            }
        }
        imageOwners.clear();
        imagePaths.clear();
    };
    const QString texture = QStringLiteral("Texture");
    const QString hdri = QStringLiteral("HDRI");
    qint64 currentId = 0;
    AssetMembers *current = nullptr;
    QList<MemberFileParts> *currentParts = nullptr;
    // An asset's file names are complete when its run ends: those of an
    // unchanged asset become the held list straight away.
    const auto shareFileNames = [&held, &current, &currentId] {
        // Held as long as the library is shown: no room to grow.
        if (current)
            current->fileNames.squeeze();
        if (current && !held.isEmpty()) {
            if (const AssetSummary *row = held.find(currentId))
                HeldAssetRows::share(current->fileNames, row->fileNames);
        }
    };
    // One member file; `partsOf` gives its name's parts from the same row.
    const auto addMember = [&](qint64 id, const QString &path, const QString &name, bool previewAlias,
                               const QString &type, const auto &partsOf) {
        if (!current || id != currentId) {
            shareFileNames();
            currentId = id;
            current = &result[id];
            if (parts)
                currentParts = &(*parts)[id];
        }
        current->fileNames.append(name);
        if (currentParts)
            currentParts->append(partsOf(name));
        if (!previewAlias && (type == texture || type == hdri)) {
            imageOwners.append(id);
            imagePaths.append(path);
            if (imagePaths.size() == LabelBatch)
                labelBatch();
        }
    };
    const QString sql = LibraryLoadQueries::assetMembers(parts != nullptr);
    const QSqlDatabase connection = QSqlDatabase::database(database.connectionName(), false);
    // A whole library's files: read through SQLite's own handle where the
    // driver gives it, the repeating texts (kinds, channels) shared, rather
    // than as a value object per column.
    if (sqlite3 *const handle = sqliteHandle(connection)) {
        const QByteArray text = sql.toUtf8();
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(handle, text.constData(), int(text.size()), &statement, nullptr) != SQLITE_OK) {
            qWarning() << "Reading library asset files failed:" << sqlite3_errmsg(handle);
            sqlite3_finalize(statement);
            return {};
        }
        RowTexts texts(statement);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            addMember(sqlite3_column_int64(statement, 0), texts.text(1), texts.text(2),
                      sqlite3_column_bytes(statement, 3) > 0, texts.shared(4), [&](const QString &name) {
                          return MemberFileParts{name, texts.shared(5), texts.shared(6),
                                                 sqlite3_column_int64(statement, 7)};
                      });
        }
        if (step != SQLITE_DONE)
            qWarning() << "Reading library asset files failed:" << sqlite3_errmsg(handle);
        sqlite3_finalize(statement);
    } else {
        QSqlQuery members(connection);
        members.setForwardOnly(true);
        if (!members.exec(sql)) {
            qWarning() << "Reading library asset files failed:" << members.lastError();
            return {};
        }
        while (members.next()) {
            addMember(members.value(0).toLongLong(), members.value(1).toString(), members.value(2).toString(),
                      !members.value(3).toString().isEmpty(), members.value(4).toString(),
                      [&](const QString &name) {
                          return MemberFileParts{name, members.value(5).toString(), members.value(6).toString(),
                                                 members.value(7).toLongLong()};
                      });
        }
    }
    shareFileNames();
    labelBatch();
    // Nearly every asset carries one of a few label lists ("4k", "2k 4k"):
    // one copy of each, the held one where an unchanged row has it.
    QSet<QStringList> labelLists;
    for (auto it = result.begin(); it != result.end(); ++it) {
        QStringList &labels = it->resolutions;
        if (labels.isEmpty())
            continue;
        if (const AssetSummary *row = held.isEmpty() ? nullptr : held.find(it.key());
            row && row->resolutions == labels) {
            labels = row->resolutions;
            continue;
        }
        const auto found = labelLists.constFind(labels);
        if (found != labelLists.cend()) {
            labels = *found;
        } else {
            labels.squeeze();
            labelLists.insert(labels);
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

QStringList Database::labelledImagePaths(qint64 folderId) const
{
    QStringList result;
    if (!isOpen())
        return result;
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT DISTINCT f.path FROM files f JOIN asset_files af ON af.file_id=f.id "
                                 "WHERE f.folder_id=? AND f.type IN ('Texture','HDRI') AND "
                                 "COALESCE(f.preview_alias,'')='' ORDER BY f.path"));
    query.addBindValue(folderId);
    if (!query.exec()) {
        qWarning() << "Reading library image paths failed:" << query.lastError();
        return result;
    }
    while (query.next())
        result.append(query.value(0).toString());
    return result;
}

bool checkFolderImageLabels(const Database &database, qint64 folderId, const std::function<bool()> &cancelled)
{
    ImageResolutionCache &cache = ImageResolutionCache::shared();
    const QStringList paths = database.labelledImagePaths(folderId);
    bool changed = false;
    // A batch at a time, so that a quit need not wait for a whole library.
    constexpr qsizetype Batch = 8192;
    for (qsizetype at = 0; at < paths.size() && !(cancelled && cancelled()); at += Batch)
        changed = cache.refreshLabels(paths.mid(at, Batch)) || changed;
    // The next start of the application opens only the images that change
    // until then.
    cache.saveStore();
    return changed;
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
    if (!query.exec(LibraryLoadQueries::tags())) {
        qWarning() << "Reading library tags failed:" << query.lastError();
        return result;
    }
    SharedTexts tagNames;
    QString currentKey;
    QStringList *names = nullptr;
    while (query.next()) {
        const QString key = query.value(0).toString();
        if (!names || key != currentKey) {
            currentKey = key;
            names = &result[key];
        }
        names->append(tagNames.get(query.value(1).toString()));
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
    if (!query.exec(LibraryLoadQueries::classifications())) {
        qWarning() << "Reading library classifications failed:" << query.lastError();
        return result;
    }
    SharedTexts texts;
    QString currentKey;
    QList<AssetClassification> *rows = nullptr;
    while (query.next()) {
        const QString key = query.value(0).toString();
        if (!rows || key != currentKey) {
            currentKey = key;
            rows = &result[key];
        }
        rows->append({texts.get(query.value(1).toString()), texts.get(query.value(2).toString()),
                      texts.get(query.value(3).toString())});
    }
    return result;
}
