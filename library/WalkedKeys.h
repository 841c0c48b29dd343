#pragma once

#include "library/ParallelRanges.h"
#include "library/PathKeys.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// The path keys of a scan's walked files as the grouping looks them up: each
// file's key and its folder's, and the files of each folder key in walk
// order. They hang on the paths alone, so the scan makes them from the walk's
// entries while the stored rows are still being matched, and drops the files
// the analysis does not index afterwards.
class WalkedKeys
{
public:
    // From `count` items, each giving its path and its folder (one shared
    // text for the files of a folder, as the walk and the records give them).
    template <typename Item, typename Path, typename Folder>
    static WalkedKeys of(const Item *items, qsizetype count, Path path, Folder folder)
    {
        WalkedKeys keys;
        // Each path's key stands alone (a scan over the text): a few threads
        // compute them, each into its own slots.
        keys.pathKeys.resize(count);
        QString *const pathKeys = keys.pathKeys.data();
        parallelRanges(size_t(count), [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                pathKeys[i] = PathKeys::key(path(items[i]));
        });
        // Files of one folder mostly come together: its key and its list are
        // looked up once per run of them, not once per file. The runs bound
        // the number of folders: the table is sized once, not grown step by
        // step.
        qsizetype runs = 0;
        for (qsizetype i = 0; i < count; ++i) {
            if (i == 0 || !folder(items[i]).isSharedWith(folder(items[i - 1])))
                ++runs;
        }
        keys.byFolder.reserve(runs);
        keys.folderKeys.reserve(count);
        QString runFolder;
        QString runKey;
        QList<int> *run = nullptr;
        for (qsizetype i = 0; i < count; ++i) {
            const QString &itemFolder = folder(items[i]);
            if (!run || !(itemFolder.isSharedWith(runFolder) || itemFolder == runFolder)) {
                runFolder = itemFolder;
                runKey = PathKeys::key(itemFolder);
                run = &keys.byFolder[runKey];
            }
            keys.folderKeys.append(runKey);
            run->append(int(i));
        }
        return keys;
    }

    // Keeps the files whose flag in `kept` is set, numbered anew in order; a
    // folder left without files goes.
    void keepOnly(const std::vector<char> &kept);

    QStringList folderKeys;
    QStringList pathKeys;
    QHash<QString, QList<int>> byFolder;
};
