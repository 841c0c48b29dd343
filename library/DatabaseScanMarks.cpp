// What a folder scan does to the user's marks (a favourite, the user's and
// the tagger's tags) of the keys whose assets it drops or makes anew. A mark
// is on files, not on a key: those of its asset while the asset is stored,
// and once it went, the files it held then (marked_asset_files). A set that
// only shares the key (a loose picture named like it, a new download under
// the same name) is another one. All inside the scan's transaction (see
// DatabaseScanWrite.cpp).

#include "library/AssetGrouping.h"
#include "library/Database.h"

#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {

// Whether the key bound twice carries a favourite or the user's or the
// tagger's tags.
const QString kAnyMark = QStringLiteral(
    "(EXISTS(SELECT 1 FROM favorites WHERE asset_key=?) OR EXISTS(SELECT 1 FROM asset_tags "
    "WHERE asset_key=? AND lower(source) IN ('user','ai')))");

} // namespace

bool Database::readMarkedFiles(qint64 folderId, MarkedFiles *marked, QString *error) const
{
    {
        QSqlQuery query(m_connection);
        query.setForwardOnly(true);
        if (!runStatement(query,
                          QStringLiteral("SELECT EXISTS(SELECT 1 FROM favorites) OR EXISTS(SELECT "
                                         "1 FROM asset_tags WHERE lower(source) IN ('user','ai'))"),
                          {}, error)
            || !query.next())
            return false;
        marked->any = query.value(0).toBool();
    }
    if (!marked->any)
        return true;
    {
        QSqlQuery query(m_connection);
        query.setForwardOnly(true);
        if (!runStatement(query,
                          QStringLiteral("SELECT asset_key,path FROM marked_asset_files WHERE "
                                         "folder_id=?"),
                          {folderId}, error))
            return false;
        while (query.next())
            marked->recorded[query.value(0).toString()].append(query.value(1).toString());
    }
    // By own key, the files of the changed folders in no asset: the marks
    // an earlier version left on a key with no asset and no record stand on
    // these, as they did then.
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    if (!runStatement(query,
                      QStringLiteral("SELECT f.path,f.key FROM files f WHERE f.folder_id=? AND "
                                     "f.folder IN (SELECT path FROM temp.scan_changed_folders) "
                                     "AND NOT EXISTS(SELECT 1 FROM asset_files af WHERE "
                                     "af.file_id=f.id)"),
                      {folderId}, error))
        return false;
    while (query.next())
        marked->loose[query.value(1).toString()].append(query.value(0).toString());
    return true;
}

bool Database::recordMarkedFiles(qint64 folderId, const QStringList &goneKeys,
                                 const QHash<QString, QStringList> &oldKeys, MarkedFiles *marked,
                                 QString *error)
{
    if (!marked->any || goneKeys.isEmpty())
        return true;
    QHash<QString, QStringList> filesOf;
    for (auto it = oldKeys.cbegin(); it != oldKeys.cend(); ++it) {
        for (const QString &key : *it)
            filesOf[key].append(it.key());
    }
    for (const QString &key : goneKeys) {
        const QStringList paths = filesOf.value(key);
        if (paths.isEmpty())
            continue;
        QSqlQuery any(m_connection);
        if (!runStatement(any, QStringLiteral("SELECT ") + kAnyMark, {key, key}, error) || !any.next())
            return false;
        if (!any.value(0).toBool())
            continue;
        QStringList &recorded = marked->recorded[key];
        for (const QString &path : paths) {
            QSqlQuery record(m_connection);
            if (!runStatement(record,
                              QStringLiteral("INSERT OR IGNORE INTO marked_asset_files(folder_id,"
                                             "path,asset_key) VALUES(?,?,?)"),
                              {folderId, path, key}, error))
                return false;
            if (!recorded.contains(path))
                recorded.append(path);
        }
    }
    return true;
}

bool Database::dropMarksOfNewSets(qint64 folderId, const AssetGrouping &grouping,
                                  const QHash<QString, qint64> &existingIds,
                                  const MarkedFiles &marked, QString *error)
{
    if (!marked.any || (marked.recorded.isEmpty() && marked.loose.isEmpty()))
        return true;
    for (const AssetGrouping::Asset &asset : grouping.assets()) {
        if (existingIds.contains(asset.key))
            continue;
        QSqlQuery query(m_connection);
        if (!runStatement(query,
                          QStringLiteral("SELECT ") + kAnyMark
                              + QStringLiteral(" AND NOT EXISTS(SELECT 1 FROM assets WHERE "
                                               "key=? AND folder_id<>?)"),
                          {asset.key, asset.key, asset.key, folderId}, error)
            || !query.next())
            return false;
        if (!query.value(0).toBool())
            continue;
        // The files the marked asset held when it went; a mark an earlier
        // version left without them, the loose files of its key.
        const auto recorded = marked.recorded.constFind(asset.key);
        const QStringList stood = recorded != marked.recorded.cend()
            ? *recorded
            : marked.loose.value(asset.key);
        const bool same = std::any_of(asset.files.cbegin(), asset.files.cend(),
                                      [&](const IndexedFile *file) {
                                          return stood.contains(file->path);
                                      });
        if (same)
            continue;
        for (const QString &sql :
             {QStringLiteral("DELETE FROM favorites WHERE asset_key=?"),
              QStringLiteral("DELETE FROM asset_tags WHERE asset_key=? AND lower(source) IN "
                             "('user','ai')"),
              QStringLiteral("DELETE FROM ai_analysis_state WHERE asset_key=?"),
              QStringLiteral("DELETE FROM marked_asset_files WHERE asset_key=?")}) {
            QSqlQuery drop(m_connection);
            if (!runStatement(drop, sql, {asset.key}, error))
                return false;
        }
    }
    return true;
}

