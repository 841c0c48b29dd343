#pragma once

#include <QImage>
#include <QSize>
#include <QtGlobal>

class QIODevice;
class QString;

// Decodes a non-interlaced 8-bit RGB or RGBA PNG by inflating its whole image data in one
// call (libdeflate: two to three times the speed of zlib's streaming inflate), then undoing
// the row filters and averaging the rows down to the preview size beside that on a second
// thread. It holds the compressed data and the whole filtered picture for a moment, so it
// runs only while a process-wide budget of such bytes has room; otherwise it declines and
// the caller streams the picture a few rows at a time. Any thread.
class PreviewWholePngDecoder
{
public:
    enum class Outcome {
        Decoded,
        Failed,    // corrupt or truncated image data
        NotTaken,  // outside this path (layout, size, budget): stream it instead
    };

    struct Picture
    {
        int width = 0;
        int height = 0;
        int channels = 3;  // 3 (RGB) or 4 (RGBA), 8 bits each
    };

    // Reads `device` from its start (a whole PNG file or buffer). The budget taken is the
    // device's size plus the filtered picture; a decode asking more than `maxBytes`, or more
    // than the budget has free at the moment, is not taken.
    static Outcome decode(QIODevice &device, const Picture &picture, const QSize &target,
                          qint64 maxBytes, QImage &image);

    // What decoding the PNG file at `path` this way would take from the budget, from its
    // header alone; 0 when the file is not a picture this path decodes.
    static qint64 bytesFor(const QString &path);

    // What every whole-picture decode of the process may hold at once: an 8K RGB picture
    // (192 MiB filtered) with up to ~108 MiB of compressed data.
    static constexpr qint64 BudgetBytes = qint64(300) << 20;
    // Bytes held by decodes running now.
    static qint64 heldBytes();
};
