#include "library/LibrarySalvage.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <sqlite3.h>

#include <functional>
#include <limits>

namespace {

// Past this many failed reads a table is given up: its damage is too wide
// to step over.
constexpr int kFailureLimit = 128;

using Row = QList<QVariant>;

QVariant columnValue(sqlite3_stmt *statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(statement, column)));
    case SQLITE_NULL:
        return QVariant();
    default: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        return QVariant(QString::fromUtf8(text ? text : ""));
    }
    }
}

sqlite3 *openDamaged(const QString &path)
{
    // Read-only; its log is read too. Failing that (no index can be made
    // beside it), as an unchanging file without its log.
    const QByteArray plain = QFile::encodeName(path);
    const QByteArray uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath())
                               .toString(QUrl::FullyEncoded)
                               .toUtf8()
                           + "?immutable=1";
    for (const QByteArray &name : {plain, uri}) {
        sqlite3 *handle = nullptr;
        const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX
                          | (name == uri ? SQLITE_OPEN_URI : 0);
        if (sqlite3_open_v2(name.constData(), &handle, flags, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(handle, 2000);
            sqlite3_stmt *probe = nullptr;
            const bool readable =
                sqlite3_prepare_v2(handle, "SELECT 1 FROM sqlite_master LIMIT 1", -1, &probe,
                                   nullptr)
                    == SQLITE_OK
                && sqlite3_step(probe) != SQLITE_ERROR;
            sqlite3_finalize(probe);
            if (readable)
                return handle;
        }
        sqlite3_close(handle);
    }
    return nullptr;
}

// Reads the rows of `columns` of one table in rowid order. A step that
// fails (a damaged page) ends that pass; the next one seeks past the last
// row read, further each time it fails again, so the rows beyond the
// damage are still found. False when the table could not be read whole.
bool readTable(sqlite3 *handle, const char *table, const char *columns,
               const std::function<void(const Row &)> &take)
{
    const QByteArray sql = QByteArray("SELECT rowid,") + columns + " FROM " + table
                           + " WHERE rowid>? ORDER BY rowid";
    qint64 after = 0;
    qint64 skip = 1;
    int failures = 0;
    for (;;) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(handle, sql.constData(), -1, &statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement);
            return false;
        }
        sqlite3_bind_int64(statement, 1, after);
        const int count = sqlite3_column_count(statement);
        int result;
        while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
            Row row;
            row.reserve(count - 1);
            for (int column = 1; column < count; ++column)
                row.append(columnValue(statement, column));
            after = sqlite3_column_int64(statement, 0);
            skip = 1;
            take(row);
        }
        sqlite3_finalize(statement);
        if (result == SQLITE_DONE)
            return failures == 0;
        if (++failures > kFailureLimit || after > std::numeric_limits<qint64>::max() - skip)
            return false;
        after += skip;
        skip = skip > std::numeric_limits<qint64>::max() / 2 ? skip : skip * 2;
    }
}

// One statement with its values bound (NULL, 64-bit integers, texts),
// finalized when it goes.
class BoundStatement
{
public:
    BoundStatement(sqlite3 *handle, const char *sql, const Row &values)
    {
        if (sqlite3_prepare_v2(handle, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(m_statement);
            m_statement = nullptr;
            return;
        }
        // The texts stay bound (SQLITE_STATIC) as long as the statement.
        m_texts.reserve(values.size());
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &value = values.at(i);
            if (value.isNull()) {
                sqlite3_bind_null(m_statement, i + 1);
            } else if (value.typeId() == QMetaType::LongLong) {
                sqlite3_bind_int64(m_statement, i + 1, value.toLongLong());
            } else {
                m_texts.append(value.toString().toUtf8());
                sqlite3_bind_text(m_statement, i + 1, m_texts.constLast().constData(),
                                  int(m_texts.constLast().size()), SQLITE_STATIC);
            }
        }
    }
    ~BoundStatement() { sqlite3_finalize(m_statement); }
    Q_DISABLE_COPY_MOVE(BoundStatement)

