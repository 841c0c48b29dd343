#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>
#include <QString>

// Serves the thumbnail cache's WebP files to QML as "image://thumbnails/<file>?v=<n>".
// The most recently served pictures stay in memory; the "?v=" part only makes
// a URL new for the views and shares the one entry of its file.
class PreviewThumbnailImageProvider : public QQuickImageProvider
{
public:
    static constexpr int kMaxCachedImages = 256;

    PreviewThumbnailImageProvider();
    ~PreviewThumbnailImageProvider() override;

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // Forgets the in-memory picture of this id so the next request reads the file again.
    void invalidate(const QString &id);

private:
    static QString fileNameForId(const QString &id);

    QCache<QString, QImage> m_images;
    QMutex m_mutex;
};
