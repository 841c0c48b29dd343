// Library folders inside library folders: adding a folder around existing
// ones takes them in, and folders found nested (an older version let them
// be added, a restore may carry one over) are taken into the outermost one.
// A file lies in one library folder only, so it is shown in one asset.

#include "library/Database.h"
#include "library/FolderNesting.h"

#include <QDateTime>
#include <QDebug>
#include <QSqlQuery>

QList<QPair<QString, QVariantList>> Database::takeInStatements(qint64 innerId,
                                                              const QString &outerPath)
{
    const QVariantList id{innerId};
    // What is keyed by asset key (favourites, exclusions, tags of every
    // source, classifications and their marks, AI state) stays: the outer
    // folder's scan writes the same files' assets under the same keys.
    return {
        {QStringLiteral("DELETE FROM asset_files WHERE asset_id IN (SELECT id FROM assets WHERE "
                        "folder_id=?) OR file_id IN (SELECT id FROM files WHERE folder_id=?)"),
         {innerId, innerId}},
        {QStringLiteral("DELETE FROM assets WHERE folder_id=?"), id},
        {QStringLiteral("DELETE FROM files WHERE folder_id=?"), id},
        {QStringLiteral("DELETE FROM scanned_folders WHERE folder_id=?"), id},
        {QStringLiteral("DELETE FROM grouped_folders WHERE folder_id=?"), id},
        // Until the outer folder's scan has found the inner one's files
        // again, its rows are not what its files make: a quit before then
        // leaves it to be regrouped at the next start.
        {QStringLiteral("DELETE FROM grouped_folders WHERE folder_id=(SELECT id FROM folders "
                        "WHERE path=?)"),
         {outerPath}},
        {QStringLiteral("INSERT OR IGNORE INTO mount_points(folder_id,path) SELECT (SELECT id "
                        "FROM folders WHERE path=?),path FROM mount_points WHERE folder_id=?"),
         {outerPath, innerId}},
        {QStringLiteral("DELETE FROM mount_points WHERE folder_id=?"), id},
        // A user's folder taken into a download's folder must stay in the
        // user's list.
        {QStringLiteral("UPDATE folders SET managed=0 WHERE path=? AND (SELECT managed FROM "
                        "folders WHERE id=?)=0"),
         {outerPath, innerId}},
        {QStringLiteral("DELETE FROM folders WHERE id=?"), id},
    };
}

qint64 Database::addFolderAround(const QString &path, bool managed,
                                 const QList<FolderEntry> &enclosed, QStringList *takenIn,
                                 QString *error)
{
    QList<QPair<QString, QVariantList>> statements{
        {QStringLiteral("INSERT INTO folders(path,created,managed) VALUES(?,?,?)"),
         {path, QDateTime::currentDateTimeUtc().toString(Qt::ISODate), managed ? 1 : 0}}};
    for (const FolderEntry &inner : enclosed)
        statements.append(takeInStatements(inner.first, path));
    if (!runInTransaction(statements, QStringLiteral("Unable to start database transaction."),
                          QString(), error))
        return 0;
    QSqlQuery lookup(m_connection);
    if (!runStatement(lookup, QStringLiteral("SELECT id FROM folders WHERE path=?"), {path}, error)
        || !lookup.next())
        return 0;
    if (takenIn) {
        for (const FolderEntry &inner : enclosed)
            takenIn->append(inner.second);
    }
    return lookup.value(0).toLongLong();
}

bool Database::takeInNestedFolders(QStringList *takenIn, QString *error)
{
    if (!isOpen()) {
        if (error)
            *error = QStringLiteral("Database is not open.");
        return false;
    }
    const auto pairs = FolderNesting::nested(folders());
    if (pairs.isEmpty())
        return true;
    QList<QPair<QString, QVariantList>> statements;
    for (const auto &[inner, outer] : pairs)
        statements.append(takeInStatements(inner.first, outer.second));
    if (!runInTransaction(statements, QStringLiteral("Unable to start database transaction."),
                          QString(), error))
        return false;
    for (const auto &[inner, outer] : pairs) {
        qInfo().noquote() << "Library folder" << inner.second << "taken into" << outer.second;
        if (takenIn)
            takenIn->append(inner.second + QStringLiteral(" -> ") + outer.second);
    }
    return true;
}
