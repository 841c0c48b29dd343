// The connection's modes and upkeep beside what open() sets up: the
// read-only opening of a file in a place that cannot be written, what a
// failure says of itself (another connection's lock, a damaged file), the
// busy timeout and the checkpoint that empties the write-ahead log.

#include "library/Database.h"

#include "library/DiskFullNotice.h"
#include "library/LibraryFile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <algorithm>

#include <cerrno>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// SQLite's primary result codes the library tells apart.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteIoError = 10;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteFull = 13;
constexpr int kSqliteNotADatabase = 26;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Whether the file, or the folder where SQLite keeps its log beside it,
// cannot be written by this process (a snapshot, a read-only share).
bool inReadOnlyPlace(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    const auto writable = [](const QString &target) {
        return ::faccessat(AT_FDCWD, QFile::encodeName(target).constData(), W_OK, AT_EACCESS) == 0;
    };
    return !writable(info.absoluteFilePath()) || !writable(info.absolutePath());
}

// Whether the system's error behind the connection's last I/O failure is a
// full disk: SQLite says "disk I/O error" when it cannot grow the log's
// index, whatever the cause.
bool diskFullBehind(const QSqlDatabase &connection)
{
    if (!connection.isOpen() || !connection.driver())
        return false;
    const QVariant handle = connection.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return false;
    sqlite3 *sqlite = *static_cast<sqlite3 *const *>(handle.constData());
    const int code = sqlite ? sqlite3_system_errno(sqlite) : 0;
    return code == ENOSPC || code == EDQUOT;
}

} // namespace

bool Database::placeIsReadOnly(const QString &path)
{
    return inReadOnlyPlace(path);
}

bool Database::failOpen(QString *error, const QString &text)
{
    const int primary = m_lastFailureCode & 0xff;
    m_openFailure = primary == kSqliteCorrupt || primary == kSqliteNotADatabase
                        ? OpenFailure::Damaged
                    : primary == kSqliteFull || (primary == kSqliteIoError && diskFullBehind(m_connection))
                        ? OpenFailure::DiskFull
                    : primary == kSqliteBusy || primary == kSqliteLocked
                        ? OpenFailure::Busy
                        : OpenFailure::Other;
    m_openFailureReason = m_lastFailureText.isEmpty() ? text : m_lastFailureText;
    // SQLite's extended code tells one I/O failure from another.
    qWarning().noquote() << "Opening" << m_filePath << "failed: SQLite code" << m_lastFailureCode
                         << text;
    setError(error, text);
    m_connection.close();
    m_readOnly = false;
    return false;
}

