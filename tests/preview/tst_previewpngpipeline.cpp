/*
 * Tests the PNG row pipeline and the preview decoder against pictures built from computed texels.
 * handWrittenPng encodes such texels byte by byte, so filter types, chunk splits and damage are
 * under the test's control, and collect runs the result through the pipeline and gathers its rows.
 * Exact rows are compared with expectedRows, broken variants must fail, and large files go through
 * PreviewImageDecoder and are compared with Qt's own decode reduced to the same limit. Each test
 * slot reads its parameters from the table filled by its _data partner.
 */
#include "preview/PreviewImageDecoder.h"
#include "preview/PreviewPngPipeline.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// PNG stores its integers with the most significant byte first: 301 becomes 00 00 01 2d.
QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (24 - 8 * i)) & 0xff);
    return bytes;
}

QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    // The CRC covers the type and the data but not the length field, and the length counts the
    // data alone, so the two are computed from different ranges.
    const QByteArray body = type + data;
    const quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
    return bigEndian(quint32(data.size())) + body + bigEndian(crc);
}

// Picks whichever neighbour lies closest to left + up - upLeft. Ties must go to left, then up,
// then upLeft, because a decoder resolves them in that order and would otherwise rebuild other
// bytes. For left 10, up 20, upLeft 12 the estimate is 18, the distances are 8, 2 and 6, and up
// wins.
int paethPredictor(int left, int up, int upLeft)
{
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left);
    const int toUp = std::abs(estimate - up);
    const int toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft)
        return left;
    return toUp <= toUpLeft ? up : upLeft;
}

// Texels of a picture that compresses poorly and changes in every direction, so that
// every filter type has work to do.
std::vector<uchar> makeTexels(int width, int height, int channels)
{
    std::vector<uchar> texels(size_t(width) * size_t(height) * size_t(channels));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A hash of the position that relies on unsigned wrap-around. It has no random state,
            // so the same size and channel count give the same texels on every run. Four of its
            // bits per channel disturb the low half of a gradient byte below.
            quint32 h = quint32(x) * 374761393u + quint32(y) * 668265263u;
            h = (h ^ (h >> 13)) * 1274126177u;
            for (int c = 0; c < channels; ++c)
                texels[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)] =
                    uchar(((x * (c + 1) + y * (3 - c)) & 255) ^ ((h >> (8 * c)) & 15));
        }
    }
    return texels;
}

struct HandWritten
{
    int width = 0;
    int height = 0;
    int channels = 3;
    int filterOverride = -1;  // one filter type byte for every row (may be invalid)
    int rowsWritten = -1;     // rows of image data actually written; -1 for `height`
    // An upper bound on the chunk count, and the divisor of the stream size, so it must not be 0.
    int idatPieces = 7;       // the stream split over this many image data chunks
};

