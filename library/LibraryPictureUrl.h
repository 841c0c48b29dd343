#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>

// The address a view is given for a picture of a library file: its file URL
// with the size and modification time the last scan recorded for it as a
// version ("?v=<size>.<modified>"). The views' image caches keep a picture
// by address, so a file the scan saw change gets a new address and is read
// again, while an unchanged one is served from the cache. The version is
// the scan's record, never a look at the file. Readers of the address take
// the path alone (QUrl::toLocalFile drops the version).
class LibraryPictureUrl
{
public:
    LibraryPictureUrl() = delete;

    // Empty for an empty path; without a version when the scan recorded
    // neither size nor time.
    static QUrl of(const QString &path, qint64 size, qint64 modified);
    // Whether a URL's query is such a version and nothing else.
    static bool isVersion(const QString &query);
};
