#include "app/KeptEdits.h"

#include "library/AtomicFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QScopeGuard>

#include <cerrno>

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