// A non-interlaced 8-bit PNG with every row filtered by the next filter type in turn
// (0 to 4), deflated as one stream over several image data chunks.
QByteArray handWrittenPng(const HandWritten &spec, const std::vector<uchar> &texels)
{
    const int rowBytes = spec.width * spec.channels;
    const int rows = spec.rowsWritten < 0 ? spec.height : spec.rowsWritten;
    QByteArray raw;
    raw.reserve(qsizetype(rowBytes + 1) * rows);
    std::vector<uchar> zeros(size_t(rowBytes), 0);
    for (int y = 0; y < rows; ++y) {
        const int filter = spec.filterOverride >= 0 ? spec.filterOverride : y % 5;
        // The modulo lets rowsWritten exceed the height: with height 200, row 200 repeats row 0
        // and is filtered against row 199, so a surplus row is still correctly encoded.
        const uchar *row = texels.data() + size_t(y % spec.height) * size_t(rowBytes);
        // The row above the first one counts as zeros, as does whatever lies left of the first
        // texel.
        const uchar *above = y == 0 ? zeros.data() : texels.data() + size_t((y - 1) % spec.height) * size_t(rowBytes);
        raw.append(char(filter));
        for (int i = 0; i < rowBytes; ++i) {
            // Left means the same channel of the previous texel, so the distance is the channel
            // count and not one byte.
            const int left = i >= spec.channels ? row[i - spec.channels] : 0;
            const int upLeft = i >= spec.channels ? above[i - spec.channels] : 0;
            int predicted = 0;
            switch (filter) {
            case 1: predicted = left; break;
            case 2: predicted = above[i]; break;
            // The sum is formed as int, so 200 and 100 average to 150; in a byte it would wrap
            // before the division.
            case 3: predicted = (left + above[i]) / 2; break;
            case 4: predicted = paethPredictor(left, above[i], upLeft); break;
            // Type 0 stores the bytes as they are, and so does an undefined type from
            // filterOverride, leaving the type byte as the only thing wrong with the row.
            default: break;
            }
            // Differences wrap modulo 256: a texel of 10 predicted as 250 is stored as 16, and 250
            // + 16 wraps back to 10 when decoded.
            raw.append(char(uchar(row[i] - predicted)));
        }
    }
    const QByteArray stream = qCompress(raw, 6).mid(4);  // the zlib stream without Qt's length
    // Indexed by channel count: 1 is grey (0), 2 grey with alpha (4), 3 RGB (2), 4 RGBA (6). Entry
    // 0 only fills the unused index.
    static const char colourTypes[] = {0, 0, 4, 2, 6};
    QByteArray header = bigEndian(quint32(spec.width)) + bigEndian(quint32(spec.height));
    // Bit depth 8 and the colour type, then compression, filter method and interlacing, all 0. The
    // last byte being 0 marks the picture as non-interlaced.
    header.append(char(8)).append(colourTypes[spec.channels]).append(char(0)).append(char(0)).append(char(0));
    // The literal macro keeps the zero byte inside the comment text, where a plain C string would
    // end at it. The text chunk stands between header and image data, so a reader has to step over
    // it.
    QByteArray png = QByteArrayLiteral("\x89PNG\r\n\x1a\n") + pngChunk("IHDR", header)
        + pngChunk("tEXt", QByteArrayLiteral("Comment\0hand written"));
    // Adding 1 rounds the piece size up, so no more than idatPieces chunks result: 100 bytes in 7
    // pieces gives 15 bytes each, six full chunks and one of 10. A stream shorter than the piece
    // count is cut into single bytes.
    const qsizetype piece = std::max<qsizetype>(1, stream.size() / spec.idatPieces + 1);
    for (qsizetype at = 0; at < stream.size(); at += piece)
        png += pngChunk("IDAT", stream.mid(at, piece));
    return png + pngChunk("IEND", QByteArray());
}

// The rows the pipeline hands over, one after another.
struct Collected
{
    bool ok = false;
    QByteArray texels;
    int rows = 0;
};

// Copies each row inside the callback, using the output channel count, which exceeds the stored
// one for grey pictures. Rows that arrived before a failure stay in the result, so ok has to be
// checked separately.
Collected collect(const QByteArray &png, const PreviewPngPipeline::Layout &layout)
{
    Collected result;
    const int rowBytes = layout.width * PreviewPngPipeline::outputChannels(layout);
    result.ok = PreviewPngPipeline::decodeBytes(png, layout, [&](const uchar *texels) {
        result.texels.append(reinterpret_cast<const char *>(texels), rowBytes);
        ++result.rows;
    });
    return result;
}

