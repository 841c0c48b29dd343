#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// Reads the pictures of the online thumbnail cache. The bytes come from
// strangers on the internet, so a picture's size is read from its header and
// checked before anything is decoded: a small file may otherwise demand
// gigabytes of pixels. Qt's readers go first (PNG, JPEG, WebP, GIF, TIFF,
// ...); libwebp decodes the WebP files they reject. Stateless; any thread.
class OnlineThumbnailImage
{
public:
    // Largest side a thumbnail may declare.
    static constexpr int maxSide = 4096;
    // Largest thumbnail file the cache stores and the provider reads.
    static constexpr qint64 maxFileBytes = 16LL * 1024 * 1024;

    // The size the bytes' header declares, when Qt's readers or libwebp
    // recognise them as a picture; an invalid size otherwise.
    static QSize headerSize(const QByteArray &bytes);
    // True when headerSize is valid and no side exceeds maxSide.
    static bool isAcceptable(const QByteArray &bytes);
    static bool withinBounds(const QSize &size);

    // The picture at its stored size, or a null image when the bytes are not
    // a picture, declare a side above maxSide, or fail to decode.
    static QImage decode(const QByteArray &bytes);
    // WebP through libwebp alone, as RGBA8888; null on any failure or when a
    // side exceeds maxSide.
    static QImage decodeWebp(const QByteArray &bytes);
};
