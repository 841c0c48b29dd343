#include "app/KeptEdits.h"

#include "library/AtomicFile.h"
#include "library/Database.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QScopeGuard>

#include <cerrno>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file of edits a user could make by hand in one session is a few KB; one
// past this is not ours, and is set aside unread.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

} // namespace

QString KeptEdits::pathFor(const QString &libraryPath)
{
    return libraryPath + QStringLiteral(".unsaved-edits");
}

QString KeptEdits::reason(const QString &error, const QString &heldBy,
                          const QString &databasePath)
{
    if (Database::isDiskFull(error) || error == qt_error_string(ENOSPC))
        return QStringLiteral("the disk holding %1 is full")
            .arg(QDir::toNativeSeparators(QFileInfo(databasePath).absolutePath()));
    for (const int code : {SQLITE_BUSY, SQLITE_LOCKED}) {
        if (error.contains(QString::fromUtf8(sqlite3_errstr(code)), Qt::CaseInsensitive))
            return QStringLiteral("%1 held the library")
                .arg(heldBy.isEmpty() ? QStringLiteral("another program") : heldBy);
    }
    const QString said = error.trimmed();
    return said.endsWith(QLatin1Char('.')) ? said.chopped(1) : said;
}

bool KeptEdits::isEdit(const QJsonObject &edit)
{
    return edit.value(QStringLiteral("edit")).isString()
           && !edit.value(QStringLiteral("edit")).toString().isEmpty();
}

KeptEdits::Read KeptEdits::read(const QString &path)
{
    Read result;
    const QByteArray name = QFile::encodeName(path);
    // Without blocking: a FIFO put in its place would hold the start until a
    // writer came. What is opened is looked at, not what the name was.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return result;
        result.missing = false;
        result.error = qt_error_string(errno);
        return result;
    }
    result.missing = false;
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        result.error = qt_error_string(errno);
        return result;
    }
    if (!S_ISREG(status.st_mode)) {
        result.error = QStringLiteral("it is not a regular file");
        return result;
    }
    // What is read is counted, whatever size the file claims: one that grows
    // while it is read stops at the bound as one that was larger would.
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            result.error = qt_error_string(errno);
            return result;
        }
        if (got == 0)
            break;
        if (bytes.size() + got > kMaxFileBytes) {
            result.error = QStringLiteral("it is larger than any such file can be");
            return result;
        }
        bytes.append(chunk, got);
    }
    for (const QByteArray &line : bytes.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError parsed;
        const QJsonDocument document = QJsonDocument::fromJson(line, &parsed);
        if (parsed.error != QJsonParseError::NoError || !document.isObject()
            || !isEdit(document.object())) {
            ++result.unreadable;
            continue;
        }
        result.edits.append(document.object());
    }
    return result;
}

bool KeptEdits::write(const QString &path, const QList<QJsonObject> &edits, QString *error)
{
    if (edits.isEmpty()) {
        if (!QFile::exists(path) || QFile::remove(path))
            return true;
        if (error)
            *error = QStringLiteral("%1 could not be removed").arg(path);
        return false;
    }
    QByteArray bytes;
    for (const QJsonObject &edit : edits) {
        bytes += QJsonDocument(edit).toJson(QJsonDocument::Compact);
        bytes += '\n';
    }
    return AtomicFile::write(path, bytes, error);
}

bool KeptEdits::append(const QString &path, const QJsonObject &edit, QString *error)
{
    const QByteArray line = QJsonDocument(edit).toJson(QJsonDocument::Compact) + '\n';
    const QByteArray name = QFile::encodeName(path);
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC
                                                | O_NOCTTY,
                          0600);
    if (fd < 0)
        return fail(qt_error_string(errno));
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return fail(qt_error_string(errno));
    if (!S_ISREG(status.st_mode))
        return fail(QStringLiteral("%1 is not a regular file").arg(path));
    const off_t before = status.st_size;
    const bool created = before == 0;
    // A line cut short (the disk filled in the middle) would join the next
    // one into a line that does not read: it is cut off again.
    const auto undo = [&](int code) {
        // What the failed write created goes with it.
        if (created) {
            ::unlink(name.constData());
        } else {
            [[maybe_unused]] const int truncated = ::ftruncate(fd, before);
        }
        return fail(qt_error_string(code));
    };
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t put = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return undo(errno);
        }
        if (put == 0)
            return undo(ENOSPC);
        done += put;
    }
    if (::fsync(fd) != 0)
        return undo(errno);
    if (created) {
        // A new file's name is on the disk only once its folder is.
        const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
        const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return true;
}

bool KeptEdits::remove(const QString &path,
                       const std::function<bool(const QJsonObject &)> &gone, QString *error)
{
    const Read kept = read(path);
    if (kept.missing || !kept.error.isEmpty() || kept.unreadable > 0)
        return true;
    QList<QJsonObject> left = kept.edits;
    left.removeIf(gone);
    if (left.size() == kept.edits.size())
        return true;
    return write(path, left, error);
}

QString KeptEdits::setAside(const QString &path, QString *error)
{
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int number = 0; number < 1000; ++number) {
        QString aside = QStringLiteral("%1.unreadable-%2").arg(path, stamp);
        if (number > 0)
            aside += QStringLiteral("-%1").arg(number);
        if (QFileInfo::exists(aside))
            continue;
        QFile file(path);
        if (file.rename(aside))
            return aside;
        if (error)
            *error = file.errorString();
        return QString();
    }
    if (error)
        *error = QStringLiteral("no free name beside it");
    return QString();
}
