#include "library/LibraryFile.h"

#include "library/DiskFullNotice.h"
#include "library/LibraryLineage.h"
#include "library/SetAsideRecord.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QUrl>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <vector>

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

// Whether the library open on `handle` holds an asset (by key) that the copy
// at `backup` lacks. The copy is attached read-only and looked up through
// its key index; false when it cannot be read.
bool lacksAssets(sqlite3 *handle, const QString &backup)
{
    if (!QFileInfo(backup).isFile())
        return false;
    const QString uri =
        QUrl::fromLocalFile(backup).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=ro");
    if (!rows(handle, "ATTACH DATABASE ? AS copy", nullptr, uri))
        return false;
    QStringList lacks;
    const bool read = rows(handle,
                           "SELECT EXISTS(SELECT 1 FROM main.assets a WHERE NOT EXISTS(SELECT 1 "
                           "FROM copy.assets c WHERE c.key=a.key))",
                           &lacks);
    rows(handle, "DETACH DATABASE copy", nullptr);
    return read && lacks == QStringList{QStringLiteral("1")};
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


// The restore's working copy while it is made; complete, it is renamed to
// the ".restore.part" name.
const QString kFreshRestore = QStringLiteral(".restore.new");

bool isRegularFile(const QString &path)
{
    const QFileInfo info(path);
    return !info.isSymLink() && info.isFile();
}

void removeWithJournal(const QString &path)
{
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
}

bool isDiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

QString fullDiskText(const QString &path)
{
    // Nothing at the path has moved when this is said.
    return DiskFullNotice::failure(QStringLiteral("The copy of the library could not be put back"),
                                   QFileInfo(path).absolutePath(),
                                   QStringLiteral("the library file was left as it was"));
}

// Copies a file's bytes into a new file and puts them on the disk; false
// with the system's error number, so that a full disk can be told.
bool copyBytes(const QString &from, const QString &to, int *error)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = errno;
        return false;
    }
    const int out = ::open(QFile::encodeName(to).constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        *error = errno;
        ::close(in);
        return false;
    }
    std::vector<char> buffer(1 << 20);
    bool copied = true;
    while (copied) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got < 0) {
                *error = errno;
                copied = false;
            }
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                *error = put < 0 ? errno : ENOSPC;
                copied = false;
                break;
            }
            done += put;
        }
    }
    if (copied && ::fsync(out) != 0) {
        *error = errno;
        copied = false;
    }
    if (::close(out) != 0 && copied) {
        *error = errno;
        copied = false;
    }
    ::close(in);
    return copied;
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
    const auto fail = [error](const QString &file) {
        if (error)
            *error = QStringLiteral("Could not rename %1: %2").arg(file, qt_error_string(errno));
        return QString();
    };
    if (!exists(path)) {
        // A log or an index with no file beside it: left by a setting aside
        // cut short. It goes with the file it belongs to, or goes.
        settleLoneLogs(path);
        return QString();
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; exists(target) || exists(target + kWal) || exists(target + kShm); ++n)
        target = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    // Noted first: a cut after the rename must still leave the file known as
    // the one set aside last. A record that cannot be written (a full disk)
    // does not keep the file in use.
    SetAsideRecord::noteSetAside(path, target);
    // The log and its index go with the file: left behind, SQLite would
    // read them into whatever file is made at the path next, and without
    // the log the file lacks what it last wrote. They are linked under the
    // new name first and the file renamed after, so that no cut leaves the
    // file apart from its log; only where links cannot be made are they
    // renamed after it (a cut between is settled by the next setting aside).
    QStringList linked;
    for (const QString &suffix : {kWal, kShm}) {
        if (!exists(path + suffix))
            continue;
        if (::link(QFile::encodeName(path + suffix).constData(),
                   QFile::encodeName(target + suffix).constData())
            == 0)
            linked.append(suffix);
    }
    if (!renameOver(path, target)) {
        const QString text = fail(path);
        for (const QString &suffix : std::as_const(linked))
            QFile::remove(target + suffix);
        return text;
    }
    for (const QString &suffix : {kWal, kShm}) {
        if (!exists(path + suffix))
            continue;
        const bool moved = linked.contains(suffix) ? QFile::remove(path + suffix)
                                                   : renameOver(path + suffix, target + suffix);
        if (!moved)
            return fail(path + suffix);
    }
    return target;
}

