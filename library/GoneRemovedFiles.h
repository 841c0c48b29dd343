#pragma once

#include "library/FolderWalker.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <vector>

// Which of the files the user's removals remember below a library folder
// are gone from the disk, after a walk that listed the whole folder: those
// the walk did not meet and that do not exist. A file the walk skips
// (hidden, below an ignored name) still exists and is kept, and so is every
// file below a drive's mount point the walk found nothing in (a drive not
// connected has not lost its files). Looks at the disk for the files the
// walk did not meet only: worker threads. Files are compared as keys are,
// case folded: a file renamed in case only is the same file, under its new
// name (`renamed`: old path, new path), unless the new name is remembered
// itself.
class GoneRemovedFiles
{
public:
    // `remembered`: path and removed key of each record; `mounts`: the
    // drives' mount points known below the folder.
    static QStringList of(const QList<QPair<QString, QString>> &remembered,
                          const std::vector<FolderWalker::Entry> &walked,
                          const QStringList &mounts,
                          QList<QPair<QString, QString>> *renamed = nullptr);
};
