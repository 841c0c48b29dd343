/*
 * Judges and decodes thumbnail bytes, asking Qt's readers first and libwebp second. Both the size
 * query and the full decode look at the header before any pixels are made, and decode checks the
 * finished picture once more. Everything works on the caller's bytes and on local objects, so
 * nothing is carried from one call to the next.
 */
#include "online/OnlineThumbnailImage.h"

#include <QBuffer>
#include <QImageReader>

#include <webp/decode.h>

namespace {

// The size Qt's readers find in the header, or an invalid size. Reading the
// size decodes no pixels.
QSize qtHeaderSize(QImageReader &reader)
{
    if (!reader.canRead())
        return {};
    return reader.size();
}

QSize webpHeaderSize(const QByteArray &bytes)
{
    int width = 0;
    int height = 0;
    if (!WebPGetInfo(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()),
                     &width, &height))
        return {};
    return QSize(width, height);
}

} // namespace

bool OnlineThumbnailImage::withinBounds(const QSize &size)
{
    // QSize counts 0 x 0 as valid, so isEmpty is needed too: 4096 x 4096 passes, 4097 x 1 does
    // not.
    return size.isValid() && !size.isEmpty() && size.width() <= maxSide
        && size.height() <= maxSide;
}

QSize OnlineThumbnailImage::headerSize(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = qtHeaderSize(reader);
    if (size.isValid())
        return size;
    return webpHeaderSize(bytes);
}

bool OnlineThumbnailImage::isAcceptable(const QByteArray &bytes)
{
    return withinBounds(headerSize(bytes));
}

QImage OnlineThumbnailImage::decode(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize declared = qtHeaderSize(reader);
    // Only a declared size out of bounds ends here; an invalid one goes on, as libwebp may still
    // know the bytes.
    if (declared.isValid() && !withinBounds(declared))
        return {};
    // Qt's own allocation limit stays in force for readers that declare no size.
    QImage image = reader.read();
    if (!image.isNull())
        return withinBounds(image.size()) ? image : QImage();
    return decodeWebp(bytes);
}

QImage OnlineThumbnailImage::decodeWebp(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData());
    const auto dataSize = size_t(bytes.size());
    int width = 0;
    int height = 0;
    if (bytes.isEmpty() || !WebPGetInfo(data, dataSize, &width, &height)
        || !withinBounds(QSize(width, height)))
        return {};
    uint8_t *pixels = WebPDecodeRGBA(data, dataSize, &width, &height);
    if (!pixels)
        return {};
    const QImage wrapped(pixels, width, height, 4 * width, QImage::Format_RGBA8888);
    // The wrapped image only borrows libwebp's buffer, so the deep copy has to come before
    // WebPFree.
    QImage image = wrapped.copy();
    WebPFree(pixels);
    return image;
}
