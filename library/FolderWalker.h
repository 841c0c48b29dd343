#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

// Lists the regular files below a library folder with their size and
// modification time, several directories at a time.
//
// The result is in the order a depth-first walk in directory order gives
// (each subfolder's files in place of the subfolder), which is the order the
// grouping of the files depends on. Hidden entries and parts named like an
// ignored token are left out, symbolic links to files are listed under their
// own path, links to directories are not followed. Each entry costs one stat.
class FolderWalker
{
public:
    struct Entry
    {
        QString path;
        QString folder; // the path's folder: one shared text for all its files
        qint64 size = 0;
        qint64 modified = 0; // milliseconds since the epoch
    };

    // `folderPath` is absolute and clean, as the database stores it.
    static std::vector<Entry> walk(const QString &folderPath, const QStringList &ignoredTokens,
                                   int threads = 4);
};
