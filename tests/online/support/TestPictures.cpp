/*
 * Makes picture bytes in memory in two ways. One encodes a real solid image, through Qt or through
 * libwebp. The other assembles PNG and WebP containers by hand, field by field, from the
 * byte-order helpers, so that a header can declare a size with no pixels behind it.
 */
#include "TestPictures.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

#include <webp/encode.h>

namespace {

quint32 crc32(const QByteArray &data)
{
    // Bitwise CRC-32 as PNG uses it. 0u - (crc & 1u) is all ones when the low bit is set and zero
    // otherwise, so it masks the polynomial without a branch.
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

QByteArray littleEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

QImage solid(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

} // namespace

namespace TestPictures {

QByteArray encoded(const char *format, QSize size, QColor color)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    solid(size, color).save(&buffer, format);
    return bytes;
}

QByteArray webp(QSize size, QColor color)
{
    const QImage image = solid(size, color);
    uint8_t *output = nullptr;
    const size_t length = WebPEncodeLosslessRGBA(image.constBits(), image.width(), image.height(),
                                                 int(image.bytesPerLine()), &output);
    // Copies the bytes before WebPFree releases libwebp's buffer.
    QByteArray bytes(reinterpret_cast<const char *>(output), qsizetype(length));
    WebPFree(output);
    return bytes;
}

static QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    // The length counts the data alone, while the checksum covers type and data.
    const QByteArray body = type + data;
    return bigEndian32(quint32(data.size())) + body + bigEndian32(crc32(body));
}

QByteArray pngHeader(int width, int height)
{
    QByteArray header = bigEndian32(quint32(width)) + bigEndian32(quint32(height));
    header += QByteArray("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, no interlace
    // An empty compressed stream: readers reach the pixel data and find none.
    const QByteArray emptyStream("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header)
         + pngChunk("IDAT", emptyStream) + pngChunk("IEND", QByteArray());
}

QByteArray webpHeader(int width, int height)
{
    // Sizes are stored minus one, so a width of 1 becomes 0. The payload is 4 + 3 + 3 = 10 bytes.
    QByteArray vp8x = "VP8X" + littleEndian(10, 4) + littleEndian(0, 4)
                    + littleEndian(quint32(width - 1), 3) + littleEndian(quint32(height - 1), 3);
    return "RIFF" + littleEndian(quint32(4 + vp8x.size()), 4) + "WEBP" + vp8x;
}

} // namespace TestPictures
