#include "library/PathKeys.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Whether an absolute path is already clean: no doubled separators, no "." or
// ".." parts, no trailing separator (but "/"), no backslash. One pass, as
// this runs several times for every file of a scan.
bool isCleanAbsolute(QStringView path)
{
    const qsizetype n = path.size();
    if (n == 0 || path.at(0) != QLatin1Char('/'))
        return false;
    if (n == 1)
        return true;
    if (path.at(n - 1) == QLatin1Char('/'))
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = path.at(i);
        if (c == QLatin1Char('\\'))
            return false;
        if (c != QLatin1Char('/') || i + 1 == n)
            continue;
        const QChar next = path.at(i + 1);
        if (next == QLatin1Char('/'))
            return false;
        if (next != QLatin1Char('.'))
            continue;
        if (i + 2 == n || path.at(i + 2) == QLatin1Char('/'))
            return false; // "/." part
        if (path.at(i + 2) == QLatin1Char('.') && (i + 3 == n || path.at(i + 3) == QLatin1Char('/')))
            return false; // "/.." part
    }
    return true;
}

} // namespace

QString PathKeys::key(const QString &path)
{
    // Paths from the walk and the database are absolute and clean already;
    // only clean what needs it.
    if (isCleanAbsolute(path))
        return path;
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QStringView PathKeys::lastComponent(QStringView path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString PathKeys::parentOf(const QString &path)
{
    if (path.size() <= 1)
        return QString();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString PathKeys::childOf(const QString &parent, const QString &name)
{
    return parent.endsWith(QLatin1Char('/')) ? parent + name : parent + QLatin1Char('/') + name;
}

bool PathKeys::nameIsAnyOf(QStringView name, std::initializer_list<const char *> names)
{
    for (const char *candidate : names) {
        if (name.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool PathKeys::lessFolded(const QString &a, const QString &b)
{
    const int folded = QString::compare(a.toCaseFolded(), b.toCaseFolded(), Qt::CaseSensitive);
    return folded != 0 ? folded < 0 : a < b;
}

bool PathKeys::isBelow(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.size() > 1 && path.startsWith(QLatin1Char('/'));
    return path.size() > folder.size() + 1 && path.startsWith(folder)
           && path.at(folder.size()) == QLatin1Char('/');
}