    // One step's result code; SQLITE_ERROR when it could not be prepared.
    int step() { return m_statement ? sqlite3_step(m_statement) : SQLITE_ERROR; }

private:
    sqlite3_stmt *m_statement = nullptr;
    QList<QByteArray> m_texts;
};

class Writer
{
public:
    explicit Writer(sqlite3 *handle) : m_handle(handle) {}

    // Runs one statement with its values bound; the number of rows it
    // changed, or -1 when it failed.
    int run(const char *sql, const Row &values)
    {
        const int result = BoundStatement(m_handle, sql, values).step();
        return result == SQLITE_DONE ? sqlite3_changes(m_handle) : -1;
    }

    bool exec(const char *sql)
    {
        return sqlite3_exec(m_handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3 *m_handle;
};

QString plural(int count, const QString &one, const QString &many)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

// Whether one statement with its values bound yields a row; -1 when it
// could not be run.
int yieldsRow(sqlite3 *handle, const char *sql, const Row &values)
{
    const int result = BoundStatement(handle, sql, values).step();
    return result == SQLITE_ROW ? 1 : result == SQLITE_DONE ? 0 : -1;
}

// The user's own rows of a library file, as far as they read.
struct UserRows
{
    QList<Row> folders;    // path, created, managed
    QList<Row> favourites; // asset key, created
    QList<Row> exclusions; // asset key, created
    QList<Row> userTags;   // asset key, normalised name, display name
    QList<Row> removedFiles; // path, asset key: the files of each asset the user removed
    bool partial = false;  // some could not be read
};

// Whether the file has the table; one made by an older version may lack it.
bool hasTable(sqlite3 *handle, const char *table)
{
    return yieldsRow(handle, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?",
                     {QString::fromLatin1(table)})
           == 1;
}

// False when the file could not be read at all.
bool gather(const QString &file, UserRows *into)
{
    sqlite3 *source = openDamaged(file);
    if (!source)
        return false;
    const auto collect = [](QList<Row> *rows) {
        return [rows](const Row &row) { rows->append(row); };
    };
    bool whole = readTable(source, "folders", "path,created,managed", collect(&into->folders));
    if (!whole && into->folders.isEmpty()) // older files: no "managed"
        whole = readTable(source, "folders", "path,created,0", collect(&into->folders));
    whole = readTable(source, "favorites", "asset_key,created", collect(&into->favourites))
            && whole;
    whole = readTable(source, "asset_exclusions", "asset_key,created", collect(&into->exclusions))
            && whole;
    QHash<qint64, Row> tags;
    whole = readTable(source, "tags", "id,normalized_name,display_name",
                      [&tags](const Row &row) { tags.insert(row.at(0).toLongLong(), row); })
            && whole;
    whole = readTable(source, "asset_tags", "asset_key,tag_id,source",
                      [&tags, into](const Row &row) {
                          if (row.at(2).toString().compare(QLatin1String("user"),
                                                           Qt::CaseInsensitive)
                              != 0)
                              return;
                          const auto tag = tags.constFind(row.at(1).toLongLong());
                          if (tag == tags.constEnd()) {
                              into->partial = true; // its name was on a damaged page
                              return;
                          }
                          into->userTags.append({row.at(0), tag->at(1), tag->at(2)});
                      })
            && whole;
    if (hasTable(source, "removed_asset_files"))
        whole = readTable(source, "removed_asset_files", "path,asset_key",
                          collect(&into->removedFiles))
                && whole;
    sqlite3_close(source);
    into->partial = into->partial || !whole;
    return true;
}

} // namespace

QString LibrarySalvage::Carried::summary() const
{
    QStringList parts;
    if (folders > 0)
        parts.append(plural(folders, QStringLiteral("folder"), QStringLiteral("folders")));
    if (favourites > 0)
        parts.append(plural(favourites, QStringLiteral("favourite"), QStringLiteral("favourites")));
    if (userTags > 0)
        parts.append(plural(userTags, QStringLiteral("tag"), QStringLiteral("tags")));
    if (exclusions > 0)
        parts.append(plural(exclusions, QStringLiteral("removed asset"),
                            QStringLiteral("removed assets")));
    return parts.join(QStringLiteral(", "));
}

void LibrarySalvage::Carried::add(const Carried &other)
{
    folders += other.folders;
    favourites += other.favourites;
    exclusions += other.exclusions;
    userTags += other.userTags;
    partial = partial || other.partial;
}

bool LibrarySalvage::carryOver(const QString &damaged, const QString &target, Carried *carried,
                               QString *error)
{
    Carried result;
    const auto done = [&](bool ok) {
        if (carried)
            *carried = result;
        return ok;
    };
    if (!QFileInfo(damaged).isFile() || QFileInfo(damaged).size() == 0)
        return done(true);

    // Everything readable is gathered before the sound file is touched.
    UserRows rows;
    if (!gather(damaged, &rows)) {
        result.unreadable = true;
        return done(true);
    }
    result.partial = rows.partial;

    sqlite3 *handle = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(target).constData(), &handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        sqlite3_close(handle);
        if (error)
            *error = QStringLiteral("Could not open %1.").arg(target);
        return done(false);
    }
    sqlite3_busy_timeout(handle, 2000);
    Writer writer(handle);
    // A plain journal: no log is left beside the file that is renamed into
    // place next; the library's own connection sets its mode when it opens.
    writer.exec("PRAGMA journal_mode=DELETE");
    // A disk found full ends the carry: what it wrote so far is rolled back,
    // and a partial carry must not pass for rows the damage hid.
    const auto fail = [&](bool full) {
        const QString text = QString::fromUtf8(sqlite3_errmsg(handle));
        writer.exec("ROLLBACK");
        sqlite3_close(handle);
        if (error)
            *error = text;
        result = Carried();
        result.full = full;
        return done(false);
    };
    const auto isFull = [handle] {
        const int code = sqlite3_errcode(handle) & 0xff;
        return code == SQLITE_FULL;
    };
    if (!writer.exec("BEGIN IMMEDIATE"))
        return fail(isFull());
    bool full = false;
    const auto add = [&](int *count, const char *sql, const Row &values) {
        if (full)
            return;
        const int changed = writer.run(sql, values);
        if (changed >= 0)
            *count += changed;
        else if (isFull())
            full = true;
        else
            result.partial = true;
    };
    for (const Row &row : std::as_const(rows.folders)) {
        if (row.at(0).toString().isEmpty())
            continue;
        add(&result.folders,
            "INSERT OR IGNORE INTO folders(path,created,managed) VALUES(?,?,?)", row);
    }
    int ignored = 0;
    for (const Row &row : std::as_const(rows.favourites)) {
        if (row.at(0).toString().isEmpty())
            continue;
        add(&result.favourites,
            "INSERT OR IGNORE INTO favorites(asset_key,created) VALUES(?,?)", row);
    }
    // A removal keeps the files it removed, so that a later scan that gives
    // them another key keeps them removed: the damaged file's record of
    // them, and, for a removal made since the copy, the files the copy still
    // holds in that asset. Here too a copy written by an older version lacks
    // the table.
    add(&ignored,
        "CREATE TABLE IF NOT EXISTS removed_asset_files(path TEXT NOT NULL,asset_key TEXT NOT "
        "NULL,PRIMARY KEY(path,asset_key))",
        {});
    for (const Row &row : std::as_const(rows.exclusions)) {
        if (row.at(0).toString().isEmpty())
            continue;
        const int before = result.exclusions;
        add(&result.exclusions,
            "INSERT OR IGNORE INTO asset_exclusions(asset_key,created) VALUES(?,?)", row);
        if (result.exclusions > before) {
            add(&ignored,
                "INSERT OR IGNORE INTO removed_asset_files(path,asset_key) SELECT f.path,a.key "
                "FROM assets a JOIN asset_files af ON af.asset_id=a.id JOIN files f ON "
                "f.id=af.file_id WHERE a.key=?",
                {row.at(0)});
            // A removal carried remembers its files (see
            // Database::removeAsset), whatever the damage left of its record.
            add(&ignored, "INSERT OR IGNORE INTO removed_asset_files(path,asset_key) VALUES('',?)",
                {row.at(0)});
        }
    }
    // The empty path is carried too: it says the removal remembers its
    // files.
    for (const Row &row : std::as_const(rows.removedFiles)) {
        if (!row.at(0).isNull() && !row.at(1).toString().isEmpty())
            add(&ignored, "INSERT OR IGNORE INTO removed_asset_files(path,asset_key) VALUES(?,?)",
                row);
    }
    for (const Row &row : std::as_const(rows.userTags)) {
        const QString normalized = row.at(1).toString();
        if (row.at(0).toString().isEmpty() || normalized.isEmpty())
            continue;
        add(&ignored, "INSERT OR IGNORE INTO tags(normalized_name,display_name) VALUES(?,?)",
            {normalized, row.at(2).toString().isEmpty() ? normalized : row.at(2)});
        add(&result.userTags,
            "INSERT OR IGNORE INTO asset_tags(asset_key,tag_id,source) SELECT ?,id,'user' FROM "
            "tags WHERE normalized_name=?",
            {row.at(0), normalized});
    }
    if (full)
        return fail(true);
    if (!writer.exec("COMMIT"))
        return fail(isFull());
    sqlite3_close(handle);
    if (result.partial)
        qWarning().noquote() << "Library salvage: part of" << damaged << "could not be read";
    return done(true);
}

