// What a folder scan does to the rows it carried itself: a favourite, tags
// or a removal a scan copied to the key it gave the user's files (see
// Database::carryUserRows), on a key the user never acted on. Such rows
// stand on the files they were written for (carried_mark_files), not on
// the key: they go with the last of those files, and a set made later under
// that key from other files is a new one. The user's own rows keep to
// their key whatever the files do; no scan drops them. All inside the
// scan's transaction (see DatabaseScanWrite.cpp).

#include "library/AssetGrouping.h"
#include "library/Database.h"

#include <QSet>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {

const QString kRowsOfCarriedKey[] = {
    QStringLiteral("DELETE FROM favorites WHERE asset_key=?"),
    QStringLiteral("DELETE FROM asset_tags WHERE asset_key=?"),
    QStringLiteral("DELETE FROM asset_classifications WHERE asset_key=?"),
    QStringLiteral("DELETE FROM asset_derivations WHERE asset_key=?"),
    QStringLiteral("DELETE FROM ai_analysis_state WHERE asset_key=?"),
    QStringLiteral("DELETE FROM carried_mark_files WHERE asset_key=?"),
};

} // namespace

bool Database::readCarriedFiles(qint64 folderId, CarriedFiles *carried, QString *error) const
{
    // Served by the table's key (folder first): a scan of a library with
    // none reads nothing.
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    if (!runStatement(query,
                      QStringLiteral("SELECT asset_key,path FROM carried_mark_files WHERE "
                                     "folder_id=?"),
                      {folderId}, error))
        return false;
    while (query.next())
        carried->byKey[query.value(0).toString()].append(query.value(1).toString());
    return true;
}

bool Database::recordCarriedFiles(qint64 folderId, const QString &key, const QStringList &paths,
                                  QString *error)
{
    for (const QString &path : paths) {
        QSqlQuery record(m_connection);
        if (!runStatement(record,
                          QStringLiteral("INSERT OR IGNORE INTO carried_mark_files(folder_id,path,"
                                         "asset_key) VALUES(?,?,?)"),
                          {folderId, path, key}, error))
            return false;
    }
    return true;
}

bool Database::recordGoneCarriedFiles(qint64 folderId, const QStringList &goneKeys,
                                      const QHash<QString, QStringList> &oldKeys,
                                      CarriedFiles *carried, QString *error)
{
    if (carried->byKey.isEmpty() || goneKeys.isEmpty())
        return true;
    // The files an asset of a carried key held as it went: those it was
    // written for and any that joined it since.
    QHash<QString, QStringList> filesOf;
    for (auto it = oldKeys.cbegin(); it != oldKeys.cend(); ++it) {
        for (const QString &key : *it) {
            if (carried->byKey.contains(key))
                filesOf[key].append(it.key());
        }
    }
    for (const QString &key : goneKeys) {
        const auto paths = filesOf.constFind(key);
        if (paths == filesOf.cend())
            continue;
        if (!recordCarriedFiles(folderId, key, *paths, error))
            return false;
        QStringList &recorded = carried->byKey[key];
        for (const QString &path : *paths) {
            if (!recorded.contains(path))
                recorded.append(path);
        }
    }
    return true;
}

bool Database::dropCarriedRowsOfNewSets(qint64 folderId, const AssetGrouping &grouping,
                                        const QHash<QString, qint64> &existingIds,
                                        const CarriedFiles &carried, QString *error)
{
    if (carried.byKey.isEmpty())
        return true;
    for (const AssetGrouping::Asset &asset : grouping.assets()) {
        const auto recorded = carried.byKey.constFind(asset.key);
        if (recorded == carried.byKey.cend() || existingIds.contains(asset.key))
            continue;
        // Files are compared as keys are, case folded: a map renamed in
        // case only is the same map.
        QSet<QString> stood;
        for (const QString &path : *recorded)
            stood.insert(path.toCaseFolded());
        const bool same = std::any_of(asset.files.cbegin(), asset.files.cend(),
                                      [&](const IndexedFile *file) {
                                          return stood.contains(file->path.toCaseFolded());
                                      });
        if (same)
            continue;
        QSqlQuery elsewhere(m_connection);
        if (!runStatement(elsewhere,
                          QStringLiteral("SELECT EXISTS(SELECT 1 FROM assets WHERE key=? AND "
                                         "folder_id<>?)"),
                          {asset.key, folderId}, error)
            || !elsewhere.next())
            return false;
        if (elsewhere.value(0).toBool())
            continue;
        for (const QString &sql : kRowsOfCarriedKey) {
            QSqlQuery drop(m_connection);
            if (!runStatement(drop, sql, {asset.key}, error))
                return false;
        }
    }
    return true;
}

bool Database::dropCarriedRowsStandingOnNothing(qint64 folderId, const CarriedFiles &carried,
                                                QString *error)
{
    if (carried.byKey.isEmpty())
        return true;
    for (auto it = carried.byKey.cbegin(); it != carried.byKey.cend(); ++it) {
        const QString &key = it.key();
        // A removal carried to the key goes with its files by the removal's
        // own record (see FolderScan::findGoneRemovedFiles).
        QSqlQuery standing(m_connection);
        if (!runStatement(standing,
                          QStringLiteral("SELECT EXISTS(SELECT 1 FROM assets WHERE key=?) OR "
                                         "EXISTS(SELECT 1 FROM asset_exclusions WHERE "
                                         "asset_key=?) OR EXISTS(SELECT 1 FROM files f JOIN "
                                         "carried_mark_files c ON c.folder_id=f.folder_id AND "
                                         "c.path=f.path WHERE c.folder_id=? AND c.asset_key=?)"),
                          {key, key, folderId, key}, error)
            || !standing.next())
            return false;
        if (standing.value(0).toBool())
            continue;
        for (const QString &sql : kRowsOfCarriedKey) {
            QSqlQuery drop(m_connection);
            if (!runStatement(drop, sql, {key}, error))
                return false;
        }
    }
    // A record outlives the rows it was kept for by no scan (unmarked by
    // the user, carried on to another key).
    QSqlQuery unmarked(m_connection);
    return runStatement(unmarked, QString::fromLatin1(kForgetUnusedCarriedFiles), {}, error);
}
