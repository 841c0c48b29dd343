/*
 * Works out which remembered files have disappeared, by comparing them with a finished walk and
 * asking the disk only about the leftovers. Files the walk met drop out first, then those it found
 * under a path differing only in case, which go to `renamed` when given. What remains is returned
 * if it no longer exists on disk and does not lie on a mount where the walk found no files.
 */
#include "library/GoneRemovedFiles.h"

#include "library/PathKeys.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

QStringList GoneRemovedFiles::of(const QList<QPair<QString, QString>> &remembered,
                                 const std::vector<FolderWalker::Entry> &walked,
                                 const QStringList &mounts,
                                 QList<QPair<QString, QString>> *renamed)
{
    // By folder key case folded, the remembered files (path key to path)
    // the walk has not met. The walk's entries come folder by folder: each
    // folder's key is made once, not each file's.
    QHash<QString, QHash<QString, QString>> unmet;
    QSet<QString> rememberedKeys;
    for (const auto &record : remembered) {
        const QString pathKey = PathKeys::key(record.first);
        unmet[PathKeys::parentOf(pathKey).toCaseFolded()].insert(pathKey, record.first);
        rememberedKeys.insert(pathKey);
    }
    // The walked files, by path key case folded, of the folders where a
    // remembered file was not met by its own name.
    QHash<QString, QString> walkedFolded;
    QString runFolder;
    // Points into `unmet`, so no folder may be added there during the loop: an insertion can move
    // the values.
    QHash<QString, QString> *run = nullptr;
    bool started = false;
    for (const FolderWalker::Entry &entry : walked) {
        if (!started || !(entry.folder.isSharedWith(runFolder) || entry.folder == runFolder)) {
            runFolder = entry.folder;
            const auto found = unmet.find(PathKeys::key(runFolder).toCaseFolded());
            run = found == unmet.end() ? nullptr : &found.value();
            started = true;
        }
        if (!run)
            continue;
        const QString pathKey = PathKeys::key(entry.path);
        if (!run->remove(pathKey))
            walkedFolded.insert(pathKey.toCaseFolded(), entry.path);
    }
    for (auto folder = unmet.begin(); folder != unmet.end(); ++folder) {
        for (auto it = folder->begin(); it != folder->end();) {
            const auto now = walkedFolded.constFind(it.key().toCaseFolded());
            // With "/a/Foo.png" remembered and "/a/foo.png" walked, this is a rename, unless the
            // second is remembered too: then they count as two files and the first may still be
            // gone.
            if (now == walkedFolded.cend() || rememberedKeys.contains(PathKeys::key(*now))) {
                ++it;
                continue;
            }
            if (renamed)
                renamed->append({it.value(), *now});
            it = folder->erase(it);
        }
    }

    const auto walkedBelow = [&walked](const QString &folderKey) {
        // The slash keeps "/lib/a" from matching files in "/lib/ab".
        const QString prefix = folderKey + QLatin1Char('/');
        return std::any_of(walked.cbegin(), walked.cend(), [&prefix](const auto &entry) {
            return entry.path.startsWith(prefix);
        });
    };
    QStringList mountKeys;
    for (const QString &mount : mounts) {
        const QString key = PathKeys::key(mount);
        if (!mountKeys.contains(key))
            mountKeys.append(key);
    }
    // Filled on demand, since each answer may scan the whole walk.
    QHash<QString, bool> mountListed;
    QStringList gone;
    for (const QHash<QString, QString> &files : std::as_const(unmet)) {
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            bool onUnlistedDrive = false;
            for (const QString &mount : std::as_const(mountKeys)) {
                if (!PathKeys::isBelow(it.key(), mount))
                    continue;
                auto listed = mountListed.find(mount);
                if (listed == mountListed.end())
                    listed = mountListed.insert(mount, walkedBelow(mount));
                if (!*listed) {
                    onUnlistedDrive = true;
                    break;
                }
            }
            // The walk leaves out hidden and ignored names, so a file it did not meet may still
            // exist.
            if (!onUnlistedDrive && !QFileInfo::exists(it.value()) && !gone.contains(it.value()))
                gone.append(it.value());
        }
    }
    // Hash iteration has no fixed order; sorting makes the result repeatable.
    gone.sort();
    return gone;
}
