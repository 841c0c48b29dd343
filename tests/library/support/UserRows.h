#pragma once

#include "library/Database.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtDebug>

// What a test needs to see of the user's rows of a library: the key an
// asset holding a file has, and every row the user (or the tagger) keeps
// under a key, one text each. Reads the library's own connection.
namespace UserRows {

inline QSqlDatabase raw(const Database &database)
{
    return QSqlDatabase::database(database.connectionName(), false);
}

// The first column of every row the statement gives.
inline QStringList column(const Database &database, const QString &sql,
                          const QVariantList &values = {})
{
    QStringList rows;
    QSqlQuery query(raw(database));
    query.prepare(sql);
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        qWarning() << sql << query.lastError();
    while (query.next())
        rows.append(query.value(0).toString());
    return rows;
}

// The key of the asset that holds `file`; empty when none does.
inline QString keyHolding(const Database &database, const QString &file)
{
    return column(database,
                  QStringLiteral("SELECT a.key FROM assets a JOIN asset_files af ON "
                                 "af.asset_id=a.id JOIN files f ON f.id=af.file_id WHERE f.path=?"),
                  {file})
        .value(0);
}

// Every row of the user's on `key`, one text each.
inline QStringList of(const Database &database, const QString &key)
{
    QStringList rows;
    for (const QString &sql :
         {QStringLiteral("SELECT 'favourite' FROM favorites WHERE asset_key=?"),
          QStringLiteral("SELECT 'removed' FROM asset_exclusions WHERE asset_key=?"),
          QStringLiteral("SELECT t.source||' tag '||t2.normalized_name FROM asset_tags t JOIN "
                         "tags t2 ON t2.id=t.tag_id WHERE t.asset_key=? AND t.source IN "
                         "('user','ai') ORDER BY 1"),
          QStringLiteral("SELECT 'class '||taxonomy_path FROM asset_classifications WHERE "
                         "asset_key=?"),
          QStringLiteral("SELECT 'ai state '||input_fingerprint FROM ai_analysis_state WHERE "
                         "asset_key=?")})
        rows.append(column(database, sql, {key}));
    return rows;
}

// The rows give() writes, as of() reads them.
inline QStringList every()
{
    return {QStringLiteral("favourite"), QStringLiteral("ai tag sky ai"),
            QStringLiteral("user tag kept"), QStringLiteral("class nature"),
            QStringLiteral("ai state fingerprint")};
}

// A favourite, a user tag, an AI tag with its analysis state and a
// classification on `key`.
inline bool give(Database &database, const QString &key)
{
    return database.setFavorite(key, true) && database.addUserTag(key, QStringLiteral("Kept"))
        && database.replaceAiTagsAndAnalysisState(
               key, {{QStringLiteral("Sky AI"), QStringLiteral("ai")}},
               QStringLiteral("fingerprint"), QStringLiteral("model"), QStringLiteral("vectors"))
        && database.replaceClassificationsForAsset(
               key, {{QStringLiteral("nature"), QString(), QStringLiteral("sig")}},
               QStringLiteral("sig"));
}

} // namespace UserRows
