#include "library/FolderNesting.h"

#include "library/PathKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>

namespace {

// The library's own folder identity: the clean path, ASCII letters folded
// (as SQLite's lower() folds them).
QString keyOf(const QString &path)
{
    QString key = QDir::cleanPath(path);
    for (QChar &c : key) {
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return key;
}

QString resolved(const QString &path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

// By case-folded path, then path: the order every "first" here is taken in.
QList<FolderNesting::Folder> ordered(QList<FolderNesting::Folder> folders)
{
    std::sort(folders.begin(), folders.end(),
              [](const FolderNesting::Folder &a, const FolderNesting::Folder &b) {
                  const QString ka = keyOf(a.second).toCaseFolded();
                  const QString kb = keyOf(b.second).toCaseFolded();
                  return ka != kb ? ka < kb : a.second < b.second;
              });
    return folders;
}

enum class Kind { None, Same, Inside, Around };

// How folder `a` stands to folder `b`, both keys.
Kind kindOf(const QString &a, const QString &b)
{
    if (a == b)
        return Kind::Same;
    if (PathKeys::isBelow(a, b))
        return Kind::Inside;
    if (PathKeys::isBelow(b, a))
        return Kind::Around;
    return Kind::None;
}

bool sameDirectory(const QString &a, const QString &b)
{
    struct stat sa;
    struct stat sb;
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0
           && ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
}

// The folders below `base` whose path from it is `relative` but for ASCII
// letter case, as the walk of `base` reaches them (no links followed).
QStringList caseTwins(const QString &base, const QString &relative)
{
    QStringList level{base};
    for (const QString &component : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString wanted = keyOf(component);
        QStringList next;
        for (const QString &folder : std::as_const(level)) {
            for (const QString &name : QDir(folder).entryList(
                     QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                     QDir::Name)) {
                if (keyOf(name) == wanted)
                    next.append(PathKeys::childOf(folder, name));
            }
        }
        level = next;
        if (level.isEmpty())
            break;
    }
    return level;
}

} // namespace

bool FolderNesting::isInside(const QString &inner, const QString &outer)
{
    return PathKeys::isBelow(keyOf(inner), keyOf(outer));
}

FolderNesting::Relation FolderNesting::relate(const QString &folder, const QList<Folder> &folders)
{
    Relation relation;
    const QString named = keyOf(QFileInfo(folder).absoluteFilePath());
    const QString real = resolved(folder);
    const QString realKey = real.isEmpty() ? QString() : keyOf(real);
    for (const Folder &library : ordered(folders)) {
        const QString libraryKey = keyOf(library.second);
        Kind kind = kindOf(named, libraryKey);
        if (kind == Kind::None && !realKey.isEmpty())
            kind = kindOf(realKey, libraryKey);
        if (kind == Kind::None)
            continue;
        const QString libraryReal = named == libraryKey ? QString() : resolved(library.second);
        QString twin;
        bool twinInFolder = false;
        if (!real.isEmpty() && !libraryReal.isEmpty()) {
            // Both on disk: what they are decides, not how they are spelled
            // (a link in a path; on Linux, folders whose names differ only in
            // case are two folders, unless their disk ignores case).
            kind = kindOf(real, libraryReal);
            if (kind == Kind::None) {
                switch (kindOf(keyOf(real), keyOf(libraryReal))) {
                case Kind::Same:
                    if (sameDirectory(real, libraryReal))
                        kind = Kind::Same;
                    else
                        twin = libraryReal;
                    break;
                case Kind::Inside:
                    for (const QString &found :
                         caseTwins(libraryReal, real.mid(libraryReal.size() + 1))) {
                        if (sameDirectory(found, real)) {
                            kind = Kind::Inside;
                            break;
                        }
                        if (twin.isEmpty())
                            twin = found;
                    }
                    break;
                case Kind::Around:
                    for (const QString &found :
                         caseTwins(real, libraryReal.mid(real.size() + 1))) {
                        if (sameDirectory(found, libraryReal)) {
                            kind = Kind::Around;
                            break;
                        }
                        if (twin.isEmpty())
                            twin = found;
                    }
                    twinInFolder = true;
                    break;
                case Kind::None:
                    break;
                }
                if (kind != Kind::None)
                    twin.clear();
            }
        }
        if (!twin.isEmpty()) {
            if (relation.caseTwinOf.first == 0) {
                relation.caseTwinOf = library;
                relation.caseTwin = twin;
                relation.caseTwinInFolder = twinInFolder;
            }
            continue;
        }
        switch (kind) {
        case Kind::Same:
            if (relation.same.first == 0)
                relation.same = library;
            break;
        case Kind::Inside:
            if (relation.enclosing.first == 0)
                relation.enclosing = library;
            break;
        case Kind::Around:
            relation.enclosed.append(library);
            break;
        case Kind::None:
            break;
        }
    }
    return relation;
}

QList<QPair<FolderNesting::Folder, FolderNesting::Folder>> FolderNesting::nested(
    const QList<Folder> &folders)
{
    const QList<Folder> sorted = ordered(folders);
    QList<QPair<Folder, Folder>> pairs;
    for (const Folder &inner : sorted) {
        const QString innerPath = QDir::cleanPath(inner.second);
        for (const Folder &outer : sorted) {
            // Names nesting only when case is ignored may name two folders
            // (Linux tells them apart), and telling needs the disk, which a
            // start must not wait on: both stay, as an earlier version kept
            // them.
            if (PathKeys::isBelow(innerPath, QDir::cleanPath(outer.second))) {
                pairs.append({inner, outer});
                break;
            }
        }
    }
    return pairs;
}
