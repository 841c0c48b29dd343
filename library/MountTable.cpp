#include "library/MountTable.h"

#include "library/PathKeys.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString &tablePath()
{
    static QString path;
    return path;
}

// The file read whole, up to the limit. A proc file gives its size as 0, so
// it is read until it ends rather than by its size.
QByteArray readTable(const QString &path)
{
    QByteArray text;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[65536];
    while (text.size() < MountTable::kMaxTableBytes) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, qsizetype(got));
    }
    ::close(fd);
    if (text.size() > MountTable::kMaxTableBytes) {
        // The last line may be cut: it is dropped.
        text.truncate(MountTable::kMaxTableBytes);
        text.truncate(text.lastIndexOf('\n') + 1);
    }
    return text;
}

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

// Undoes the table's escapes: a backslash and three octal digits stand for
// one byte.
QByteArray unescaped(const QByteArray &field)
{
    if (!field.contains('\\'))
        return field;
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size() && isOctal(field.at(i + 1))
            && isOctal(field.at(i + 2)) && isOctal(field.at(i + 3))) {
            const int value = (field.at(i + 1) - '0') * 64 + (field.at(i + 2) - '0') * 8
                              + (field.at(i + 3) - '0');
            if (value <= 0xff) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return out;
}

bool isDigits(const QByteArray &field)
{
    if (field.isEmpty())
        return false;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

QStringList MountTable::parse(const QByteArray &mountinfo)
{
    QStringList mounts;
    for (const QByteArray &line : mountinfo.split('\n')) {
        // "36 35 98:0 /root /mount/point options ... - type source options":
        // the mount point is the fifth field; the fields hold no blank.
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5 || !isDigits(fields.at(0)) || !isDigits(fields.at(1))
            || !fields.at(4).startsWith('/'))
            continue;
        const QByteArray point = unescaped(fields.at(4));
        if (point.contains('\0'))
            continue;
        mounts.append(QFile::decodeName(point));
    }
    return mounts;
}

QStringList MountTable::mountPoints()
{
    const QString source =
        tablePath().isEmpty() ? QStringLiteral("/proc/self/mountinfo") : tablePath();
    return parse(readTable(source));
}

QString MountTable::mountPointOf(const QString &path, const QStringList &mountPoints)
{
    QString deepest = QStringLiteral("/");
    for (const QString &point : mountPoints) {
        if (point.size() > deepest.size() && (path == point || PathKeys::isBelow(path, point)))
            deepest = point;
    }
    return deepest;
}

QStringList MountTable::mountPointsBelow(const QString &folder)
{
    const QString source =
        tablePath().isEmpty() ? QStringLiteral("/proc/self/mountinfo") : tablePath();
    const QStringList table = parse(readTable(source));
    QStringList below;
    if (table.isEmpty())
        return below;
    // The table names folders as the system resolves them.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QString resolved = canonical.isEmpty() ? folder : canonical;
    for (const QString &point : table) {
        if (!PathKeys::isBelow(point, resolved))
            continue;
        const QString spelt = resolved == QLatin1String("/")
                                  ? (folder == QLatin1String("/") ? point : folder + point)
                                  : folder + point.mid(resolved.size());
        if (!below.contains(spelt))
            below.append(spelt);
    }
    return below;
}

void MountTable::setTablePath(const QString &path)
{
    tablePath() = path;
}