void LibraryFile::settleLoneLogs(const QString &path)
{
    const QString last = SetAsideRecord::lastEventSetAside(path);
    for (const QString &suffix : {kWal, kShm}) {
        const QString lone = path + suffix;
        if (!exists(lone))
            continue;
        // Cut between the file's rename and its log's (where links cannot be
        // made): the log joins the file set aside last, where that lacks one
        // and nothing has lived at the path since. Otherwise it is a second
        // name of a set-aside log (a cut before its link here was removed),
        // or the log of no file there is; left here, SQLite would read it
        // into the next file made at the path.
        if (!last.isEmpty() && exists(last) && !exists(last + suffix)
            && renameOver(lone, last + suffix)) {
            qInfo().noquote() << "Library:" << lone << "joined" << last;
            continue;
        }
        if (QFile::remove(lone))
            qInfo().noquote() << "Library: removed" << lone << "with no library beside it";
    }
}

LibraryFile::Maintenance LibraryFile::maintain(const QString &path, qint64 backupAge)
{
    Maintenance result;
    // URIs name the copy read-only where it is compared; the path itself is
    // absolute, never taken for one.
    sqlite3 *handle = openExisting(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI);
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

    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime last = backupTime(path);
    bool due = !last.isValid() || last.secsTo(now) >= backupAge || last > now.addSecs(60);
    if (!due && !copyHoldsAssets(path)) {
        // A copy taken before the library's first scan holds no asset:
        // restored, it would bring back an empty library. One is written as
        // soon as the library holds assets, not a day later.
        QStringList hasAssets;
        due = rows(handle, "SELECT EXISTS(SELECT 1 FROM assets)", &hasAssets)
              && hasAssets == QStringList{QStringLiteral("1")};
    } else if (!due && lacksAssets(handle, backupPath(path))) {
        // Assets found since the copy would be lost to a restore: they are
        // copied within the hour.
        due = last.secsTo(now) >= kRenewAge;
        if (!due)
            result.renewAt = last.addSecs(kRenewAge);
    }
    // The copy of a library a new one replaced (its file damaged or gone)
    // is all that is left of that library's folders, favourites and tags:
    // it stays until the user restores it or lets it go.
    if (due && SetAsideRecord::copyIsLastOfReplaced(path, &result.replacedAs)) {
        due = false;
        result.copyKeptForReplaced = true;
        result.renewAt = QDateTime();
    }
    QStringList hasFolders;
    if (due && rows(handle, "SELECT EXISTS(SELECT 1 FROM folders)", &hasFolders)
        && hasFolders == QStringList{QStringLiteral("1")}) {
        const QString backup = backupPath(path);
        const QString partial = backup + QStringLiteral(".part");
        // A journal an earlier copy cut short left would be played back
        // into the new one.
        removeWithJournal(partial);
        // The library and its copy both take the copy's mark first: a file
        // set aside later holds it, one set aside before does not (see
        // LibraryLineage). A copy without its mark is not written.
        QString markError;
        if (!LibraryLineage::append(handle, QStringLiteral("copy"), &markError)) {
            // Another connection writing (a scan) puts the copy off to the
            // next pass; anything else is a copy that could not be written.
            const int code = sqlite3_errcode(handle) & 0xff;
            result.error = markError;
            result.copyFailed = code != SQLITE_BUSY && code != SQLITE_LOCKED;
        } else if (!rows(handle, "VACUUM INTO ?", nullptr, partial)) {
            result.error = sqliteText(handle);
            result.copyFailed = true;
            removeWithJournal(partial);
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

bool LibraryFile::copyLacksAssets(const QString &path)
{
    sqlite3 *handle = openExisting(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    if (!handle)
        return false;
    const bool lacks = lacksAssets(handle, backupPath(path));
    sqlite3_close(handle);
    return lacks;
}

LibraryFile::Maintenance LibraryFile::renewCopy(const QString &path)
{
    if (!copyHoldsAssets(path))
        return maintain(path, 0);
    // Looked at before the whole pass, which checks the file for damage.
    Maintenance result;
    if (!copyLacksAssets(path))
        return result;
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime last = backupTime(path);
    if (last.isValid() && last <= now && last.secsTo(now) < kRenewAge) {
        result.renewAt = last.addSecs(kRenewAge);
        return result;
    }
    return maintain(path, kRenewAge);
}

bool LibraryFile::restoreBackup(const QString &path, QString *setAsideAs, QString *error,
                                const QString &carryFrom, QList<CarriedFrom> *carried)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const QString backup = backupPath(path);
    if (!QFileInfo(backup).isFile())
        return fail(QStringLiteral("There is no copy of the library to restore."));
    const QString partial = restorePartPath(path);
    const QString fresh = path + kFreshRestore;
    // Left by a restore cut short while it was made: what it holds is still
    // in the files it was made from, all of them still there.
    removeWithJournal(fresh);
    // A log left at the path by a setting aside cut short holds the last
    // writes of the file set aside: it joins it before that is read.
    if (!exists(path))
        settleLoneLogs(path);
    const auto copyFailed = [&](int copyError) {
        removeWithJournal(fresh);
        return fail(isDiskFull(copyError) ? fullDiskText(path)
                                          : QStringLiteral("Could not copy %1: %2.")
                                                .arg(backup, qt_error_string(copyError)));
    };
    int copyError = 0;
    if (!copyBytes(backup, fresh, &copyError))
        return copyFailed(copyError);
    // The copy must be sound before anything at the path is moved.
    QString damage;
    if (sqlite3 *handle = openExisting(fresh, SQLITE_OPEN_READONLY)) {
        damage = damageOf(handle);
        sqlite3_close(handle);
    } else {
        damage = QStringLiteral("it cannot be opened");
    }
    if (!damage.isEmpty()) {
        removeWithJournal(fresh);
        // SQLite's own words are for the log; the user is told what they mean.
        qWarning().noquote() << "Library: the copy's integrity check:" << damage;
        return fail(QStringLiteral("The copy of the library is damaged too: parts of it cannot be "
                                   "read, so it was not put back."));
    }
    // The user's own rows made since the copy: from the damaged file, and
    // from the working copy of a restore cut short before it was put in
    // place, which holds what it carried then (perhaps from another damaged
    // file). That working copy goes only once its rows are in the new one.
    const bool earlierPart = isRegularFile(partial);
    QStringList sources;
    if (!carryFrom.isEmpty())
        sources.append(carryFrom);
    if (earlierPart)
        sources.append(partial);
    QList<CarriedFrom> salvaged;
    for (const QString &source : std::as_const(sources)) {
        LibrarySalvage::Carried one;
        QString text;
        if (LibrarySalvage::carryOver(source, fresh, &one, &text)) {
            salvaged.append({source, source == partial, one});
            continue;
        }
        qWarning().noquote() << "Library salvage:" << text;
        if (one.full) {
            removeWithJournal(fresh);
            return fail(fullDiskText(path));
        }
        if (earlierPart) {
            removeWithJournal(fresh);
            return fail(QStringLiteral("Could not carry over what %1 holds: %2").arg(source, text));
        }
        // Otherwise the plain copy is put back: the damaged file is set
        // aside whole, not lost.
        removeWithJournal(fresh);
        if (!copyBytes(backup, fresh, &copyError))
            return copyFailed(copyError);
        LibrarySalvage::Carried nothing;
        nothing.partial = true;
        salvaged = {{source, false, nothing}};
        break;
    }
    const auto writeFailed = [&](const QString &file, int writeError) {
        removeWithJournal(fresh);
        return fail(isDiskFull(writeError) ? fullDiskText(path)
                                           : QStringLiteral("Could not write %1: %2.")
                                                 .arg(file, qt_error_string(writeError)));
    };
    // The restored library holds the restore's mark: a file set aside from
    // it later tells, by holding it, that the files set aside before were
    // carried by this restore (see LibraryLineage).
    {
        QString markError;
        bool marked = false;
        bool full = false;
        if (sqlite3 *handle = openExisting(fresh, SQLITE_OPEN_READWRITE)) {
            rows(handle, "PRAGMA journal_mode=DELETE", nullptr);
            marked = LibraryLineage::append(handle, QStringLiteral("restore"), &markError);
            full = (sqlite3_errcode(handle) & 0xff) == SQLITE_FULL;
            sqlite3_close(handle);
        }
        if (!marked) {
            removeWithJournal(fresh);
            return fail(full ? fullDiskText(path)
                             : QStringLiteral("Could not write %1: %2.").arg(fresh, markError));
        }
    }
    if (!syncFile(fresh))
        return writeFailed(fresh, errno);
    // The complete working copy takes the place of an earlier one, whose
    // rows it holds now. A journal an earlier version's working copy left
    // would be read into the new one as its own.
    for (const QString &suffix : {QStringLiteral("-journal"), kWal, kShm})
        QFile::remove(partial + suffix);
    if (!renameOver(fresh, partial))
        return writeFailed(partial, errno);
    // Nothing at the path has moved yet: a working copy that holds only what
    // the copy and the file at the path hold goes; one that carried an
    // earlier one's rows stays for the next restore.
    const auto keepPartial = [&](const QString &text) {
        if (!earlierPart)
            QFile::remove(partial);
        return fail(text);
    };
    QString aside;
    if (exists(path) || exists(path + kWal) || exists(path + kShm)) {
        QString text;
        aside = setAside(path, &text);
        if (!text.isEmpty())
            return keepPartial(text);
    }
    if (!renameOver(partial, path)) {
        const QString text = qt_error_string(errno);
        // The file at the path is set aside by now: the working copy stays,
        // and the next restore carries it.
        return fail(QStringLiteral("Could not put the copy in place: %1").arg(text));
    }
    // What was set aside until now has been carried (or was older than the
    // copy): a later restore does not carry it again.
    SetAsideRecord::noteRestored(path);
    if (setAsideAs)
        *setAsideAs = aside;
    if (carried)
        *carried = salvaged;
    return true;
}

QString LibraryFile::restorePartPath(const QString &path)
{
    return path + QStringLiteral(".restore.part");
}

QString LibraryFile::carrySource(const QString &path,
                                 QList<SetAsideRecord::PassedOver> *passedOver)
{
    return SetAsideRecord::carrySource(path, passedOver);
}

void LibraryFile::noteNewLibrary(const QString &path)
{
    SetAsideRecord::noteNewLibrary(path);
}

QStringList LibraryFile::cleanLeftovers(const QString &path)
{
    QStringList removed;
    const auto drop = [&removed](const QString &file) {
        if (exists(file) && !QFileInfo(file).isDir() && QFile::remove(file))
            removed.append(QFileInfo(file).fileName());
    };
    // Working files of a copy or a restore cut short: what they hold is
    // still in the files they were made from.
    drop(path + kFreshRestore);
    drop(path + kFreshRestore + QStringLiteral("-journal"));
    // The copy is written whole under its ".part" name and renamed, never
    // written in place: a journal beside either is left by a copy cut short
    // (a full disk, a kill), and one beside the copy would be played back
    // into it when it is next opened.
    drop(backupPath(path) + QStringLiteral(".part"));
    drop(backupPath(path) + QStringLiteral(".part-journal"));
    drop(backupPath(path) + QStringLiteral("-journal"));
    // A set-aside log or index whose file is not beside it (a setting aside
    // cut short, by this version or an earlier one) belongs to nothing that
    // can be opened: it would only be kept for good.
    {
        const QFileInfo library(path);
        const QDir folder = library.absoluteDir();
        const QString prefix = library.fileName() + QStringLiteral(".damaged-");
        for (const QString &name :
             folder.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System,
                              QDir::Name)) {
            for (const QString &suffix : {kWal, kShm}) {
                const QString file = folder.filePath(name);
                if (name.endsWith(suffix) && !exists(file.chopped(suffix.size())))
                    drop(file);
            }
        }
    }
    // A restore's complete working copy that was never put in place goes
    // when nothing in it can be read, or when the library holds every row
    // of the user's it holds; otherwise it waits for the next restore.
    const QString partial = restorePartPath(path);
    if (!isRegularFile(partial))
        return removed;
    bool sound = false;
    if (sqlite3 *handle = openExisting(partial, SQLITE_OPEN_READONLY)) {
        sound = damageOf(handle).isEmpty();
        sqlite3_close(handle);
    }
    if (!sound || LibrarySalvage::notFoundIn(partial, path) == 0) {
        drop(partial);
        for (const QString &suffix : {QStringLiteral("-journal"), kWal, kShm})
            drop(partial + suffix);
    } else {
        qInfo().noquote() << "Library: kept" << partial
                          << "for the next restore: it holds rows the library lacks";
    }
    return removed;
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
