#pragma once

#include <QString>

#include <functional>

// What one path is on disk as a single look at it finds it: a regular file
// with its size and modification time, a folder, something else, or nothing.
// A look may block for as long as the file system does (a share that stopped
// answering), so it is taken on a worker and the answer handed to the thread
// that must not wait: the window's.
struct FileStamp
{
    enum Kind { Missing, File, Folder, Other };

    Kind kind = Missing;
    qint64 size = 0;     // bytes; a file's only
    qint64 modified = 0; // ms since the epoch; a file's only

    bool isFile() const { return kind == File; }
    bool isFolder() const { return kind == Folder; }

    // Looks at the path, following symbolic links. Blocks while the file
    // system does: never on the GUI thread.
    static FileStamp of(const QString &path);
};

// How a worker looks at a path: FileStamp::of unless a test holds it as a
// share that stops answering would.
using FileLook = std::function<FileStamp(const QString &path)>;
