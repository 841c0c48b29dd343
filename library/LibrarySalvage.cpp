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

class Writer
{
public:
    explicit Writer(sqlite3 *handle) : m_handle(handle) {}

    // Runs one statement with its values bound; the number of rows it
    // changed, or -1 when it failed.
    int run(const char *sql, const Row &values)
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_handle, sql, -1, &statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement);
            return -1;
        }
        QList<QByteArray> texts;
        texts.reserve(values.size());
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &value = values.at(i);
            if (value.isNull()) {
                sqlite3_bind_null(statement, i + 1);
            } else if (value.typeId() == QMetaType::LongLong) {
                sqlite3_bind_int64(statement, i + 1, value.toLongLong());
            } else {
                texts.append(value.toString().toUtf8());
                sqlite3_bind_text(statement, i + 1, texts.constLast().constData(),
                                  int(texts.constLast().size()), SQLITE_STATIC);
            }
        }
        const int result = sqlite3_step(statement);
        sqlite3_finalize(statement);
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
    QList<Row> folders;
    QList<Row> favourites;
    QList<Row> exclusions;
    QList<Row> userTags; // asset key, normalised name, display name
    {
        sqlite3 *source = openDamaged(damaged);
        if (!source) {
            result.unreadable = true;
            return done(true);
        }
        const auto collect = [](QList<Row> *into) {
            return [into](const Row &row) { into->append(row); };
        };
        bool whole = readTable(source, "folders", "path,created,managed", collect(&folders));
        if (!whole && folders.isEmpty()) // older files: no "managed"
            whole = readTable(source, "folders", "path,created,0", collect(&folders));
        whole = readTable(source, "favorites", "asset_key,created", collect(&favourites)) && whole;
        whole = readTable(source, "asset_exclusions", "asset_key,created", collect(&exclusions))
                && whole;
        QHash<qint64, Row> tags;
        whole = readTable(source, "tags", "id,normalized_name,display_name",
                          [&tags](const Row &row) { tags.insert(row.at(0).toLongLong(), row); })
                && whole;
        whole = readTable(source, "asset_tags", "asset_key,tag_id,source",
                          [&tags, &userTags, &result](const Row &row) {
                              if (row.at(2).toString().compare(QLatin1String("user"),
                                                               Qt::CaseInsensitive)
                                  != 0)
                                  return;
                              const auto tag = tags.constFind(row.at(1).toLongLong());
                              if (tag == tags.constEnd()) {
                                  result.partial = true; // its name was on a damaged page
                                  return;
                              }
                              userTags.append({row.at(0), tag->at(1), tag->at(2)});
                          })
                && whole;
        sqlite3_close(source);
        result.partial = result.partial || !whole;
    }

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
    if (!writer.exec("BEGIN IMMEDIATE")) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(handle));
        sqlite3_close(handle);
        return done(false);
    }
    const auto add = [&](int *count, const char *sql, const Row &values) {
        const int changed = writer.run(sql, values);
        if (changed < 0)
            result.partial = true;
        else
            *count += changed;
    };
    for (const Row &row : std::as_const(folders)) {
        if (row.at(0).toString().isEmpty())
            continue;
        add(&result.folders,
            "INSERT OR IGNORE INTO folders(path,created,managed) VALUES(?,?,?)", row);
    }
    for (const Row &row : std::as_const(favourites)) {
        if (!row.at(0).toString().isEmpty())
            add(&result.favourites,
                "INSERT OR IGNORE INTO favorites(asset_key,created) VALUES(?,?)", row);
    }
    for (const Row &row : std::as_const(exclusions)) {
        if (!row.at(0).toString().isEmpty())
            add(&result.exclusions,
                "INSERT OR IGNORE INTO asset_exclusions(asset_key,created) VALUES(?,?)", row);
    }
    for (const Row &row : std::as_const(userTags)) {
        const QString normalized = row.at(1).toString();
        if (row.at(0).toString().isEmpty() || normalized.isEmpty())
            continue;
        int ignored = 0;
        add(&ignored, "INSERT OR IGNORE INTO tags(normalized_name,display_name) VALUES(?,?)",
            {normalized, row.at(2).toString().isEmpty() ? normalized : row.at(2)});
        add(&result.userTags,
            "INSERT OR IGNORE INTO asset_tags(asset_key,tag_id,source) SELECT ?,id,'user' FROM "
            "tags WHERE normalized_name=?",
            {row.at(0), normalized});
    }
    if (!writer.exec("COMMIT")) {
        const QString text = QString::fromUtf8(sqlite3_errmsg(handle));
        writer.exec("ROLLBACK");
        sqlite3_close(handle);
        if (error)
            *error = text;
        result = Carried();
        return done(false);
    }
    sqlite3_close(handle);
    if (result.partial)
        qWarning().noquote() << "Library salvage: part of" << damaged << "could not be read";
    return done(true);
}