bool Database::openReadOnly(QString *error)
{
    // Nothing may be written here, not even the write-ahead log's index:
    // read-only first, then (when there is no log whose commits would be
    // passed over) as an unchanging file.
    const auto attempt = [this](const QString &name, const QString &options) {
        if (!m_connection.isValid())
            m_connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        m_connection.close();
        m_connection.setConnectOptions(options);
        m_connection.setDatabaseName(name);
        if (!m_connection.open()) {
            m_lastFailureCode = m_connection.lastError().nativeErrorCode().toInt();
            m_lastFailureText = m_connection.lastError().databaseText();
            return false;
        }
        QSqlQuery probe(m_connection);
        if (probe.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'")))
            return true;
        noteFailure(probe.lastError());
        probe.finish();
        m_connection.close();
        return false;
    };
    m_lastFailureText.clear();
    bool opened = attempt(m_filePath, QStringLiteral("QSQLITE_OPEN_READONLY"));
    const QFileInfo wal(m_filePath + QStringLiteral("-wal"));
    if (!opened && (!wal.exists() || wal.size() == 0)
        && (m_lastFailureCode & 0xff) != kSqliteCorrupt
        && (m_lastFailureCode & 0xff) != kSqliteNotADatabase) {
        const QString uri = QUrl::fromLocalFile(QFileInfo(m_filePath).absoluteFilePath())
                                .toString(QUrl::FullyEncoded)
                            + QStringLiteral("?immutable=1");
        opened = attempt(uri, QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
    }
    if (!opened) {
        const QString reason = m_lastFailureText.isEmpty()
                                   ? QStringLiteral("it cannot be read")
                                   : m_lastFailureText;
        return failOpen(error, QStringLiteral("Unable to open the library file %1 in its "
                                              "read-only place: %2")
                                   .arg(m_filePath, reason));
    }
    QString text;
    if (!exec(QStringLiteral("PRAGMA busy_timeout=250"), &text))
        return failOpen(error, text);
    // Nothing can be added to the file here: it must hold all the library
    // already.
    QStringList tables;
    {
        QSqlQuery query(m_connection);
        if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'"))) {
            noteFailure(query.lastError());
            return failOpen(error, query.lastError().text());
        }
        while (query.next())
            tables.append(query.value(0).toString());
    }
    static const QStringList required{
        QStringLiteral("folders"),   QStringLiteral("assets"),
        QStringLiteral("files"),     QStringLiteral("asset_files"),
        QStringLiteral("favorites"), QStringLiteral("asset_exclusions"),
        QStringLiteral("tags"),      QStringLiteral("asset_tags"),
        QStringLiteral("asset_classifications"), QStringLiteral("ai_analysis_state")};
    QStringList columns;
    for (const QString &table : {QStringLiteral("folders"), QStringLiteral("files")}) {
        QSqlQuery query(m_connection);
        if (query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
            while (query.next())
                columns.append(query.value(1).toString());
        }
    }
    const bool complete =
        std::all_of(required.cbegin(), required.cend(),
                    [&tables](const QString &table) { return tables.contains(table); })
        && columns.contains(QStringLiteral("managed")) && columns.contains(QStringLiteral("modified"))
        && columns.contains(QStringLiteral("settings_signature"));
    if (!complete) {
        m_lastFailureCode = 0;
        m_lastFailureText.clear();
        return failOpen(error, QStringLiteral("The library file %1 is from an older version and "
                                              "cannot be brought up to date in its read-only "
                                              "place.")
                                   .arg(m_filePath));
    }
    m_readOnly = true;
    qInfo().noquote() << "Library opened read-only:" << m_filePath;
    return true;
}

void Database::close()
{
    if (m_connection.isOpen())
        m_connection.close();
    m_readOnly = false;
}

bool Database::setBusyTimeout(int milliseconds)
{
    return isOpen() && exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(qMax(0, milliseconds)));
}

bool Database::checkpoint(QString *error)
{
    if (!isOpen() || m_readOnly) {
        setError(error, QStringLiteral("Database is not open."));
        return false;
    }
    // First whatever can be copied without holding up any writer; then the
    // log is cut to nothing, only if that can be done at once: waiting for
    // it would keep other connections from writing meanwhile.
    QSqlQuery query(m_connection);
    if (!query.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"))) {
        noteFailure(query.lastError());
        setError(error, query.lastError().text());
        return false;
    }
    query.finish();
    exec(QStringLiteral("PRAGMA busy_timeout=0"));
    const bool truncated = query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    query.finish();
    exec(QStringLiteral("PRAGMA busy_timeout=250"));
    // The row says whether a reader kept part of the log: not a failure.
    if (!truncated) {
        noteFailure(query.lastError());
        setError(error, query.lastError().text());
    }
    return truncated;
}

bool Database::isDiskFull(const QString &errorText)
{
    // SQLite words a full disk the same way wherever the text travels (a
    // writer thread's error, a scan's messages).
    return errorText.contains(QString::fromUtf8(sqlite3_errstr(kSqliteFull)), Qt::CaseInsensitive);
}

QString Database::fullDiskFailure(const QString &failed, const QString &databasePath)
{
    return DiskFullNotice::failure(failed, QFileInfo(databasePath).absolutePath(),
                                   QStringLiteral("the library is unchanged"));
}

QString Database::describeFailure(const QString &failed, const QString &databasePath,
                                  const QString &error)
{
    return isDiskFull(error) ? fullDiskFailure(failed, databasePath) : error;
}

void Database::noteFailure(const QSqlError &failure) const
{
    m_failedInSqlite = true;
    m_lastFailureCode = failure.nativeErrorCode().toInt();
    m_lastFailureText = failure.databaseText();
    const int primary = m_lastFailureCode & 0xff;
    m_lastFailureBusy = primary == kSqliteBusy || primary == kSqliteLocked;
}