sqlite3 *LibrarySalvage::openForReading(const QString &path)
{
    return openDamaged(path);
}

int LibrarySalvage::notFoundIn(const QString &source, const QString &library)
{
    UserRows rows;
    if (!gather(source, &rows))
        return 0; // nothing in it can be read: nothing to lose
    sqlite3 *handle = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(library).constData(), &handle,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        sqlite3_close(handle);
        return -1;
    }
    sqlite3_busy_timeout(handle, 2000);
    int missing = 0;
    bool readable = true;
    const auto count = [&](const char *sql, const Row &values) {
        const int found = yieldsRow(handle, sql, values);
        if (found < 0)
            readable = false;
        else if (found == 0)
            ++missing;
    };
    // Folder paths are one folder whatever their ASCII letter case, as the
    // library itself takes them.
    for (const Row &row : std::as_const(rows.folders)) {
        if (!row.at(0).toString().isEmpty())
            count("SELECT 1 FROM folders WHERE lower(path)=lower(?)", {row.at(0)});
    }
    for (const Row &row : std::as_const(rows.favourites)) {
        if (!row.at(0).toString().isEmpty())
            count("SELECT 1 FROM favorites WHERE asset_key=?", {row.at(0)});
    }
    for (const Row &row : std::as_const(rows.exclusions)) {
        if (!row.at(0).toString().isEmpty())
            count("SELECT 1 FROM asset_exclusions WHERE asset_key=?", {row.at(0)});
    }
    for (const Row &row : std::as_const(rows.removedFiles)) {
        if (!row.at(0).toString().isEmpty() && !row.at(1).toString().isEmpty())
            count("SELECT 1 FROM removed_asset_files WHERE path=? AND asset_key=?",
                  {row.at(0), row.at(1)});
    }
    for (const Row &row : std::as_const(rows.userTags)) {
        if (!row.at(0).toString().isEmpty() && !row.at(1).toString().isEmpty())
            count("SELECT 1 FROM asset_tags a JOIN tags t ON t.id=a.tag_id WHERE a.asset_key=? "
                  "AND t.normalized_name=? AND a.source='user'",
                  {row.at(0), row.at(1)});
    }
    sqlite3_close(handle);
    return readable ? missing : -1;
}