// What the pipeline should hand over for stored texels: grey widened to RGB, grey and
// alpha to RGBA, colour as stored.
QByteArray expectedRows(const std::vector<uchar> &texels, int width, int height, int channels)
{
    // With 3 or 4 channels the stored bytes are already the output. Below that, grey 7 becomes 7 7
    // 7, and grey 7 with alpha 9 becomes 7 7 7 9.
    if (channels >= 3)
        return QByteArray(reinterpret_cast<const char *>(texels.data()), qsizetype(texels.size()));
    QByteArray out;
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        const uchar grey = texels[i * size_t(channels)];
        out.append(char(grey)).append(char(grey)).append(char(grey));
        if (channels == 2)
            out.append(char(texels[i * 2 + 1]));
    }
    return out;
}

// Qt's own full-size read, averaged down as the preview decoder averages.
QImage referenceDecode(const QString &path)
{
    QImageReader reader(path);
    QImage full = reader.read();
    if (full.isNull())
        return {};
    // Converting to RGBA8888 first puts every kind of source into four bytes per texel, the layout
    // largestDifference walks through.
    return PreviewImageDecoder::downscale(full.convertToFormat(QImage::Format_RGBA8888), 1024);
}

// Expects four bytes per texel. Two null images of equal format count as identical, so a caller
// must rule out null on one side first.
int largestDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return 256;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *p = a.constScanLine(y);
        const uchar *q = b.constScanLine(y);
        for (int i = 0; i < a.width() * 4; ++i)
            largest = std::max(largest, std::abs(int(p[i]) - int(q[i])));
    }
    return largest;
}

// Writes a PNG through Qt (libpng with its adaptive filters): the pictures real tools write.
bool writeWithQt(const QImage &image, const QString &path)
{
    QImageWriter writer(path, "png");
    return writer.write(image);
}

} // namespace

class tst_PreviewPngPipeline : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs a slot once per row of the slot with the same name plus _data, so the two must
    // be renamed together.
    void rowsMatchTheStoredTexels_data();
    void rowsMatchTheStoredTexels();
    void brokenDataFails_data();
    void brokenDataFails();
    void previewMatchesFullDecode_data();
    void previewMatchesFullDecode();
};

void tst_PreviewPngPipeline::rowsMatchTheStoredTexels_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("pieces");
    QTest::newRow("rgb odd width") << 37 << 23 << 3 << 7;
    QTest::newRow("rgba") << 64 << 40 << 4 << 3;
    QTest::newRow("grey") << 33 << 17 << 1 << 5;
    QTest::newRow("grey and alpha") << 31 << 19 << 2 << 2;
    QTest::newRow("one texel wide") << 1 << 50 << 3 << 9;
    // Rows far past one hand-over batch, the stream cut into single bytes at the start.
    QTest::newRow("rgb many batches") << 1501 << 700 << 3 << 4000;
}

void tst_PreviewPngPipeline::rowsMatchTheStoredTexels()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, channels);
    QFETCH(int, pieces);
    const std::vector<uchar> texels = makeTexels(width, height, channels);
    HandWritten spec;
    spec.width = width;
    spec.height = height;
    spec.channels = channels;
    spec.idatPieces = pieces;
    const QByteArray png = handWrittenPng(spec, texels);
    const Collected rows = collect(png, {width, height, channels});
    QVERIFY(rows.ok);
    QCOMPARE(rows.rows, height);
    QVERIFY(rows.texels == expectedRows(texels, width, height, channels));

    // The same from a file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(png) == png.size());
    // Closing flushes the buffered bytes to disk before the pipeline opens the file by its path.
    file.close();
    QByteArray fromFile;
    QVERIFY(PreviewPngPipeline::decodeFile(path, {width, height, channels}, [&](const uchar *row) {
        fromFile.append(reinterpret_cast<const char *>(row),
                        width * PreviewPngPipeline::outputChannels({width, height, channels}));
    }));
    QVERIFY(fromFile == rows.texels);
}

