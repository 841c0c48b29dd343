#include "library/FolderNesting.h"

#include "library/PathKeys.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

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
        bool same = named == libraryKey || (!realKey.isEmpty() && realKey == libraryKey);
        bool inside = PathKeys::isBelow(named, libraryKey)
                      || (!realKey.isEmpty() && PathKeys::isBelow(realKey, libraryKey));
        bool around = PathKeys::isBelow(libraryKey, named)
                      || (!realKey.isEmpty() && PathKeys::isBelow(libraryKey, realKey));
        if (!same && !inside && !around)
            continue;
        // Both on disk: their resolved names decide.
        const QString libraryReal = named == libraryKey ? QString() : resolved(library.second);
        if (!realKey.isEmpty() && !libraryReal.isEmpty()) {
            const QString realLibraryKey = keyOf(libraryReal);
            same = realKey == realLibraryKey;
            inside = PathKeys::isBelow(realKey, realLibraryKey);
            around = PathKeys::isBelow(realLibraryKey, realKey);
        }
        if (same) {
            if (relation.same.first == 0)
                relation.same = library;
        } else if (inside) {
            if (relation.enclosing.first == 0)
                relation.enclosing = library;
        } else if (around) {
            relation.enclosed.append(library);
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
        const QString innerKey = keyOf(inner.second);
        for (const Folder &outer : sorted) {
            if (PathKeys::isBelow(innerKey, keyOf(outer.second))) {
                pairs.append({inner, outer});
                break;
            }
        }
    }
    return pairs;
}
