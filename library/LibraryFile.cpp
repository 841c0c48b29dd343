#include "library/LibraryFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kWal = QStringLiteral("-wal");
const QString kShm = QStringLiteral("-shm");

QMutex &holdMutex()
{
    static QMutex mutex;
    return mutex;
}

QHash<QString, QString> &holds()
{
    static QHash<QString, QString> paths;
    return paths;
}

QString holdKey(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool exists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Puts a finished file's bytes on the disk before it is renamed into place,
// so a crash right after cannot leave the new name on an empty file.
bool syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool renameOver(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

QString sqliteText(sqlite3 *handle)
{
    return QString::fromUtf8(handle ? sqlite3_errmsg(handle) : "out of memory");
}

// Runs a statement to its end and gives its rows' first column.
bool rows(sqlite3 *handle, const char *sql, QStringList *out, const QString &bound = QString())
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) != SQLITE_OK)
        return false;
    QByteArray text;
    if (!bound.isNull()) {
        text = bound.toUtf8();
        sqlite3_bind_text(statement, 1, text.constData(), int(text.size()), SQLITE_STATIC);
    }
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        if (out) {
            const auto *value = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
            out->append(QString::fromUtf8(value ? value : ""));
        }
    }
    sqlite3_finalize(statement);
    return result == SQLITE_DONE;
}

// The file's own account of damage: empty when SQLite finds it sound.
QString damageOf(sqlite3 *handle)
{
    QStringList report;
    if (!rows(handle, "PRAGMA quick_check(3)", &report))
        return sqliteText(handle);
    if (report == QStringList{QStringLiteral("ok")})
        return QString();
    return report.isEmpty() ? QStringLiteral("the integrity check gave no answer")
                            : report.join(QStringLiteral("; "));
}

sqlite3 *openExisting(const QString &path, int flags)
{
    sqlite3 *handle = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &handle, flags | SQLITE_OPEN_NOMUTEX,
                        nullptr)
        != SQLITE_OK) {
        sqlite3_close(handle);
        return nullptr;
    }
    sqlite3_busy_timeout(handle, 2000);
    return handle;
}

} // namespace

LibraryFile::Found LibraryFile::inspect(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return Found::Missing;
    if (info.isFile() && info.size() == 0) {
        // In write-ahead mode a fresh file's content may all be in its log.
        const QFileInfo wal(path + kWal);
        if (!wal.exists() || wal.size() == 0)
            return Found::Empty;
    }
    return Found::Present;
}

QString LibraryFile::backupPath(const QString &path)
{
    return path + QStringLiteral(".backup");
}

QDateTime LibraryFile::backupTime(const QString &path)
{
    const QFileInfo info(backupPath(path));
    return info.isFile() ? info.lastModified() : QDateTime();
}

QString LibraryFile::setAside(const QString &path, QString *error)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; exists(target) || exists(target + kWal) || exists(target + kShm); ++n)
        target = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    const bool hadFile = exists(path);
    if (hadFile && !renameOver(path, target)) {
        if (error)
            *error = QStringLiteral("Could not rename %1: %2").arg(path, qt_error_string(errno));
        return QString();
    }
    // The log and its index go with the file: left behind, SQLite would
    // read them into whatever file is made at the path next.
    for (const QString &suffix : {kWal, kShm}) {
        if (exists(path + suffix) && !renameOver(path + suffix, target + suffix)) {
            if (error)
                *error = QStringLiteral("Could not rename %1: %2")
                             .arg(path + suffix, qt_error_string(errno));
            return QString();
        }
    }
    return hadFile ? target : QString();
}

LibraryFile::Maintenance LibraryFile::maintain(const QString &path, qint64 backupAge)
{
    Maintenance result;
    sqlite3 *handle = openExisting(path, SQLITE_OPEN_READWRITE);
    if (!handle) {
        result.error = QStringLiteral("Could not open %1 for its upkeep.").arg(path);
        return result;
    }
    result.damage = damageOf(handle);
    if (!result.damage.isEmpty()) {
        sqlite3_close(handle);
        return result;
    }
    // Best effort: copied without holding up writers. A log left far larger
    // than a run keeps it (by a write that was cut short) is then cut to
    // nothing, only if that can be done at once; an ordinary one is left
    // alone, since emptying it would make another connection's write that
    // began meanwhile start again.
    if (!rows(handle, "PRAGMA wal_checkpoint(PASSIVE)", nullptr))
        result.error = sqliteText(handle);
    if (QFileInfo(path + kWal).size() > kLogSizeLimit) {
        sqlite3_busy_timeout(handle, 0);
        rows(handle, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr);
        sqlite3_busy_timeout(handle, 2000);
    }

    const QDateTime last = backupTime(path);
    const bool due = !last.isValid()
                     || last.secsTo(QDateTime::currentDateTime()) >= backupAge
                     || last > QDateTime::currentDateTime().addSecs(60);
    QStringList hasFolders;
    if (due && rows(handle, "SELECT EXISTS(SELECT 1 FROM folders)", &hasFolders)
        && hasFolders == QStringList{QStringLiteral("1")}) {
        const QString backup = backupPath(path);
        const QString partial = backup + QStringLiteral(".part");
        QFile::remove(partial);
        if (!rows(handle, "VACUUM INTO ?", nullptr, partial)) {
            result.error = sqliteText(handle);
            result.copyFailed = true;
            QFile::remove(partial);
        } else if (!syncFile(partial) || !renameOver(partial, backup)) {
            result.error = QStringLiteral("Could not keep the copy of the library: %1")
                               .arg(qt_error_string(errno));
            result.copyFailed = true;
            QFile::remove(partial);
        } else {
            result.backupWritten = true;
        }
    }
    sqlite3_close(handle);
    return result;
}