void tst_PreviewPngPipeline::brokenDataFails_data()
{
    QTest::addColumn<QByteArray>("png");
    const int width = 301;
    const int height = 200;
    const std::vector<uchar> texels = makeTexels(width, height, 3);
    HandWritten spec;
    spec.width = width;
    spec.height = height;
    const QByteArray good = handWrittenPng(spec, texels);
    // Proves the undamaged picture decodes, so a failure in the rows below comes from the change
    // made there.
    QVERIFY(collect(good, {width, height, 3}).ok);

    // The type name follows a four-byte length, so stepping back 4 gives the start of the closing
    // chunk.
    const qsizetype end = good.indexOf("IEND") - 4;
    QTest::newRow("cut in the image data") << good.left(good.size() / 2);
    // Removes the last image chunk's CRC (4 bytes) and 6 bytes of its data: the zlib stream's
    // four-byte checksum and the two bytes before it.
    QTest::newRow("cut before the checksum") << good.left(end - 4 - 6);
    QTest::newRow("no image data") << good.left(good.indexOf("IDAT") - 4);
    QByteArray flipped = good;
    // Flips one bit in the middle of the image data and leaves the chunk's CRC as it was, so the
    // two no longer agree.
    flipped[good.size() / 2] = char(flipped[good.size() / 2] ^ 0x10);
    QTest::newRow("damaged image data") << flipped;
    HandWritten badFilter = spec;
    badFilter.filterOverride = 5;
    QTest::newRow("undefined filter type") << handWrittenPng(badFilter, texels);
    HandWritten shortData = spec;
    // The header still announces 200 rows while the stream holds 199, or 201 in the next case.
    // Stream and chunk checksums are valid, so only the amount of data is wrong.
    shortData.rowsWritten = height - 1;
    QTest::newRow("one row missing") << handWrittenPng(shortData, texels);
    HandWritten longData = spec;
    longData.rowsWritten = height + 1;
    QTest::newRow("one row too many") << handWrittenPng(longData, texels);
    QByteArray notPng = good;
    notPng[1] = 'X';
    QTest::newRow("not a PNG") << notPng;
}

void tst_PreviewPngPipeline::brokenDataFails()
{
    QFETCH(QByteArray, png);
    int rows = 0;
    // The layout repeats the width and height from the _data slot and must change with them.
    const bool ok = PreviewPngPipeline::decodeBytes(png, {301, 200, 3}, [&rows](const uchar *) { ++rows; });
    QVERIFY(!ok);
    // Rows may be handed over before the damage is noticed, but never more than the layout's
    // height, even when the stream holds 201.
    QVERIFY(rows <= 200);
}

// Large pictures through the preview decoder: the plain 8-bit layouts take the pipeline,
// the others spng's own path; each gives Qt's full decode averaged down.
void tst_PreviewPngPipeline::previewMatchesFullDecode_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("tolerance");
    QTest::newRow("rgb odd width, written by Qt") << "rgb" << 0;
    QTest::newRow("rgba, written by Qt") << "rgba" << 0;
    QTest::newRow("grey, written by Qt") << "grey" << 0;
    QTest::newRow("every filter type, by hand") << "hand" << 0;
    QTest::newRow("palette") << "palette" << 0;
    // 16 bits are narrowed to 8 by each reader in its own way.
    QTest::newRow("16-bit rgba") << "rgba64" << 1;
    QTest::newRow("interlaced") << "interlaced" << 0;
}

