#include "library/SchemaUpgrade.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

const QStringList &tableStatements()
{
    static const QStringList statements{
        QStringLiteral("CREATE TABLE IF NOT EXISTS folders(id INTEGER PRIMARY KEY,path TEXT "
                       "UNIQUE,created TEXT,managed INTEGER DEFAULT 0)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS assets(id INTEGER PRIMARY KEY,folder_id "
                       "INTEGER,key TEXT,name TEXT,folder TEXT,preview TEXT,preview_alias "
                       "TEXT,preview_source TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS files(id INTEGER PRIMARY KEY,folder_id "
                       "INTEGER,path TEXT,name TEXT,folder TEXT,ext TEXT,type TEXT,channel "
                       "TEXT,alias TEXT,preview_alias TEXT,packed TEXT,packed_channels "
                       "TEXT,normal_variant TEXT,lod INTEGER,udim INTEGER,size INTEGER,key "
                       "TEXT,modified INTEGER DEFAULT 0,settings_signature TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS asset_files(asset_id INTEGER,file_id "
                       "INTEGER)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS favorites(asset_key TEXT PRIMARY "
                       "KEY,created TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS asset_exclusions(asset_key TEXT PRIMARY "
                       "KEY,created TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS tags(id INTEGER PRIMARY "
                       "KEY,normalized_name TEXT UNIQUE NOT NULL,display_name TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS asset_tags(asset_key TEXT NOT NULL,tag_id "
                       "INTEGER NOT NULL,source TEXT NOT NULL,PRIMARY "
                       "KEY(asset_key,tag_id,source),FOREIGN KEY(tag_id) REFERENCES tags(id))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS asset_classifications(asset_key TEXT NOT "
                       "NULL,taxonomy_path TEXT NOT NULL,facet TEXT NOT NULL DEFAULT "
                       "'',taxonomy_signature TEXT NOT NULL,PRIMARY "
                       "KEY(asset_key,taxonomy_path,facet))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS ai_analysis_state(asset_key TEXT PRIMARY "
                       "KEY,input_fingerprint TEXT NOT NULL,model_signature TEXT NOT "
                       "NULL,vector_signature TEXT NOT NULL,completed_at_ms INTEGER NOT NULL)"),
        // Which assets have their derived tags and classifications written,
        // and under which taxonomy: a scan drops the marks of the assets it
        // rewrites in its own transaction, so an asset without a current mark
        // still waits for them, whatever cut the work short.
        QStringLiteral("CREATE TABLE IF NOT EXISTS asset_derivations(asset_key TEXT PRIMARY "
                       "KEY,taxonomy_signature TEXT NOT NULL)"),
        // Library folders whose scan has completed at least once; a folder
        // with neither a mark nor rows was never scanned to the end.
        QStringLiteral("CREATE TABLE IF NOT EXISTS scanned_folders(folder_id INTEGER PRIMARY "
                       "KEY,scanned TEXT NOT NULL)"),
        // Library folders whose every row was analysed and grouped under the
        // settings signature given, written with the scan that made it so: a
        // folder without one (stored by an older version, or by older rules,
        // or whose regroup was cut short) is regrouped at the next start.
        QStringLiteral("CREATE TABLE IF NOT EXISTS grouped_folders(folder_id INTEGER PRIMARY "
                       "KEY,settings_signature TEXT NOT NULL)"),
        // Folders inside a library folder that a scan found on a drive of
        // their own: found empty later, the drive is taken for unplugged.
        QStringLiteral("CREATE TABLE IF NOT EXISTS mount_points(folder_id INTEGER NOT NULL,path "
                       "TEXT NOT NULL,PRIMARY KEY(folder_id,path))"),
        // Library folders taken into a folder around them, whose assets may
        // get other keys from its scan (a key can hang on the library
        // folder): the user's rows follow the files to their new keys once
        // that scan has listed them, and the rows go then. With them, the
        // key each of their files was stored under.
        QStringLiteral("CREATE TABLE IF NOT EXISTS taken_in_folders(folder_id INTEGER NOT "
                       "NULL,root TEXT NOT NULL,PRIMARY KEY(folder_id,root))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS taken_in_keys(folder_id INTEGER NOT NULL,path "
                       "TEXT NOT NULL,asset_key TEXT NOT NULL,PRIMARY KEY(folder_id,path,"
                       "asset_key))"),
        // The files each asset the user removed held, by path: wherever a
        // later scan groups them, an asset of nothing but such files is not
        // written (see Database::carryUserRows). A record stays while its
        // file is away (`absent`: found gone by a scan that listed its
        // folder, so that its folder is regrouped once, not at every scan).
        // The user's removal also remembers the empty path, which names no
        // file: a removal without it remembers none (made by a version that
        // kept none).
        QStringLiteral("CREATE TABLE IF NOT EXISTS removed_asset_files(path TEXT NOT NULL,"
                       "asset_key TEXT NOT NULL,absent INTEGER NOT NULL DEFAULT 0,PRIMARY "
                       "KEY(path,asset_key))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_assets_key ON assets(key)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_files_folder_path ON "
                       "files(folder_id,path)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_asset_files_asset ON "
                       "asset_files(asset_id)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_asset_files_file ON "
                       "asset_files(file_id)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_asset_tags_asset ON "
                       "asset_tags(asset_key)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_asset_tags_tag ON asset_tags(tag_id)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_classifications_asset ON "
                       "asset_classifications(asset_key)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_classifications_path ON "
                       "asset_classifications(taxonomy_path)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_ai_analysis_state_completed ON "
                       "ai_analysis_state(completed_at_ms)"),
    };
    return statements;
}

