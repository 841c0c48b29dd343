#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Reads one picture file or in-memory picture at preview size: no side of the
// result is larger than the asked-for maximum (aspect ratio kept). JPEG is
// scaled inside the decoder and PNG is scaled row by row while it streams, so
// neither holds the full-size picture; other formats go through Qt's readers
// and hold at most one full-size picture, bounded by `maxFullBytes`. Data that
// the decoder reports as corrupt or truncated is a failure. Stateless; any
// thread.
class PreviewImageDecoder
{
public:
    struct Limits
    {
        int maxSide = 1024;
        // Largest transient picture (full-size or decoder-scaled) a read may hold.
        qint64 maxFullBytes = qint64(128) << 20;
    };

    struct Result
    {
        QImage image;       // RGBA8888; null on any failure
        QSize sourceSize;   // the picture's own size, as its header declares it
    };

    static Result decodeFile(const QString &path, const Limits &limits);
    static Result decodeBytes(const QByteArray &bytes, const Limits &limits);

    // The size a picture of `source` is brought to: unchanged when both sides fit.
    static QSize previewSize(const QSize &source, int maxSide);
    // Averages boxes of texels down to previewSize(image.size(), maxSide).
    static QImage downscale(const QImage &rgba, int maxSide);

    // Bounds on what a picture may declare at all, whatever the scaling.
    static constexpr int MaxSourceSide = 32768;
    static constexpr qint64 MaxSourcePixels = qint64(16384) * 16384;
    static constexpr qint64 MaxCompressedBytes = qint64(256) << 20;
};