void tst_PreviewPngPipeline::previewMatchesFullDecode()
{
    QFETCH(QString, kind);
    QFETCH(int, tolerance);
    // Just past the size that takes the second thread.
    const int width = 2051;
    const int height = 2047;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.png"));
    if (kind == QLatin1String("hand") || kind == QLatin1String("interlaced")) {
        const std::vector<uchar> texels = makeTexels(width, height, 3);
        HandWritten spec;
        spec.width = width;
        spec.height = height;
        QByteArray png = handWrittenPng(spec, texels);
        if (kind == QLatin1String("interlaced")) {
            // Qt writes no interlaced PNG: the same texels as Adam7 passes, by hand.
            QByteArray raw;
            // Start and step of the seven Adam7 passes. Pass 0 takes every eighth texel from 0,
            // which is 257 of a 2051-texel row; pass 1 starts at 4 and takes 256.
            static const int startX[] = {0, 4, 0, 2, 0, 1, 0};
            static const int startY[] = {0, 0, 4, 0, 2, 0, 1};
            static const int stepX[] = {8, 8, 4, 4, 2, 2, 1};
            static const int stepY[] = {8, 8, 8, 4, 4, 2, 2};
            for (int pass = 0; pass < 7; ++pass) {
                // A pass without texels must add nothing, not even filter bytes. At this size
                // every pass has some, since no start exceeds 4.
                if (startX[pass] >= width || startY[pass] >= height)
                    continue;
                for (int y = startY[pass]; y < height; y += stepY[pass]) {
                    // Each row of a pass has its own filter byte. Type 0 spares tracking the
                    // previous row, which would be the one from the same pass.
                    raw.append(char(0));
                    for (int x = startX[pass]; x < width; x += stepX[pass])
                        raw.append(reinterpret_cast<const char *>(texels.data()) + (size_t(y) * size_t(width) + size_t(x)) * 3, 3);
                }
            }
            QByteArray header = bigEndian(quint32(width)) + bigEndian(quint32(height));
            header.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(1));
            png = QByteArrayLiteral("\x89PNG\r\n\x1a\n") + pngChunk("IHDR", header)
                + pngChunk("IDAT", qCompress(raw, 6).mid(4)) + pngChunk("IEND", QByteArray());
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(png) == png.size());
    } else {
        // All kinds written by Qt start from the same RGBA texels; "rgba" matches no branch below
        // and is written unconverted.
        const std::vector<uchar> texels = makeTexels(width, height, 4);
        QImage image(width, height, QImage::Format_RGBA8888);
        for (int y = 0; y < height; ++y)
            std::memcpy(image.scanLine(y), texels.data() + size_t(y) * size_t(width) * 4, size_t(width) * 4);
        if (kind == QLatin1String("rgb"))
            image = image.convertToFormat(QImage::Format_RGB888);
        else if (kind == QLatin1String("grey"))
            image = image.convertToFormat(QImage::Format_Grayscale8);
        else if (kind == QLatin1String("palette"))
            image = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
        else if (kind == QLatin1String("rgba64"))
            image = image.convertToFormat(QImage::Format_RGBA64);
        QVERIFY(writeWithQt(image, path));
    }
    const QImage expected = referenceDecode(path);
    // Ruling out a null reference here keeps the comparison below from passing on two empty
    // images.
    QVERIFY(!expected.isNull());
    PreviewImageDecoder::Limits limits;
    const PreviewImageDecoder::Result decoded = PreviewImageDecoder::decodeFile(path, limits);
    QCOMPARE(decoded.sourceSize, QSize(width, height));
    // The default limits have to lead to the same 1024 bound that referenceDecode uses, or the
    // sizes differ.
    QCOMPARE(decoded.image.size(), PreviewImageDecoder::previewSize(QSize(width, height), 1024));
    QVERIFY2(largestDifference(decoded.image, expected) <= tolerance,
             qPrintable(QStringLiteral("differs by %1").arg(largestDifference(decoded.image, expected))));

    // In memory, as an embedded picture is.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const PreviewImageDecoder::Result fromBytes = PreviewImageDecoder::decodeBytes(file.readAll(), limits);
    QVERIFY(largestDifference(fromBytes.image, decoded.image) == 0);

    // Cut short, it fails.
    QFile::resize(path, QFileInfo(path).size() * 2 / 3);
    QVERIFY(PreviewImageDecoder::decodeFile(path, limits).image.isNull());
}

// QImage and its readers work without a GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(tst_PreviewPngPipeline)
#include "tst_previewpngpipeline.moc"