bool Database::dropMarksStandingOnNothing(qint64 folderId, const QStringList &goneKeys,
                                          const MarkedFiles &marked, QString *error)
{
    if (!marked.any)
        return true;
    QSet<QString> keys(goneKeys.cbegin(), goneKeys.cend());
    for (auto it = marked.recorded.cbegin(); it != marked.recorded.cend(); ++it)
        keys.insert(it.key());
    for (auto it = marked.loose.cbegin(); it != marked.loose.cend(); ++it)
        keys.insert(it.key());
    const auto stored = [&](const QString &path, bool *is) {
        QSqlQuery file(m_connection);
        if (!runStatement(file,
                          QStringLiteral("SELECT EXISTS(SELECT 1 FROM files WHERE folder_id=? AND "
                                         "path=?)"),
                          {folderId, path}, error)
            || !file.next())
            return false;
        *is = file.value(0).toBool();
        return true;
    };
    for (const QString &key : std::as_const(keys)) {
        QSqlQuery left(m_connection);
        if (!runStatement(left,
                          QStringLiteral("SELECT (EXISTS(SELECT 1 FROM favorites WHERE "
                                         "asset_key=?) OR EXISTS(SELECT 1 FROM asset_tags "
                                         "WHERE asset_key=?)) AND NOT EXISTS(SELECT 1 FROM "
                                         "assets WHERE key=?) AND NOT EXISTS(SELECT 1 FROM "
                                         "asset_exclusions WHERE asset_key=?)"),
                          {key, key, key, key}, error)
            || !left.next())
            return false;
        if (!left.value(0).toBool())
            continue;
        bool stands = false;
        const auto recorded = marked.recorded.constFind(key);
        if (recorded != marked.recorded.cend()) {
            // A recorded file gone from the disk, or one the library no
            // longer takes in, stands for nothing any more.
            for (const QString &path : *recorded) {
                bool is = false;
                if (!stored(path, &is))
                    return false;
                if (is) {
                    stands = true;
                    continue;
                }
                QSqlQuery forget(m_connection);
                if (!runStatement(forget,
                                  QStringLiteral("DELETE FROM marked_asset_files WHERE "
                                                 "folder_id=? AND path=? AND asset_key=?"),
                                  {folderId, path, key}, error))
                    return false;
            }
        } else {
            // A mark an earlier version left: by the key's own files, as then.
            for (const QString &path : marked.loose.value(key)) {
                if (!stored(path, &stands))
                    return false;
                if (stands)
                    break;
            }
            if (!stands) {
                QSqlQuery files(m_connection);
                if (!runStatement(files,
                                  QStringLiteral("SELECT EXISTS(SELECT 1 FROM files WHERE key=?)"),
                                  {key}, error)
                    || !files.next())
                    return false;
                stands = files.value(0).toBool();
            }
        }
        if (stands)
            continue;
        for (const QString &sql :
             {QStringLiteral("DELETE FROM favorites WHERE asset_key=?"),
              QStringLiteral("DELETE FROM asset_tags WHERE asset_key=?"),
              QStringLiteral("DELETE FROM asset_classifications WHERE asset_key=?"),
              QStringLiteral("DELETE FROM asset_derivations WHERE asset_key=?"),
              QStringLiteral("DELETE FROM ai_analysis_state WHERE asset_key=?"),
              QStringLiteral("DELETE FROM marked_asset_files WHERE asset_key=?")}) {
            QSqlQuery drop(m_connection);
            if (!runStatement(drop, sql, {key}, error))
                return false;
        }
    }
    // A record outlives neither its marks (unmarked by the user, carried to
    // the key the files have now) nor their being without an asset: an
    // asset back under the key holds its files itself.
    QSqlQuery unmarked(m_connection);
    return runStatement(unmarked,
                        QStringLiteral("DELETE FROM marked_asset_files WHERE folder_id=? AND "
                                       "(EXISTS(SELECT 1 FROM assets a WHERE "
                                       "a.key=marked_asset_files.asset_key) OR (NOT EXISTS(SELECT "
                                       "1 FROM favorites f WHERE "
                                       "f.asset_key=marked_asset_files.asset_key) AND NOT "
                                       "EXISTS(SELECT 1 FROM asset_tags t WHERE "
                                       "t.asset_key=marked_asset_files.asset_key AND "
                                       "lower(t.source) IN ('user','ai'))))"),
                        {folderId}, error);
}
