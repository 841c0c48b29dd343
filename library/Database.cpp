/*
 * Opens one SQLite library file and reads and edits its folders, assets, tags, classifications and
 * AI analysis state. open() has to succeed first; after that, reads go through runStatement() or a
 * query of their own, while edits of several statements go through runInTransaction(), which
 * applies them all or none. The static statement builders return lists of SQL with its values, so
 * that one edit can join several of them in a single transaction. Most rows about an asset hang on
 * its key rather than its id, which decides the order in which deletes must run.
 */
#include "library/Database.h"

#include "library/AssetAnalyzer.h"
#include "library/EditLimits.h"
#include "library/FolderNesting.h"
#include "library/LibraryFile.h"
#include "library/SchemaUpgrade.h"
#include "library/SqliteConnection.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace {

// Whole seconds in UTC, so the stored texts sort in time order whatever the time zone of the
// machine.
QString nowIsoUtc()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// Lets the methods here take a null `error` from callers that do not want the text.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// The form tags are compared and looked up by: " Wood " and "WOOD" both become "wood". The
// spelling shown to the user is kept apart as the display name, so code that links or removes a
// tag has to go through here first.
QString normalizedTag(const QString &tag)
{
    return tag.trimmed().toCaseFolded();
}

// An edit past EditLimits is refused before it reaches the file; `tag` is
// checked only where one is added (an over-long tag already stored can still
// be taken off).
bool withinLimits(const QString &assetKey, const QString *tag, QString *error)
{
    // An empty refusal means accepted. The key is checked first, so when both key and tag are over
    // their limits the text is the one about the key.
    QString refusal = EditLimits::assetKeyRefusal(assetKey);
    if (refusal.isEmpty() && tag)
        refusal = EditLimits::tagRefusal(*tag);
    if (refusal.isEmpty())
        return true;
    setError(error, refusal);
    return false;
}

// LIKE treats '%' and '_' as wildcards; what the user typed must only ever
// match literally, so those and the escape character itself are escaped.
QString escapedLikePrefix(const QString &text)
{
    QString escaped;
    // Room for the closing '%' and a few escapes; more of them just make the string grow.
    escaped.reserve(text.size() + 4);
    for (const QChar c : text) {
        // "50%_a" becomes "50\%\_a%": the typed signs are literal, and the last '%' is the one
        // wildcard. The query has to name the backslash in its ESCAPE clause for this to work. An
        // empty text gives "%" alone, which matches every name.
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped.append(QLatin1Char('\\'));
        escaped.append(c);
    }
    escaped.append(QLatin1Char('%'));
    return escaped;
}

// IGNORE leaves an existing row as it is, so a tag keeps the display name it was first stored
// with: adding "WOOD" after "Wood" still shows "Wood".
const QString kInsertTag =
    QStringLiteral("INSERT OR IGNORE INTO tags(normalized_name,display_name) VALUES(?,?)");
// Takes the asset key, then the normalized name. The tag's id is looked up in the same statement,
// so kInsertTag must have run before: without a row in `tags` the SELECT is empty and nothing is
// linked, with no error raised.
const QString kLinkUserTag =
    QStringLiteral("INSERT OR IGNORE INTO asset_tags(asset_key,tag_id,source) SELECT "
                   "?,id,'user' FROM tags WHERE normalized_name=?");
const QString kLinkAiTag =
    QStringLiteral("INSERT OR IGNORE INTO asset_tags(asset_key,tag_id,source) SELECT "
                   "?,id,'ai' FROM tags WHERE normalized_name=?");
// The source is a value here and stands between the other two: asset key, source, normalized name.
const QString kLinkDerivedTag =
    QStringLiteral("INSERT OR IGNORE INTO asset_tags(asset_key,tag_id,source) SELECT "
                   "?,id,? FROM tags WHERE normalized_name=?");

} // namespace

// Opens nothing yet. Qt keeps connections in a registry by name, so a fresh UUID lets several
// Database objects work on the same file without taking over each other's connection.
Database::Database(const QString &path)
    : m_filePath(path)
    , m_connectionName(QUuid::createUuid().toString())
{
}

Database::~Database()
{
    if (m_connection.isOpen())
        m_connection.close();
    // Asked before the handle is replaced, since an empty handle is no longer valid and the name
    // would stay registered.
    const bool registered = m_connection.isValid();
    // Qt wants no QSqlDatabase copy left when a connection is removed; assigning an empty one lets
    // go of this object's before removeDatabase() runs.
    m_connection = QSqlDatabase();
    if (registered)
        QSqlDatabase::removeDatabase(m_connectionName);
}

bool Database::isOpen() const
{
    return m_connection.isValid() && m_connection.isOpen();
}

