/*
 * Answers QML's picture requests from memory or else from the thumbnail folder. requestImage and
 * invalidate both reduce the id to a bare file name first, so they share one entry per file. The
 * mutex guards the in-memory pictures but is not held while a file is read.
 */
#include "preview/PreviewThumbnailImageProvider.h"

#include "preview/PreviewThumbnailCache.h"

#include <QDir>
#include <QMutexLocker>
#include <QRegularExpression>

PreviewThumbnailImageProvider::PreviewThumbnailImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
    // Each picture is inserted at cost 1, so the limit counts pictures: 256 of them at 256 KiB
    // each hold about 64 MiB.
    m_images.setMaxCost(kMaxCachedImages);
}

PreviewThumbnailImageProvider::~PreviewThumbnailImageProvider() = default;

// Only names the thumbnail cache itself produces are served, so an id can
// never reach a file outside the cache folder ("..", separators, other names).
QString PreviewThumbnailImageProvider::fileNameForId(const QString &id)
{
    // \A and \z: "$" would also match before a trailing newline.
    static const QRegularExpression cacheFileName(QStringLiteral("\\A[0-9a-f]{64}\\.webp\\z"));
    QString name = id;
    const qsizetype query = name.indexOf(QLatin1Char('?'));
    if (query >= 0)
        name.truncate(query);
    const qsizetype fragment = name.indexOf(QLatin1Char('#'));
    if (fragment >= 0)
        name.truncate(fragment);
    if (!cacheFileName.match(name).hasMatch())
        return {};
    return name;
}

QImage PreviewThumbnailImageProvider::requestImage(const QString &id, QSize *size,
                                                   const QSize &requestedSize)
{
    Q_UNUSED(requestedSize);
    const QString name = fileNameForId(id);
    if (name.isEmpty())
        return {};

    QImage image;
    bool cached = false;
    {
        // Copied under the lock, since another thread's insert may evict and delete the cached
        // object.
        QMutexLocker locker(&m_mutex);
        if (const QImage *hit = m_images.object(name)) {
            image = *hit;
            cached = true;
        }
    }
    if (!cached) {
        const QString directory = PreviewThumbnailCache::cacheDirectory();
        if (!directory.isEmpty())
            image = PreviewThumbnailCache::loadFile(QDir(directory).filePath(name));
        // Failed reads are not kept, so a thumbnail stored later is found by the next request.
        if (!image.isNull()) {
            QMutexLocker locker(&m_mutex);
            // The cache takes ownership of the new object.
            m_images.insert(name, new QImage(image), 1);
        }
    }
    if (size)
        *size = image.size();
    return image;
}

void PreviewThumbnailImageProvider::invalidate(const QString &id)
{
    const QString name = fileNameForId(id);
    if (name.isEmpty())
        return;
    QMutexLocker locker(&m_mutex);
    m_images.remove(name);
}
