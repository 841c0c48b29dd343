/*
 * Turns an image id from QML into a decoded thumbnail: the id becomes a path in the cache folder,
 * the file is read whole under a size bound, and the bytes are decoded. A step that fails ends the
 * request with a null image.
 */
#include "online/OnlineThumbnailImageProvider.h"

#include "online/OnlineNetworkService.h"
#include "online/OnlineThumbnailImage.h"
#include "online/RegularFileReader.h"

#include <QDir>
#include <QFile>

OnlineThumbnailImageProvider::OnlineThumbnailImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

OnlineThumbnailImageProvider::~OnlineThumbnailImageProvider() = default;

QString OnlineThumbnailImageProvider::filePathForId(const QString &id)
{
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.contains(QLatin1Char('\\'))
        || id.contains(QLatin1String("..")))
        return {};
    // The suffix is added after the checks, so the id "abc" names "abc.img".
    return QDir(OnlineNetworkService::thumbnailCacheDirectory())
        .filePath(id + QLatin1String(".img"));
}

QImage OnlineThumbnailImageProvider::requestImage(const QString &id, QSize *size,
                                                  const QSize &requestedSize)
{
    Q_UNUSED(requestedSize);
    const QString path = filePathForId(id);
    if (path.isEmpty())
        return {};
    // A pipe put in the cache would hold an image-loading thread for good.
    QByteArray bytes;
    if (RegularFileReader::read(path, OnlineThumbnailImage::maxFileBytes, &bytes)
        != RegularFileReader::Result::Read)
        return {};
    QImage image = OnlineThumbnailImage::decode(bytes);
    // QML may pass no size pointer; the size reported is the decoded picture's own.
    if (!image.isNull() && size)
        *size = image.size();
    return image;
}