bool Database::open(QString *error)
{
    if (isOpen())
        return true;
    // What the last attempt left is cleared, so the failure details read after this call belong to
    // this attempt.
    m_openFailure = OpenFailure::None;
    m_openFailureReason.clear();
    m_readOnly = false;
    m_lastFailureCode = 0;
    m_lastFailureText.clear();
    m_schemaUpgradeFailed = false;

    // A library the application is showing as unavailable is not opened,
    // and above all not created anew, by any connection.
    const QString held = LibraryFile::heldReason(m_filePath);
    if (!held.isEmpty()) {
        m_openFailure = OpenFailure::Other;
        m_openFailureReason = held;
        setError(error, held);
        return false;
    }
    // Decided before the steps below, as switching to WAL and upgrading the schema both write to
    // the file.
    if (placeIsReadOnly(m_filePath))
        return openReadOnly(error);

    // A connection still registered from an earlier attempt may carry options set for that one;
    // calling this without arguments clears them before the file is opened for writing.
    if (m_connection.isValid())
        m_connection.setConnectOptions();
    if (!SqliteConnection::open(m_connection, m_connectionName, m_filePath,
                                QStringLiteral("Unable to create the database directory."), error)) {
        m_openFailure = OpenFailure::Other;
        // The driver's own text is preferred. Without a driver error the message just put into
        // `error` serves, and with a null `error` the reason stays empty.
        m_openFailureReason = m_connection.isValid() && m_connection.lastError().isValid()
                                  ? m_connection.lastError().databaseText()
                                  : (error ? *error : QString());
        return false;
    }

    {
        // In a block of its own, so the query is gone before the statements that follow.
        QSqlQuery query(m_connection);
        if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next()) {
            noteFailure(query.lastError());
            const QString text =
                QStringLiteral("Database schema error: unable to enable SQLite WAL mode: %1")
                    .arg(query.lastError().text());
            // Lets go of the statement before failOpen() deals with the connection; the message
            // was built above because it needs the query's error.
            query.finish();
            return failOpen(error, text);
        }
        qInfo().noquote() << "SQLite journal mode:" << query.value(0).toString();
    }

    // In WAL mode NORMAL is the safe setting: a commit no longer waits for an
    // fsync (a favourite toggle paid 50-160 ms for one on a busy disk), the
    // file cannot be corrupted, and a power loss can only drop the last
    // commits, never half of one.
    QString text;
    if (!exec(QStringLiteral("PRAGMA synchronous=NORMAL"), &text))
        return failOpen(error, text);

    // A statement that meets a lock held by another connection is retried for up to 250 ms before
    // it fails as busy, which also bounds how long the calling thread waits for it.
    if (!exec(QStringLiteral("PRAGMA busy_timeout=250"), &text))
        return failOpen(error, text);

    // A log that grew with a large write is cut back once it is
    // checkpointed, not kept at its largest size for the rest of the run.
    if (!exec(QStringLiteral("PRAGMA journal_size_limit=%1").arg(LibraryFile::kLogSizeLimit), &text))
        return failOpen(error, text);

    // SQLite keeps this setting per connection and ignores a change made inside a transaction, so
    // it is set at each open and ahead of the schema step.
    if (!exec(QStringLiteral("PRAGMA foreign_keys=ON"), &text))
        return failOpen(error, QStringLiteral("Database schema error: %1").arg(text));

    // The tables, and the one-time upgrade of a file an earlier version
    // wrote (or a daily copy of one put back): whole or not at all.
    const SchemaUpgrade::Outcome upgrade = SchemaUpgrade::run(m_connection);
    // The upgrade counts as failed only if the file was older than kVersion. When a file already
    // at kVersion fails here, the open fails but m_schemaUpgradeFailed stays false.
    if (!upgrade.ok) {
        noteFailure(upgrade.failure);
        m_schemaUpgradeFailed = upgrade.fromVersion < SchemaUpgrade::kVersion;
        qWarning() << "Database schema upgrade failed:" << upgrade.failure;
        return failOpen(error, QStringLiteral("Database schema error: %1").arg(upgrade.text));
    }
    if (upgrade.upgraded)
        qInfo() << "Library file upgraded from version" << upgrade.fromVersion << "to"
                << SchemaUpgrade::kVersion;
    return true;
}

bool Database::exec(const QString &sql, QString *error) const
{
    QSqlQuery query(m_connection);
    if (!query.exec(sql)) {
        noteFailure(query.lastError());
        setError(error, query.lastError().text());
        qWarning() << "Database statement failed:" << query.lastError();
        return false;
    }
    m_lastFailureBusy = false;
    return true;
}

// Prepares, binds and runs in one go. The query belongs to the caller, who reads the rows from it
// afterwards and must keep it alive that long. Preparing can fail by itself, for instance on a
// missing table, and is reported like a failed run.
bool Database::runStatement(QSqlQuery &query, const QString &sql, const QVariantList &values,
                            QString *error) const
{
    if (!query.prepare(sql)) {
        noteFailure(query.lastError());
        setError(error, query.lastError().text());
        qWarning() << "Database statement failed to prepare:" << query.lastError();
        return false;
    }
    // Bound by position: the values have to stand in the order of the question marks, one for
    // each.
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        noteFailure(query.lastError());
        setError(error, query.lastError().text());
        qWarning() << "Database statement failed:" << query.lastError();
        return false;
    }
    m_lastFailureBusy = false;
    return true;
}

// A failure is just logged, because the callers here are already returning false for the error
// that led to the rollback.
void Database::rollback()
{
    if (!m_connection.rollback())
        qWarning() << "Database rollback failed:" << m_connection.lastError();
}

