/*
 * Writes a picture's version into its address and recognises one again, so the format in of and
 * the pattern in isVersion must change together.
 */
#include "library/LibraryPictureUrl.h"

#include <QRegularExpression>

QUrl LibraryPictureUrl::of(const QString &path, qint64 size, qint64 modified)
{
    if (path.isEmpty())
        return {};
    QUrl url = QUrl::fromLocalFile(path);
    // An empty file with a recorded time still gets a version: size 0 and time 7 give v=0.7.
    if (size > 0 || modified != 0)
        url.setQuery(QStringLiteral("v=%1.%2").arg(size).arg(modified));
    return url;
}

bool LibraryPictureUrl::isVersion(const QString &query)
{
    // Only the time may be negative: v=10.-5 matches, v=-1.5 does not.
    static const QRegularExpression version(QStringLiteral("^v=\\d+\\.-?\\d+$"));
    return version.match(query).hasMatch();
}
