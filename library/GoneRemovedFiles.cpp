#include "library/GoneRemovedFiles.h"

#include "library/PathKeys.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>

QStringList GoneRemovedFiles::of(const QList<QPair<QString, QString>> &remembered,
                                 const std::vector<FolderWalker::Entry> &walked,
                                 const QStringList &mounts)
{
    // By folder key, the remembered files (path key to path) the walk has
    // not met. The walk's entries come folder by folder: each folder's key is
    // made once, not each file's.
    QHash<QString, QHash<QString, QString>> unmet;
    for (const auto &record : remembered) {
        const QString pathKey = PathKeys::key(record.first);
        unmet[PathKeys::parentOf(pathKey)].insert(pathKey, record.first);
    }
    QString runFolder;
    QHash<QString, QString> *run = nullptr;
    bool started = false;
    for (const FolderWalker::Entry &entry : walked) {
        if (!started || !(entry.folder.isSharedWith(runFolder) || entry.folder == runFolder)) {
            runFolder = entry.folder;
            const auto found = unmet.find(PathKeys::key(runFolder));
            run = found == unmet.end() ? nullptr : &found.value();
            started = true;
        }
        if (run && !run->isEmpty())
            run->remove(PathKeys::key(entry.path));
    }

    const auto walkedBelow = [&walked](const QString &folderKey) {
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
            if (!onUnlistedDrive && !QFileInfo::exists(it.value()) && !gone.contains(it.value()))
                gone.append(it.value());
        }
    }
    gone.sort();
    return gone;
}
