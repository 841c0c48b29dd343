#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

// Serves the online thumbnail cache to QML as "image://online/<id>": the id
// names the cache file "<id>.img" that OnlineNetworkService::cacheImage wrote.
// It never touches the network; a file not cached yet gives a null image.
// Keeps no state, so the QML engine may call it from its loader threads.
class OnlineThumbnailImageProvider : public QQuickImageProvider
{
public:
    OnlineThumbnailImageProvider();
    ~OnlineThumbnailImageProvider() override;

    // The picture at its stored size (requestedSize is not used), or a null
    // image for a refused id, a missing or unreadable file, or bytes that are
    // not an acceptable picture. size is set only when a picture is returned.
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The cache file an id names, or empty for an id that could leave the
    // cache folder (empty, or holding "/", "\" or "..").
    static QString filePathForId(const QString &id);
};