// Columns added after their table was first written: (table, column, the
// statement that adds it).
struct AddedColumn
{
    const char *table;
    const char *column;
    const char *add;
};
constexpr AddedColumn kAddedColumns[] = {
    {"folders", "managed", "ALTER TABLE folders ADD COLUMN managed INTEGER DEFAULT 0"},
    {"files", "modified", "ALTER TABLE files ADD COLUMN modified INTEGER DEFAULT 0"},
    {"files", "settings_signature", "ALTER TABLE files ADD COLUMN settings_signature TEXT"},
    {"removed_asset_files", "absent",
     "ALTER TABLE removed_asset_files ADD COLUMN absent INTEGER NOT NULL DEFAULT 0"},
};

// The one-time steps from any earlier layout, in order.
const QStringList &upgradeSteps()
{
    static const QStringList steps{
        // A removal that remembers its files was the user's, or one a scan
        // carried to a key the user's files took: both are plain removals
        // now, which no file's going lets go (the user's own was told by the
        // empty path). One that remembers none was made by a version that
        // kept none, and keeps to what its key names.
        QStringLiteral("INSERT OR IGNORE INTO removed_asset_files(path,asset_key) SELECT "
                       "DISTINCT '',asset_key FROM removed_asset_files WHERE path<>'' AND "
                       "asset_key IN (SELECT asset_key FROM asset_exclusions)"),
        // Earlier records of the files a favourite or tag stood on (the
        // user's, or those a scan carried): every mark lives on its key now,
        // and the rows they recorded are plain rows of that key.
        QStringLiteral("DROP TABLE IF EXISTS marked_asset_files"),
        QStringLiteral("DROP TABLE IF EXISTS carried_mark_files"),
    };
    return steps;
}

bool runStep(QSqlDatabase &connection, const QString &sql, SchemaUpgrade::Outcome *outcome)
{
    QSqlQuery query(connection);
    if (query.exec(sql))
        return true;
    outcome->ok = false;
    outcome->failure = query.lastError();
    outcome->text = query.lastError().text();
    return false;
}

bool addMissingColumns(QSqlDatabase &connection, SchemaUpgrade::Outcome *outcome)
{
    for (const AddedColumn &added : kAddedColumns) {
        QSqlQuery query(connection);
        if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(added.table)))) {
            outcome->ok = false;
            outcome->failure = query.lastError();
            outcome->text = query.lastError().text();
            return false;
        }
        bool found = false;
        while (!found && query.next())
            found = query.value(1).toString() == QLatin1String(added.column);
        query.finish();
        if (!found && !runStep(connection, QString::fromLatin1(added.add), outcome))
            return false;
    }
    return true;
}

bool ensureTables(QSqlDatabase &connection, SchemaUpgrade::Outcome *outcome)
{
    for (const QString &statement : tableStatements()) {
        if (!runStep(connection, statement, outcome))
            return false;
    }
    return addMissingColumns(connection, outcome);
}

} // namespace

int SchemaUpgrade::versionOf(QSqlDatabase &connection)
{
    QSqlQuery query(connection);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

SchemaUpgrade::Outcome SchemaUpgrade::run(QSqlDatabase &connection)
{
    Outcome outcome;
    {
        QSqlQuery query(connection);
        if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
            outcome.ok = false;
            outcome.failure = query.lastError();
            outcome.text = query.lastError().text();
            return outcome;
        }
        outcome.fromVersion = query.value(0).toInt();
    }
    // A file of this version (or of a later one, which this version reads
    // as far as it knows it) only gains what is missing.
    if (outcome.fromVersion >= kVersion) {
        ensureTables(connection, &outcome);
        return outcome;
    }
    // One transaction, taken for writing at once: the upgrade happens whole
    // or not at all, and the version is its last write.
    if (!runStep(connection, QStringLiteral("BEGIN IMMEDIATE"), &outcome))
        return outcome;
    bool done = ensureTables(connection, &outcome);
    for (const QString &step : upgradeSteps()) {
        if (!done)
            break;
        done = runStep(connection, step, &outcome);
    }
    done = done
           && runStep(connection, QStringLiteral("PRAGMA user_version=%1").arg(kVersion), &outcome)
           && runStep(connection, QStringLiteral("COMMIT"), &outcome);
    if (!done) {
        QSqlQuery rollback(connection);
        rollback.exec(QStringLiteral("ROLLBACK"));
        return outcome;
    }
    outcome.upgraded = true;
    return outcome;
}
