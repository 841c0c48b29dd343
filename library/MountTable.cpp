/*
 * Turns the kernel's mount table into mount points and answers which of them lie below a folder or
 * hold a path. Text flows one way: tableText reads the file in one bounded pass, readLine checks
 * and decodes each line, and parse or parseMounts collects the results. Nothing is cached, so a
 * caller sees the mounts of the moment it asks. The only shared state is the table path, which
 * setTablePath replaces.
 */
#include "library/MountTable.h"

#include "library/PathKeys.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Returned by reference so that setTablePath can assign through it; no lock guards it. While it is
// empty, tableText reads the system's table.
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
        // A signal came before any byte was read: try again rather than take it for the end.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, qsizetype(got));
    }
    ::close(fd);
    // The loop adds whole chunks, so the text can pass the limit by almost one buffer.
    if (text.size() > MountTable::kMaxTableBytes) {
        // The last line may be cut: it is dropped.
        text.truncate(MountTable::kMaxTableBytes);
        // Without a line feed lastIndexOf gives -1, so nothing is kept.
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
        // A backslash without three octal digits after it stays as it is.
        if (field.at(i) == '\\' && i + 3 < field.size() && isOctal(field.at(i + 1))
            && isOctal(field.at(i + 2)) && isOctal(field.at(i + 3))) {
            // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a blank.
            const int value = (field.at(i + 1) - '0') * 64 + (field.at(i + 2) - '0') * 8
                              + (field.at(i + 3) - '0');
            // Three octal digits reach 511; "\400" (256) fits no byte and is copied unchanged.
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

// The fields of a mountinfo line with its mount point decoded, or false:
// "36 35 98:0 /root /mount/point options ... - type source options"; the
// fields hold no blank.
bool readLine(const QByteArray &line, QList<QByteArray> *fields, QString *point)
{
    *fields = line.split(' ');
    // Splitting comes before decoding, since a decoded blank in the mount point would shift the
    // fields.
    if (fields->size() < 5 || !isDigits(fields->at(0)) || !isDigits(fields->at(1))
        || !fields->at(4).startsWith('/'))
        return false;
    const QByteArray decoded = unescaped(fields->at(4));
    if (decoded.contains('\0'))
        return false;
    *point = QFile::decodeName(decoded);
    return true;
}

} // namespace

QStringList MountTable::parse(const QByteArray &mountinfo)
{
    QStringList mounts;
    QList<QByteArray> fields;
    QString point;
    for (const QByteArray &line : mountinfo.split('\n')) {
        if (readLine(line, &fields, &point))
            mounts.append(point);
    }
    return mounts;
}

QList<MountTable::Mount> MountTable::parseMounts(const QByteArray &mountinfo)
{
    QList<Mount> mounts;
    QList<QByteArray> fields;
    QString point;
    for (const QByteArray &line : mountinfo.split('\n')) {
        if (!readLine(line, &fields, &point))
            continue;
        const QList<QByteArray> device = fields.at(2).split(':');
        bool idOk = false;
        bool majorOk = false;
        bool minorOk = false;
        Mount mount;
        mount.id = fields.at(0).toLongLong(&idOk);
        // The digit check also turns away signs, which toUInt would accept. If it fails, both
        // flags stay false and the line is dropped below.
        if (device.size() == 2 && isDigits(device.at(0)) && isDigits(device.at(1))) {
            mount.major = device.at(0).toUInt(&majorOk);
            mount.minor = device.at(1).toUInt(&minorOk);
        }
        if (!idOk || !majorOk || !minorOk)
            continue;
        mount.point = point;
        mounts.append(mount);
    }
    return mounts;
}

QByteArray MountTable::tableText()
{
    return readTable(tablePath().isEmpty() ? QStringLiteral("/proc/self/mountinfo") : tablePath());
}

QStringList MountTable::mountPoints()
{
    return parse(tableText());
}

QString MountTable::mountPointOf(const QString &path, const QStringList &mountPoints)
{
    QString deepest = QStringLiteral("/");
    for (const QString &point : mountPoints) {
        // Strictly longer, so of equal points the first stays.
        if (point.size() > deepest.size() && (path == point || PathKeys::isBelow(path, point)))
            deepest = point;
    }
    return deepest;
}

QStringList MountTable::mountPointsBelow(const QString &folder)
{
    const QStringList table = parse(tableText());
    QStringList below;
    if (table.isEmpty())
        return below;
    // The table names folders as the system resolves them.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // The canonical path is empty when the folder does not exist; the path as given then serves.
    const QString resolved = canonical.isEmpty() ? folder : canonical;
    for (const QString &point : table) {
        if (!PathKeys::isBelow(point, resolved))
            continue;
        // With folder "/home/lib" resolved to "/data/lib", the point "/data/lib/usb" becomes
        // "/home/lib/usb". For a resolved "/", cutting one character would lose the separator, so
        // the whole point is appended.
        const QString spelt = resolved == QLatin1String("/")
                                  ? (folder == QLatin1String("/") ? point : folder + point)
                                  : folder + point.mid(resolved.size());
        // Mounts stacked on one folder list the same point more than once.
        if (!below.contains(spelt))
            below.append(spelt);
    }
    return below;
}

void MountTable::setTablePath(const QString &path)
{
    tablePath() = path;
}
