// The folder scan of `Database`: the scan itself is FolderScan, phase by
// phase; here are its entry and the reads it makes through the connection.
// The write transaction that ends it lives in DatabaseScanWrite.cpp.

#include "library/Database.h"
#include "library/FolderScan.h"
#include "library/TextPool.h"

#include <QHash>
#include <QSqlQuery>
#include <QVariant>

// Starts a folder scan and gives it its reads and small updates over the database connection. The
// entry clears what the last scan left in the members, then hands control to a FolderScan that
// works on this same object. The reads fill containers the caller owns and return false when a
// statement fails; the two updates of removed files build a list of statements and run it as one
// transaction, so a list of paths is not left half applied.
int Database::scan(qint64 folderId, const Settings &settings, QStringList *messages,
                   ScanProgress *progress)
{
    m_lastScanKeys.clear();
    m_lastScanRemovedKeys.clear();
    m_lastScanSmallFilesLeftOut = 0;
    m_lastScanHeld = false;
    return FolderScan(*this, folderId, settings, messages, progress).run();
}

// True only when a row holds this very signature, so a scan under other settings finds no mark. A
// failed query also reads as not marked, and its error is not reported. The mark is written by
// markFolderGrouped inside the scan's write transaction.
bool Database::isMarkedGrouped(qint64 folderId, const QString &signature) const
{
    QSqlQuery query(m_connection);
    return runStatement(query,
                        QStringLiteral("SELECT 1 FROM grouped_folders WHERE folder_id=? AND "
                                       "settings_signature=?"),
                        {folderId, signature}, nullptr)
        && query.next();
}

// Gives one list of distinct folders for each asset that spans several, gathered from the asset's
// own row and the rows of its linked files. An asset in /a with files in /a and /a/tex yields {/a,
// /a/tex}; one whose files all lie in /a is left out below.
bool Database::readStoredAssetFolders(qint64 folderId, QList<QStringList> *assetFolders,
                                      QString *error) const
{
    QHash<qint64, QStringList> byAsset;
    TextPool pool;
    const auto add = [&](qint64 assetId, const QString &folder) {
        if (folder.isEmpty())
            return;
        QStringList &folders = byAsset[assetId];
        if (!folders.contains(folder))
            folders.append(pool(folder));
    };
    QSqlQuery assets(m_connection);
    assets.setForwardOnly(true);
    if (!runStatement(assets, QStringLiteral("SELECT id,folder FROM assets WHERE folder_id=?"),
                      {folderId}, error))
        return false;
    while (assets.next())
        add(assets.value(0).toLongLong(), assets.value(1).toString());
    QSqlQuery links(m_connection);
    links.setForwardOnly(true);
    // Filtered by the folder of the file, not of the asset, and merged into the same hash by asset
    // id.
    if (!runStatement(links,
                      QStringLiteral("SELECT af.asset_id,f.folder FROM asset_files af JOIN files f "
                                     "ON f.id=af.file_id WHERE f.folder_id=?"),
                      {folderId}, error))
        return false;
    while (links.next())
        add(links.value(0).toLongLong(), links.value(1).toString());
    assetFolders->reserve(byAsset.size());
    for (auto it = byAsset.cbegin(); it != byAsset.cend(); ++it) {
        if (it->size() > 1)
            assetFolders->append(*it);
    }
    return true;
}

bool Database::readRemovedFilesBelow(const QString &folder,
                                     QList<QPair<QString, QString>> *remembered,
                                     QString *error, QSet<QString> *absent) const
{
    // The paths below a folder lie between "<folder>/" and "<folder>0" ('0'
    // follows '/'): a range of the table's own index.
    const QString below = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    // Both bounds are exclusive and subfolders are included: for /lib/a the range runs from
    // /lib/a/ to /lib/a0, which takes /lib/a/x.png and /lib/a/b/y.png but not /lib/ab/x.png.
    if (!runStatement(query,
                      QStringLiteral("SELECT path,asset_key,absent FROM removed_asset_files "
                                     "WHERE path>? AND path<?"),
                      {below, below.chopped(1) + QLatin1Char('0')}, error))
        return false;
    while (query.next()) {
        const QString path = query.value(0).toString();
        // A path remembered under two keys gives two pairs here, but a single entry in absent.
        remembered->append({path, query.value(1).toString()});
        if (absent && query.value(2).toInt() != 0)
            absent->insert(path);
    }
    return true;
}

bool Database::markRemovedFilesAbsent(const QStringList &gone, const QStringList &back,
                                      QString *error)
{
    // Nothing of a removal goes with its files: the user removed the files
    // and the key, and a file moved away and back, or put back from a
    // backup, is still removed.
    QList<QPair<QString, QVariantList>> statements;
    for (const QString &path : gone)
        statements.append(
            {QStringLiteral("UPDATE removed_asset_files SET absent=1 WHERE path=?"), {path}});
    // These run after the updates for gone, so a path in both lists ends as present.
    for (const QString &path : back)
        statements.append(
            {QStringLiteral("UPDATE removed_asset_files SET absent=0 WHERE path=?"), {path}});
    return runInTransaction(statements, QStringLiteral("Unable to start database transaction."),
                            QStringLiteral("Unable to commit database changes."), error);
}

bool Database::renameRemovedFiles(const QList<QPair<QString, QString>> &renamed, QString *error)
{
    QList<QPair<QString, QVariantList>> statements;
    for (const auto &[from, to] : renamed) {
        // The new path takes over every key the old one was remembered under, and OR IGNORE lets a
        // row already there stand. The absent flag is not copied: a new row starts with the
        // column's default.
        statements.append({QStringLiteral("INSERT OR IGNORE INTO removed_asset_files(path,"
                                          "asset_key) SELECT ?,asset_key FROM "
                                          "removed_asset_files WHERE path=?"),
                           {to, from}});
        // Must follow the insert, which reads the keys from the rows dropped here.
        statements.append(
            {QStringLiteral("DELETE FROM removed_asset_files WHERE path=?"), {from}});
    }
    return runInTransaction(statements, QStringLiteral("Unable to start database transaction."),
                            QStringLiteral("Unable to commit database changes."), error);
}