// Runs the statements in list order and stops at the first that fails, undoing those before it.
// `error` then holds beginMessage, the text of the failed statement, or the commit's text,
// depending on how far it got. An empty list begins and commits without a change.
bool Database::runInTransaction(const QList<QPair<QString, QVariantList>> &statements,
                                const QString &beginMessage, const QString &commitMessage,
                                QString *error)
{
    if (!isOpen() || !m_connection.transaction()) {
        // With no open connection there is no driver error to note, only the message to hand back.
        if (isOpen())
            noteFailure(m_connection.lastError());
        setError(error, beginMessage);
        return false;
    }
    for (const auto &statement : statements) {
        // Made anew for each statement, so none is still active when the commit comes.
        QSqlQuery query(m_connection);
        if (!runStatement(query, statement.first, statement.second, error)) {
            // Finished first, since a statement still active can get in the way of the rollback.
            query.finish();
            rollback();
            return false;
        }
    }
    if (!m_connection.commit()) {
        noteFailure(m_connection.lastError());
        // Read before the rollback, which may replace the connection's last error with its own.
        const QString commitError = m_connection.lastError().text();
        rollback();
        // A full disk is said as such (the caller words it for the user).
        setError(error, commitMessage.isEmpty() || isDiskFull(commitError) ? commitError
                                                                            : commitMessage);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Folders, favourites and asset removal

QList<Database::FolderEntry> Database::folders() const
{
    // Returns managed and user folders alike, which is why addFolderInternal() checks nesting
    // against this list. A closed database or a failed read gives an empty list, the same as a
    // library without folders.
    QList<FolderEntry> result;
    if (!isOpen())
        return result;
    QSqlQuery query(m_connection);
    if (!query.exec(QStringLiteral("SELECT id,path FROM folders ORDER BY lower(path)"))) {
        qWarning() << "Reading library folders failed:" << query.lastError();
        return result;
    }
    while (query.next())
        result.append({query.value(0).toLongLong(), query.value(1).toString()});
    return result;
}

QList<Database::FolderEntry> Database::userFolders() const
{
    QList<FolderEntry> result;
    if (!isOpen())
        return result;
    QSqlQuery query(m_connection);
    // Leaves out managed folders, including a folder the user added that addManagedFolder() marked
    // later.
    if (!query.exec(QStringLiteral(
            "SELECT id,path FROM folders WHERE managed=0 ORDER BY lower(path)"))) {
        qWarning() << "Reading user library folders failed:" << query.lastError();
        return result;
    }
    while (query.next())
        result.append({query.value(0).toLongLong(), query.value(1).toString()});
    return result;
}

QList<qint64> Database::unscannedFolders() const
{
    QList<qint64> result;
    if (!isOpen())
        return result;
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    // A folder scanned before the marks existed has rows instead; a first
    // scan that could not list everything left a mark saying so.
    // And a folder that took others in, until its scan has moved their
    // rows (a file opened read-only, made by an earlier version, may lack
    // that table; nothing can be moved there anyway).
    const QString takingIn = m_readOnly ? QString()
                                        : QStringLiteral(" OR EXISTS(SELECT 1 FROM "
                                                         "taken_in_folders t WHERE "
                                                         "t.folder_id=f.id)");
    // A folder is listed in any of three cases: it has neither a mark nor files nor assets, its
    // mark says the scan was incomplete, or it still has rows in taken_in_folders. An empty folder
    // with a complete mark is therefore not offered again and again. The third test is put in
    // through %1 and is blank for a read-only file.
    if (!query.prepare(QStringLiteral(
            "SELECT f.id FROM folders f WHERE (NOT EXISTS(SELECT 1 FROM scanned_folders s WHERE "
            "s.folder_id=f.id) AND NOT EXISTS(SELECT 1 FROM files WHERE folder_id=f.id) AND NOT "
            "EXISTS(SELECT 1 FROM assets WHERE folder_id=f.id)) OR EXISTS(SELECT 1 FROM "
            "scanned_folders s WHERE s.folder_id=f.id AND s.scanned=?)%1 ORDER BY lower(f.path)")
                           .arg(takingIn))) {
        qWarning() << "Reading unscanned library folders failed:" << query.lastError();
        return result;
    }
    // The statement's one placeholder, the mark in the second test; the text put in for %1 brings
    // no value of its own.
    query.addBindValue(QString::fromLatin1(kIncompleteScanMark));
    if (!query.exec()) {
        qWarning() << "Reading unscanned library folders failed:" << query.lastError();
        return result;
    }
    while (query.next())
        result.append(query.value(0).toLongLong());
    return result;
}

// A folder counts as grouped only if grouped_folders holds this very signature for it. A row with
// another signature does not help, so changed settings bring the folder back, as does
// clearGeneratedCache(), which empties that table.
QList<qint64> Database::foldersToRegroup(const QString &signature) const
{
    QList<qint64> result;
    if (!isOpen())
        return result;
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    // A folder with no rows has nothing to regroup: a first scan cut short
    // is unscannedFolders()' to find.
    if (!runStatement(query,
                      QStringLiteral("SELECT f.id FROM folders f WHERE NOT EXISTS(SELECT 1 FROM "
                                     "grouped_folders g WHERE g.folder_id=f.id AND "
                                     "g.settings_signature=?) AND (EXISTS(SELECT 1 FROM files "
                                     "WHERE folder_id=f.id) OR EXISTS(SELECT 1 FROM assets WHERE "
                                     "folder_id=f.id)) ORDER BY lower(f.path)"),
                      {signature}, nullptr))
        return result;
    while (query.next())
        result.append(query.value(0).toLongLong());
    return result;
}

// For a folder the user picks: one already in the library is refused with 0 and a text, where
// addManagedFolder() accepts it.
qint64 Database::addFolder(const QString &path, QString *error, QStringList *takenIn)
{
    return addFolderInternal(path, error, false, takenIn);
}

// Can be repeated for the same path: a folder already stored is marked managed and its existing id
// returned.
qint64 Database::addManagedFolder(const QString &path, QString *error)
{
    return addFolderInternal(path, error, true, nullptr);
}

// Returns the folder's id, or 0 with a text in `error`. The checks go from cheap to costly, path
// text first, then the stored rows, then the nesting, and a row is written only once they have
// passed.
qint64 Database::addFolderInternal(const QString &path, QString *error, bool managed,
                                   QStringList *takenIn)
{
    if (!isOpen()) {
        setError(error, QStringLiteral("Database is not open."));
        return 0;
    }
    // Stored absolute and tidied, so that one folder is not kept under two spellings:
    // "/data/lib/../assets/" becomes "/data/assets". An empty path stays empty for the next check
    // to refuse.
    const QString normalized = path.isEmpty()
        ? QString()
        : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (normalized.isEmpty()) {
        setError(error, QStringLiteral("Library folder path is empty."));
        return 0;
    }
    const QFileInfo info(normalized);
    // A path that does not exist passes, for instance a folder on a drive that is not mounted;
    // something that exists but is no folder is refused.
    if (info.exists() && !info.isDir()) {
        setError(error, QStringLiteral("Library path is not a folder."));
        return 0;
    }

    // SQLite's lower() folds ASCII letters alone unless it is extended, so this finds "/Data" for
    // "/data". What it misses is left to the nesting check below.
    QSqlQuery lookup(m_connection);
    if (!runStatement(lookup, QStringLiteral("SELECT id FROM folders WHERE lower(path)=lower(?)"),
                      {normalized}, error))
        return 0;
    if (lookup.next()) {
        const qint64 id = lookup.value(0).toLongLong();
        // Closes the read before the UPDATE below runs on the same connection.
        lookup.finish();
        if (!managed) {
            setError(error, QStringLiteral("Library folder already exists."));
            return 0;
        }
        // The row keeps its id, files and assets; just the flag changes, and userFolders() no
        // longer lists the folder.
        QSqlQuery update(m_connection);
        if (!runStatement(update, QStringLiteral("UPDATE folders SET managed=1 WHERE id=?"),
                          {id}, error))
            return 0;
        return id;
    }
    lookup.finish();

    // A file must belong to one library folder only, or it shows in two
    // assets.
    const FolderNesting::Relation relation = FolderNesting::relate(normalized, folders());
    // An id of 0 means no such relation. This catches folders that FolderNesting holds to be the
    // same although their stored texts did not match above.
    if (relation.same.first != 0) {
        setError(error, QStringLiteral("The folder %1 is already in the library as %2.")
                            .arg(QDir::toNativeSeparators(normalized),
                                 QDir::toNativeSeparators(relation.same.second)));
        return 0;
    }
    if (relation.enclosing.first != 0) {
        setError(error, QStringLiteral("The folder %1 is already in the library: it lies inside "
                                       "the library folder %2.")
                            .arg(QDir::toNativeSeparators(normalized),
                                 QDir::toNativeSeparators(relation.enclosing.second)));
        return 0;
    }
    // Another folder, but one whose files would take the same asset keys.
    if (relation.caseTwinOf.first != 0) {
        const QString twin = QDir::toNativeSeparators(relation.caseTwin);
        const QString library = QDir::toNativeSeparators(relation.caseTwinOf.second);
        // Three wordings for one refusal: the twin lies inside the new folder, the library folder
        // itself is the twin, or the twin is a folder within a library folder. Adding "/data/Wood"
        // beside the library folder "/data/wood" makes twin and library equal and gives the
        // second: the library folder "/data/wood" differs from it only in letter case.
        const QString which =
            relation.caseTwinInFolder
                ? QStringLiteral("it holds %1, which differs from the library folder %2").arg(twin, library)
            : twin == library
                ? QStringLiteral("the library folder %1 differs from it").arg(library)
                : QStringLiteral("%1, in the library folder %2, differs from it").arg(twin, library);
        setError(error, QStringLiteral("The folder %1 cannot be added: %2 only in letter case, and "
                                       "the library counts folders that differ only in case as "
                                       "one.")
                            .arg(QDir::toNativeSeparators(normalized), which));
        return 0;
    }
    // The new folder holds library folders, so a plain insert would leave their files under two
    // library folders. Tested last, so that a folder refused above takes in nothing.
    if (!relation.enclosed.isEmpty())
        return addFolderAround(normalized, managed, relation.enclosed, takenIn, error);

    QSqlQuery insert(m_connection);
    if (!runStatement(insert,
                      QStringLiteral("INSERT INTO folders(path,created,managed) VALUES(?,?,?)"),
                      {normalized, nowIsoUtc(), managed ? 1 : 0}, error))
        return 0;
    return insert.lastInsertId().toLongLong();
}

// Drops the folder with its files, its assets and what was derived or tagged for them, in one
// transaction. Rows in favorites and asset_exclusions are not touched: they hang on the asset key,
// so they apply again if an asset with that key comes back. The files on disk are not touched
// either.
bool Database::removeFolder(qint64 folderId, QString *error)
{
    if (!isOpen()) {
        setError(error, QStringLiteral("Database is not open."));
        return false;
    }
    const QVariantList id{folderId};
    // The order matters: tags, classifications, AI state, derivations and file links are found
    // through the folder's rows in `assets`, so those rows go after them. With `assets` emptied
    // first the subselects would find nothing and the rows would stay behind. The folder's own row
    // comes after all that refers to it.
    return runInTransaction(
        {
            {QStringLiteral("DELETE FROM asset_tags WHERE asset_key IN (SELECT key FROM assets "
                            "WHERE folder_id=?)"),
             id},
            {QStringLiteral("DELETE FROM asset_classifications WHERE asset_key IN (SELECT key "
                            "FROM assets WHERE folder_id=?)"),
             id},
            {QStringLiteral("DELETE FROM ai_analysis_state WHERE asset_key IN (SELECT key FROM "
                            "assets WHERE folder_id=?)"),
             id},
            {QStringLiteral("DELETE FROM asset_derivations WHERE asset_key IN (SELECT key FROM "
                            "assets WHERE folder_id=?)"),
             id},
            {QStringLiteral("DELETE FROM asset_files WHERE asset_id IN (SELECT id FROM assets "
                            "WHERE folder_id=?) OR file_id IN (SELECT id FROM files WHERE "
                            "folder_id=?)"),
             {folderId, folderId}},
            {QStringLiteral("DELETE FROM assets WHERE folder_id=?"), id},
            {QStringLiteral("DELETE FROM files WHERE folder_id=?"), id},
            // The id may be given to a folder added later.
            {QStringLiteral("DELETE FROM scanned_folders WHERE folder_id=?"), id},
            {QStringLiteral("DELETE FROM grouped_folders WHERE folder_id=?"), id},
            {QStringLiteral("DELETE FROM mount_points WHERE folder_id=?"), id},
            {QStringLiteral("DELETE FROM taken_in_folders WHERE folder_id=?"), id},
            {QStringLiteral("DELETE FROM taken_in_keys WHERE folder_id=?"), id},
            {QStringLiteral("DELETE FROM folders WHERE id=?"), id},
            // Rows an earlier version stored for a folder removed while it
            // was scanned belong to no folder: nothing else can reach them.
            {QStringLiteral("DELETE FROM asset_files WHERE asset_id IN (SELECT id FROM assets "
                            "WHERE folder_id NOT IN (SELECT id FROM folders)) OR file_id IN "
                            "(SELECT id FROM files WHERE folder_id NOT IN (SELECT id FROM "
                            "folders))"),
             {}},
            {QStringLiteral("DELETE FROM assets WHERE folder_id NOT IN (SELECT id FROM folders)"),
             {}},
            {QStringLiteral("DELETE FROM files WHERE folder_id NOT IN (SELECT id FROM folders)"),
             {}},
        },
        QStringLiteral("Unable to start database transaction."),
        QStringLiteral("Unable to commit folder removal."), error);
}

// Repeating a call does no harm: setting a favourite again renews its time, and clearing one that
// is not set deletes nothing and still succeeds. Whether an asset with this key exists is not
// checked.
bool Database::setFavorite(const QString &assetKey, bool favorite, QString *error)
{
    if (!isOpen()) {
        setError(error, QStringLiteral("Database is not open."));
        return false;
    }
    if (!withinLimits(assetKey, nullptr, error))
        return false;
    return runInTransaction(
        {favorite ? QPair<QString, QVariantList>{QStringLiteral("INSERT OR REPLACE INTO "
                                                                "favorites(asset_key,created) "
                                                                "VALUES(?,?)"),
                                                 {assetKey, nowIsoUtc()}}
                  : QPair<QString, QVariantList>{QStringLiteral("DELETE FROM favorites WHERE "
                                                                "asset_key=?"),
                                                 {assetKey}}},
        QStringLiteral("Unable to start database transaction."),
        QStringLiteral("Unable to commit database changes."), error);
}

// The statements that remove one asset, for a caller to run in a transaction. The exclusion and
// the remembered files come first, while the asset's rows are still there, and `assets` comes last
// because asset_files is found through it. Rows in `files` and `tags` stay.
QList<QPair<QString, QVariantList>> Database::removalStatements(const QString &key,
                                                               const QString &created)
{
    const QVariantList k{key};
    return {
        {QStringLiteral("INSERT OR REPLACE INTO asset_exclusions(asset_key,created) VALUES(?,?)"),
         {key, created}},
        {QString::fromLatin1(kRememberRemovedFiles), k},
        {QStringLiteral("DELETE FROM asset_tags WHERE asset_key=?"), k},
        {QStringLiteral("DELETE FROM asset_classifications WHERE asset_key=?"), k},
        {QStringLiteral("DELETE FROM asset_derivations WHERE asset_key=?"), k},
        {QStringLiteral("DELETE FROM ai_analysis_state WHERE asset_key=?"), k},
        {QStringLiteral("DELETE FROM favorites WHERE asset_key=?"), k},
        {QStringLiteral(
             "DELETE FROM asset_files WHERE asset_id IN (SELECT id FROM assets WHERE key=?)"),
         k},
        {QStringLiteral("DELETE FROM assets WHERE key=?"), k},
    };
}

bool Database::removeAsset(const QString &assetKey, QString *error)
{
    if (!isOpen()) {
        setError(error, QStringLiteral("Database is not open."));
        return false;
    }
    // Trimmed once here, so the limit check, the exclusion and the deletes all work with the same
    // key.
    const QString key = assetKey.trimmed();
    if (key.isEmpty()) {
        setError(error, QStringLiteral("Asset identity is empty."));
        return false;
    }
    if (!withinLimits(key, nullptr, error))
        return false;
    // Beside its files the removal remembers the empty path, which names no
    // file: it tells a removal that remembers its files from one an older
    // version made, which remembers none.
    return runInTransaction(removalStatements(key, nowIsoUtc())
                                + QList<QPair<QString, QVariantList>>{
                                    {QString::fromLatin1(kOwnRemoval), {key}}},
        QStringLiteral("Unable to start asset removal transaction."),
        QStringLiteral("Unable to commit asset removal."), error);
}

// ---------------------------------------------------------------------------
// Asset and file queries

QList<IndexedFile> Database::files(qint64 assetId) const
{
    QList<IndexedFile> result;
    if (!isOpen())
        return result;
    QSqlQuery query(m_connection);
    // The rows are read once from front to back, so Qt need not keep those already passed.
    query.setForwardOnly(true);
    // The numbers in the loop below follow this column list: a column added in the middle shifts
    // all after it. Sorting by path after name gives files of the same name in different folders a
    // fixed order.
    if (!runStatement(query,
                      QStringLiteral("SELECT f.path,f.name,f.folder,f.ext,f.type,f.channel,f.alias,"
                                     "f.preview_alias,f.packed,f.packed_channels,f.normal_variant,"
                                     "f.lod,f.udim,f.size,f.modified FROM asset_files af JOIN files f "
                                     "ON f.id=af.file_id WHERE af.asset_id=? ORDER BY f.name,f.path"),
                      {assetId}, nullptr))
        return result;
    while (query.next()) {
        IndexedFile file;
        file.path = query.value(0).toString();
        file.name = query.value(1).toString();
        file.folder = query.value(2).toString();
        file.extension = query.value(3).toString();
        file.type = query.value(4).toString();
        file.channel = query.value(5).toString();
        file.alias = query.value(6).toString();
        file.previewAlias = query.value(7).toString();
        file.packed = query.value(8).toString();
        file.packedChannels = query.value(9).toString();
        file.normalVariant = query.value(10).toString();
        file.lod = query.value(11).toLongLong();
        file.udim = query.value(12).toLongLong();
        file.size = query.value(13).toLongLong();
        file.modified = query.value(14).toLongLong();
        // Not a column of its own: a file is a preview exactly when it has a preview alias.
        file.isPreview = !file.previewAlias.isEmpty();
        result.append(file);
    }
    return result;
}

// The modification times alone, by path, for callers that do not need whole records. A path
// missing from the result is no member of the asset, or the read failed.
QHash<QString, qint64> Database::fileModifiedTimes(qint64 assetId) const
{
    QHash<QString, qint64> result;
    if (!isOpen())
        return result;
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    if (!runStatement(query,
                      QStringLiteral("SELECT f.path,f.modified FROM asset_files af JOIN files f ON "
                                     "f.id=af.file_id WHERE af.asset_id=?"),
                      {assetId}, nullptr))
        return result;
    while (query.next())
        result.insert(query.value(0).toString(), query.value(1).toLongLong());
    return result;
}

// Deletes what can be made again and keeps what the user entered: user tags, favourites and
// removals stay, while AI and derived tags both go, as neither has the source 'user'. With
// grouped_folders empty, foldersToRegroup() then lists every folder that has rows. A closed
// database is caught by runInTransaction(), which answers with the first message.
bool Database::clearGeneratedCache(QString *error)
{
    return runInTransaction(
        {
            {QStringLiteral("DELETE FROM asset_tags WHERE lower(source)<>'user'"), {}},
            {QStringLiteral("DELETE FROM asset_classifications"), {}},
            {QStringLiteral("DELETE FROM asset_derivations"), {}},
            {QStringLiteral("DELETE FROM ai_analysis_state"), {}},
            {QStringLiteral("UPDATE files SET settings_signature=''"), {}},
            {QStringLiteral("DELETE FROM grouped_folders"), {}},
            {QStringLiteral("UPDATE assets SET preview='',preview_alias='',preview_source=''"),
             {}},
        },
        QStringLiteral("Unable to start cache cleanup."),
        QStringLiteral("Unable to finish cache cleanup."), error);
}

// ---------------------------------------------------------------------------
// Tags, classifications and AI analysis state

QList<TagValue> Database::tagsForAsset(const QString &assetKey) const
{
    // A failed read gives an empty list here; code that must tell that from an asset without tags
    // uses readTags().
    QList<TagValue> result;
    if (isOpen() && !assetKey.isEmpty())
        readTags(assetKey, &result, nullptr);
    return result;
}

// Appends to `tags` without clearing it, and returns false only when the query fails. A tag linked
// from two sources, say 'user' and 'ai', comes as two entries next to each other.
bool Database::readTags(const QString &assetKey, QList<TagValue> *tags, QString *error) const
{
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    if (!runStatement(query,
                      QStringLiteral("SELECT t.display_name,at.source FROM asset_tags at JOIN tags "
                                     "t ON t.id=at.tag_id WHERE at.asset_key=? ORDER BY "
                                     "lower(t.display_name),at.source"),
                      {assetKey}, error))
        return false;
    while (query.next())
        tags->append({query.value(0).toString(), query.value(1).toString()});
    return true;
}

// Stores the tag and then links it, since the link looks up the tag's id. It opens no transaction:
// called outside one, a failed link leaves the new tag in place. The values must fit the given
// link statement, which differ in number and order.
bool Database::linkTag(const QString &linkSql, const QVariantList &linkValues,
                       const QString &normalized, const QString &display, QString *error)
{
    QSqlQuery insert(m_connection);
    if (!runStatement(insert, kInsertTag, {normalized, display}, error))
        return false;
    QSqlQuery link(m_connection);
    return runStatement(link, linkSql, linkValues, error);
}

bool Database::addUserTag(const QString &assetKey, const QString &tag, QString *error)
{
    // Normalized before the check, so a tag of nothing but spaces is refused like an empty one.
    const QString normalized = normalizedTag(tag);
    if (!isOpen() || assetKey.isEmpty() || normalized.isEmpty()) {
        setError(error, QStringLiteral("Asset key and tag are required."));
        return false;
    }
    if (!withinLimits(assetKey, &tag, error))
        return false;
    // " Wood " is stored as "wood" with the display name "Wood". Adding a tag the asset already
    // has from the user succeeds and changes nothing.
    return runInTransaction({{kInsertTag, {normalized, tag.trimmed()}},
                             {kLinkUserTag, {assetKey, normalized}}},
                            QStringLiteral("Unable to start database transaction."),
                            QStringLiteral("Unable to commit tag changes."), error);
}

bool Database::removeUserTag(const QString &assetKey, const QString &tag, QString *error)
{
    const QString normalized = normalizedTag(tag);
    if (!isOpen() || assetKey.isEmpty() || normalized.isEmpty()) {
        setError(error, QStringLiteral("Asset key and tag are required."));
        return false;
    }
    if (!withinLimits(assetKey, nullptr, error))
        return false;
    // Takes away the user's link alone: the same tag from the AI or another source stays on the
    // asset. The row in `tags` stays too, so tagsMatching() can still suggest the name.
    return runInTransaction({{QStringLiteral("DELETE FROM asset_tags WHERE asset_key=? AND "
                                             "source='user' AND tag_id IN (SELECT id FROM tags "
                                             "WHERE normalized_name=?)"),
                              {assetKey, normalized}}},
                            QStringLiteral("Unable to start database transaction."),
                            QStringLiteral("Unable to commit tag changes."), error);
}

// Replaces the tags whose source is neither the user nor the AI, whatever that source is called.
// The delete comes first in the list, so an empty `tags` simply clears them.
bool Database::replaceDerivedTagsForAsset(const QString &assetKey, const QList<TagValue> &tags,
                                          QString *error)
{
    if (!isOpen() || assetKey.isEmpty()) {
        setError(error, QStringLiteral("Asset key is required."));
        return false;
    }
    QList<QPair<QString, QVariantList>> statements{
        {QStringLiteral("DELETE FROM asset_tags WHERE asset_key=? AND lower(source)<>'user' AND "
                        "lower(source)<>'ai'"),
         {assetKey}}};
    for (const TagValue &tag : tags) {
        const QString normalized = normalizedTag(tag.name);
        const QString source = tag.source.trimmed();
        // A derived tag may not pass itself off as a user or AI tag, in any letter case: the
        // delete above spares those two sources, so such a row would outlive the next replacement.
        // The pair ("Oak", "AI") is skipped, while ("Oak", "folder") is stored.
        if (normalized.isEmpty() || source.isEmpty()
            || source.compare(QLatin1String("user"), Qt::CaseInsensitive) == 0
            || source.compare(QLatin1String("ai"), Qt::CaseInsensitive) == 0)
            continue;
        statements.append({kInsertTag, {normalized, tag.name.trimmed()}});
        statements.append({kLinkDerivedTag, {assetKey, source, normalized}});
    }
    return runInTransaction(statements, QStringLiteral("Unable to start database transaction."),
                            QStringLiteral("Unable to commit derived tags."), error);
}

// One delete, then two statements for each usable tag: three tags make seven statements. The
// source given in a TagValue is ignored, as kLinkAiTag writes 'ai' itself. Shared by the two
// methods below, which differ in whether the analysis state is stored along with the tags.
QList<QPair<QString, QVariantList>> Database::aiTagStatements(const QString &assetKey,
                                                             const QList<TagValue> &tags)
{
    QList<QPair<QString, QVariantList>> statements{
        {QStringLiteral("DELETE FROM asset_tags WHERE asset_key=? AND lower(source)=lower(?)"),
         {assetKey, QStringLiteral("ai")}}};
    for (const TagValue &tag : tags) {
        const QString normalized = normalizedTag(tag.name);
        if (normalized.isEmpty())
            continue;
        statements.append({kInsertTag, {normalized, tag.name.trimmed()}});
        statements.append({kLinkAiTag, {assetKey, normalized}});
    }
    return statements;
}

// Leaves ai_analysis_state alone, so whether the asset counts as analysed does not change;
// replaceAiTagsAndAnalysisState() sets both.
bool Database::replaceAiTagsForAsset(const QString &assetKey, const QList<TagValue> &tags,
                                     QString *error)
{
    if (!isOpen() || assetKey.isEmpty()) {
        setError(error, QStringLiteral("Asset key is required."));
        return false;
    }
    QList<QPair<QString, QVariantList>> statements = aiTagStatements(assetKey, tags);
    return runInTransaction(statements, QStringLiteral("Unable to start database transaction."),
                            QStringLiteral("Unable to commit AI tags."), error);
}

// Tags and state go into one transaction, so an asset is not marked as analysed while its tags
// failed to be stored. An analysis that found no tags is recorded as well, which keeps the asset
// from being taken for one never analysed.
bool Database::replaceAiTagsAndAnalysisState(const QString &assetKey, const QList<TagValue> &tags,
                                             const QString &inputFingerprint,
                                             const QString &modelSignature,
                                             const QString &vectorSignature, QString *error)
{
    if (!isOpen() || assetKey.isEmpty() || inputFingerprint.isEmpty() || modelSignature.isEmpty()
        || vectorSignature.isEmpty()) {
        setError(error, QStringLiteral("Asset key, input fingerprint, model signature, and "
                                       "vector signature are required."));
        return false;
    }
    QList<QPair<QString, QVariantList>> statements = aiTagStatements(assetKey, tags);
    // One state per asset: the new row takes the place of the last one, with the time in
    // milliseconds since the epoch.
    statements.append(
        {QStringLiteral("INSERT OR REPLACE INTO ai_analysis_state(asset_key,input_fingerprint,"
                        "model_signature,vector_signature,completed_at_ms) VALUES(?,?,?,?,?)"),
         {assetKey, inputFingerprint, modelSignature, vectorSignature,
          qint64(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch())}});
    return runInTransaction(statements, QStringLiteral("Unable to start database transaction."),
                            QStringLiteral("Unable to commit AI analysis state."), error);
}

// No value stands for an asset never analysed, but also for a closed database, an empty key or a
// failed read.
std::optional<AiAnalysisState> Database::aiAnalysisStateForAsset(const QString &assetKey) const
{
    if (!isOpen() || assetKey.isEmpty())
        return std::nullopt;
    QSqlQuery query(m_connection);
    if (!runStatement(query,
                      QStringLiteral("SELECT input_fingerprint,model_signature,vector_signature,"
                                     "completed_at_ms FROM ai_analysis_state WHERE asset_key=?"),
                      {assetKey}, nullptr))
        return std::nullopt;
    if (!query.next())
        return std::nullopt;
    AiAnalysisState state;
    state.assetKey = assetKey;
    state.inputFingerprint = query.value(0).toString();
    state.modelSignature = query.value(1).toString();
    state.vectorSignature = query.value(2).toString();
    state.completedAtMs = query.value(3).toLongLong();
    return state;
}

bool Database::aiAnalysisStateIsCurrent(const QString &assetKey, const QString &inputFingerprint,
                                        const QString &modelSignature,
                                        const QString &vectorSignature) const
{
    // An empty part can never count as current; replaceAiTagsAndAnalysisState() refuses to store
    // one for the same reason.
    if (inputFingerprint.isEmpty() || modelSignature.isEmpty() || vectorSignature.isEmpty())
        return false;
    const std::optional<AiAnalysisState> state = aiAnalysisStateForAsset(assetKey);
    // All three must match: the same input under another model signature is out of date. A state
    // that could not be read gives false too, so in doubt the analysis counts as still to be done.
    return state && state->inputFingerprint == inputFingerprint
        && state->modelSignature == modelSignature && state->vectorSignature == vectorSignature;
}

// Forgets that the asset was analysed but keeps its AI tags, so aiAnalysisStateIsCurrent() turns
// false for it. The single DELETE is atomic by itself and needs no transaction around it.
bool Database::clearAiAnalysisStateForAsset(const QString &assetKey, QString *error)
{
    if (!isOpen() || assetKey.isEmpty()) {
        setError(error, QStringLiteral("Asset key is required."));
        return false;
    }
    QSqlQuery query(m_connection);
    return runStatement(query, QStringLiteral("DELETE FROM ai_analysis_state WHERE asset_key=?"),
                        {assetKey}, error);
}

bool Database::clearAiAnalysisStateForFolder(qint64 folderId, QString *error)
{
    // Zero is what addFolder() returns on failure, so an unchecked result is refused here rather
    // than quietly matching nothing.
    if (folderId <= 0 || !isOpen()) {
        setError(error, QStringLiteral("A valid folder is required."));
        return false;
    }
    QSqlQuery query(m_connection);
    // Reaches the keys that have a row in `assets` for this folder at the moment; the state of a
    // key without such a row stays until clearAllAiAnalysisState().
    return runStatement(query,
                        QStringLiteral("DELETE FROM ai_analysis_state WHERE asset_key IN (SELECT "
                                       "key FROM assets WHERE folder_id=?)"),
                        {folderId}, error);
}

bool Database::clearAllAiAnalysisState(QString *error)
{
    if (!isOpen()) {
        setError(error, QStringLiteral("Database is not open."));
        return false;
    }
    QSqlQuery query(m_connection);
    return runStatement(query, QStringLiteral("DELETE FROM ai_analysis_state"), {}, error);
}

bool Database::clearAiTagsForAsset(const QString &assetKey, QString *error)
{
    if (!isOpen() || assetKey.isEmpty()) {
        setError(error, QStringLiteral("Asset key is required."));
        return false;
    }
    // The state has to go with the tags: if it stayed, aiAnalysisStateIsCurrent() would still say
    // yes and the asset would be left without tags.
    return runInTransaction(
        {{QStringLiteral("DELETE FROM asset_tags WHERE asset_key=? AND lower(source)=lower(?)"),
          {assetKey, QStringLiteral("ai")}},
         {QStringLiteral("DELETE FROM ai_analysis_state WHERE asset_key=?"), {assetKey}}},
        QStringLiteral("Unable to start database transaction."),
        QStringLiteral("Unable to commit AI tag removal."), error);
}

bool Database::clearAiTagsForFolder(qint64 folderId, QString *error)
{
    if (folderId <= 0 || !isOpen()) {
        setError(error, QStringLiteral("A valid folder is required."));
        return false;
    }
    // Both statements find the assets through the folder, and neither touches `assets`, so their
    // order is free. In the first the source comes before the folder id, as its question marks do.
    return runInTransaction(
        {{QStringLiteral("DELETE FROM asset_tags WHERE lower(source)=lower(?) AND asset_key IN "
                         "(SELECT key FROM assets WHERE folder_id=?)"),
          {QStringLiteral("ai"), folderId}},
         {QStringLiteral("DELETE FROM ai_analysis_state WHERE asset_key IN (SELECT key FROM "
                         "assets WHERE folder_id=?)"),
          {folderId}}},
        QStringLiteral("Unable to start database transaction."),
        QStringLiteral("Unable to commit AI tag removal."), error);
}

bool Database::clearAllAiTags(QString *error)
{
    if (!isOpen()) {
        setError(error, QStringLiteral("Database is not open."));
        return false;
    }
    // Does not go through `assets`, so it also clears tags and states whose key no longer has an
    // asset.
    return runInTransaction(
        {{QStringLiteral("DELETE FROM asset_tags WHERE lower(source)=lower(?)"),
          {QStringLiteral("ai")}},
         {QStringLiteral("DELETE FROM ai_analysis_state"), {}}},
        QStringLiteral("Unable to start database transaction."),
        QStringLiteral("Unable to commit AI tag removal."), error);
}

// The delete comes first, so the new list replaces the old one, and an empty list leaves the asset
// unclassified. An entry whose path is blank after trimming is skipped rather than failing the
// whole edit.
QList<QPair<QString, QVariantList>> Database::classificationStatements(
    const QString &assetKey, const QList<AssetClassification> &classifications,
    const QString &taxonomySignature)
{
    QList<QPair<QString, QVariantList>> statements{
        {QStringLiteral("DELETE FROM asset_classifications WHERE asset_key=?"), {assetKey}}};
    for (const AssetClassification &classification : classifications) {
        const QString path = classification.taxonomyPath.trimmed();
        if (path.isEmpty())
            continue;
        // Writes the signature passed in, not the one inside each AssetClassification, which tells
        // where a row that was read came from. All rows of one call thus carry the same signature.
        statements.append(
            {QStringLiteral("INSERT OR REPLACE INTO asset_classifications(asset_key,"
                            "taxonomy_path,facet,taxonomy_signature) VALUES(?,?,?,?)"),
             {assetKey, path, classification.facet.trimmed(), taxonomySignature}});
    }
    return statements;
}

bool Database::replaceClassificationsForAsset(const QString &assetKey,
                                              const QList<AssetClassification> &classifications,
                                              const QString &taxonomySignature, QString *error)
{
    if (!isOpen() || assetKey.isEmpty()) {
        setError(error, QStringLiteral("Asset key is required."));
        return false;
    }
    const QList<QPair<QString, QVariantList>> statements =
        classificationStatements(assetKey, classifications, taxonomySignature);
    return runInTransaction(statements, QStringLiteral("Unable to start database transaction."),
                            QStringLiteral("Unable to commit classifications."), error);
}

// Empty for an unclassified asset and for a failed read alike; readClassifications() tells them
// apart.
QList<AssetClassification> Database::classificationsForAsset(const QString &assetKey) const
{
    QList<AssetClassification> result;
    if (!isOpen() || assetKey.isEmpty())
        return result;
    readClassifications(assetKey, &result, nullptr);
    return result;
}

// Appends to the given list without clearing it. The columns are selected in the order of
// AssetClassification's members, which the braces below rely on.
bool Database::readClassifications(const QString &assetKey,
                                   QList<AssetClassification> *classifications,
                                   QString *error) const
{
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    if (!runStatement(query,
                      QStringLiteral("SELECT taxonomy_path,facet,taxonomy_signature FROM "
                                     "asset_classifications WHERE asset_key=? ORDER BY "
                                     "taxonomy_path,facet"),
                      {assetKey}, error))
        return false;
    while (query.next())
        classifications->append({query.value(0).toString(), query.value(1).toString(),
                                 query.value(2).toString()});
    return true;
}

QStringList Database::tagsMatching(const QString &text, int limit) const
{
    QStringList result;
    if (!isOpen() || limit <= 0)
        return result;
    // Brought into the form the names are stored in, so " WOO " becomes the pattern "woo%" and
    // finds both "Wood" and "Woodland". An empty text matches all tags, up to the limit.
    const QString normalized = normalizedTag(text);
    QSqlQuery query(m_connection);
    query.setForwardOnly(true);
    // The name is bound twice, once escaped as the pattern and once plain for the comparison that
    // puts an exact match first. The C++ literal's double backslash reaches SQLite as a single
    // one, the sign escapedLikePrefix() puts before wildcards.
    if (!runStatement(query,
                      QStringLiteral("SELECT display_name FROM tags WHERE normalized_name LIKE ? "
                                     "ESCAPE '\\' ORDER BY CASE WHEN normalized_name=? THEN 0 "
                                     "ELSE 1 END,lower(display_name) LIMIT ?"),
                      {escapedLikePrefix(normalized), normalized, limit}, nullptr))
        return result;
    while (query.next())
        result.append(query.value(0).toString());
    return result;
}