bool LibraryFile::copyHoldsAssets(const QString &path)
{
    const QString backup = backupPath(path);
    if (!QFileInfo(backup).isFile())
        return false;
    sqlite3 *handle = openExisting(backup, SQLITE_OPEN_READONLY);
    if (!handle)
        return false;
    QStringList holds;
    const bool read = rows(handle, "SELECT EXISTS(SELECT 1 FROM assets)", &holds);
    sqlite3_close(handle);
    return read && holds == QStringList{QStringLiteral("1")};
}

LibraryFile::Maintenance LibraryFile::keepFirstCopy(const QString &path)
{
    if (copyHoldsAssets(path))
        return Maintenance();
    return maintain(path, 0);
}

bool LibraryFile::restoreBackup(const QString &path, QString *setAsideAs, QString *error,
                                const QString &carryFrom, LibrarySalvage::Carried *carried)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const QString backup = backupPath(path);
    if (!QFileInfo(backup).isFile())
        return fail(QStringLiteral("There is no copy of the library to restore."));
    const QString partial = path + QStringLiteral(".restore.part");
    QFile::remove(partial);
    if (!QFile::copy(backup, partial)) {
        QFile::remove(partial);
        return fail(QStringLiteral("Could not copy %1.").arg(backup));
    }
    // The copy must be sound before anything at the path is moved.
    QString damage;
    if (sqlite3 *handle = openExisting(partial, SQLITE_OPEN_READONLY)) {
        damage = damageOf(handle);
        sqlite3_close(handle);
    } else {
        damage = QStringLiteral("it cannot be opened");
    }
    if (!damage.isEmpty()) {
        QFile::remove(partial);
        return fail(QStringLiteral("The copy of the library is damaged too: %1").arg(damage));
    }
    // The user's own rows made since the copy: a failure here keeps the
    // plain copy (the damaged file is set aside whole, not lost).
    LibrarySalvage::Carried salvaged;
    if (!carryFrom.isEmpty()) {
        QString text;
        if (!LibrarySalvage::carryOver(carryFrom, partial, &salvaged, &text)) {
            qWarning().noquote() << "Library salvage:" << text;
            QFile::remove(partial);
            if (!QFile::copy(backup, partial)) {
                QFile::remove(partial);
                return fail(QStringLiteral("Could not copy %1.").arg(backup));
            }
            salvaged = LibrarySalvage::Carried();
            salvaged.partial = true;
        }
    }
    if (!syncFile(partial)) {
        QFile::remove(partial);
        return fail(QStringLiteral("Could not write %1.").arg(partial));
    }
    QString aside;
    if (exists(path) || exists(path + kWal) || exists(path + kShm)) {
        QString text;
        aside = setAside(path, &text);
        if (!text.isEmpty()) {
            QFile::remove(partial);
            return fail(text);
        }
    }
    if (!renameOver(partial, path)) {
        const QString text = qt_error_string(errno);
        QFile::remove(partial);
        return fail(QStringLiteral("Could not put the copy in place: %1").arg(text));
    }
    if (setAsideAs)
        *setAsideAs = aside;
    if (carried)
        *carried = salvaged;
    return true;
}

void LibraryFile::hold(const QString &path, const QString &reason)
{
    QMutexLocker lock(&holdMutex());
    holds().insert(holdKey(path), reason);
}

void LibraryFile::release(const QString &path)
{
    QMutexLocker lock(&holdMutex());
    holds().remove(holdKey(path));
}

QString LibraryFile::heldReason(const QString &path)
{
    QMutexLocker lock(&holdMutex());
    if (holds().isEmpty())
        return QString();
    return holds().value(holdKey(path));
}
