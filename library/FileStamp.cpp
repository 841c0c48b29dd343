#include "library/FileStamp.h"

#include <QDateTime>
#include <QFileInfo>

FileStamp FileStamp::of(const QString &path)
{
    FileStamp stamp;
    if (path.isEmpty())
        return stamp;
    // One stat: QFileInfo keeps what it read for the questions after it.
    const QFileInfo info(path);
    if (!info.exists())
        return stamp;
    if (info.isFile()) {
        stamp.kind = File;
        stamp.size = info.size();
        stamp.modified = info.lastModified().toMSecsSinceEpoch();
    } else {
        stamp.kind = info.isDir() ? Folder : Other;
    }
    return stamp;
}
