#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Decodes the image data of a large non-interlaced 8-bit PNG on two threads: the calling
// thread reads the chunks and inflates, the one step no decoder can split; a second
// thread checks the data's Adler-32, unfilters the rows and hands each one, as RGB or
// RGBA texels, to `row` in order from the top. Memory stays a few hundred kilobytes
// deep whatever the picture's size. The caller has read and checked the header and the
// chunks before the image data (spng); this reads only the image data chunks after them.
// Anything short, corrupt or longer than the header declares is a failure.
class PreviewPngPipeline
{
public:
    struct Layout
    {
        int width = 0;
        int height = 0;
        // Bytes per stored texel: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
        int storedChannels = 0;
    };

    // Texels handed to `row`: 3 (RGB) for stored grey and RGB, 4 (RGBA) otherwise.
    static int outputChannels(const Layout &layout) { return layout.storedChannels % 2 ? 3 : 4; }

    using RowFunction = std::function<void(const unsigned char *texels)>;

    static bool decodeFile(const QString &path, const Layout &layout, const RowFunction &row);
    // Reads an open regular file from its start; the descriptor stays open.
    static bool decodeDescriptor(int descriptor, const Layout &layout, const RowFunction &row);
    static bool decodeBytes(const QByteArray &bytes, const Layout &layout, const RowFunction &row);

    // Unfilters one stored row in place against the row above (zeros for the first).
    // False for a filter type PNG does not define.
    static bool unfilter(int filter, unsigned char *row, const unsigned char *above, size_t length,
                         int bytesPerTexel);
};
