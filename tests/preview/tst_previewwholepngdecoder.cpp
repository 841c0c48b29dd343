/*
 * Builds PNG files byte by byte and checks that the whole-file decoder gives the same pixels as
 * the streaming one, fails on damaged data and declines what it does not take. filteredPng makes
 * the header and the filtered rows, and withImageData compresses the rows and adds the closing
 * chunks; keeping the steps apart lets a test damage the rows in between. decodeWhole calls the
 * decoder directly, while PreviewImageDecoder is used for the reference and the full path. After
 * direct decodes the tests also check that heldBytes() is back at zero, since that budget is
 * shared state.
 */
#include "preview/PreviewImageDecoder.h"
#include "preview/PreviewWholePngDecoder.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <libdeflate.h>

#include <cstdlib>
#include <limits>

namespace {

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    // The highest byte goes first: 100 becomes 00 00 00 64.
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (24 - 8 * i)) & 0xff);
    return bytes;
}

QByteArray chunk(const QByteArray &type, const QByteArray &data)
{
    const QByteArray body = type + data;
    // In a PNG chunk the length counts the data alone, while the checksum covers type and data
    // together.
    return bigEndian(quint32(data.size())) + body
        + bigEndian(libdeflate_crc32(0, body.constData(), size_t(body.size())));
}

int paeth(int a, int b, int c)
{
    // With p = a + b - c, these are the distances from p to a, b and c. For a = 10, b = 20, c = 12
    // they are 8, 2 and 6, so b is chosen. Ties go to a, then b; another order would not match
    // what a PNG reader undoes.
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// Grainy texels, so that every filter leaves something to undo.
uchar texel(int x, int y, int c)
{
    quint32 h = quint32(x) * 374761393u + quint32(y) * 668265263u + quint32(c) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    // A smooth slope with its low four bits disturbed by the hash. It depends on the coordinates
    // alone, so each run builds the same picture.
    return uchar(((x * 3 + y * 5 + c * 70) & 255) ^ (h & 15));
}

struct Png
{
    // Only the signature, header and extra chunks; it becomes a full PNG once withImageData has
    // added the rest.
    QByteArray file;
    QByteArray rows;  // filter bytes and filtered texels, as inflated
};

// An 8-bit RGB or RGBA PNG whose rows cycle through the five filter types.
Png filteredPng(int width, int height, int channels, const QByteArray &beforeData = {})
{
    const int rowBytes = width * channels;
    // PNG treats the row above the first one as zeros, which this starting value supplies.
    QByteArray previous(rowBytes, '\0');
    QByteArray current(rowBytes, '\0');
    Png png;
    png.rows.reserve(qsizetype(rowBytes + 1) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                current[x * channels + c] = char(texel(x, y, c));
        const int filter = y % 5;
        png.rows.append(char(filter));
        for (int i = 0; i < rowBytes; ++i) {
            const int value = uchar(current[i]);
            // The prediction uses the original bytes to the left, above and above left, never the
            // filtered ones, and a missing left neighbour counts as 0. "Left" means one whole
            // pixel back, so it steps by the channel count.
            const int a = i >= channels ? uchar(current[i - channels]) : 0;
            const int b = uchar(previous[i]);
            const int c = i >= channels ? uchar(previous[i - channels]) : 0;
            const int predicted = filter == 0 ? 0
                : filter == 1              ? a
                : filter == 2              ? b
                : filter == 3              ? (a + b) / 2
                                           : paeth(a, b, c);
            // The difference wraps at 256: value 10 with prediction 250 is stored as 16, and the
            // reader gets 16 + 250 = 266, which is 10 again.
            png.rows.append(char(uchar(value - predicted)));
        }
        std::swap(previous, current);
    }
    QByteArray header = bigEndian(quint32(width)) + bigEndian(quint32(height));
    // Bit depth 8, colour type 2 for RGB or 6 for RGBA, then compression, filter method and
    // interlace, all 0.
    header.append(char(8)).append(char(channels == 3 ? 2 : 6)).append('\0').append('\0').append('\0');
    png.file = QByteArrayLiteral("\x89PNG\r\n\x1a\n") + chunk("IHDR", header) + beforeData;
    return png;
}

// The inflated rows compressed and cut into IDAT chunks of `chunkBytes`.
QByteArray withImageData(const QByteArray &start, const QByteArray &rows, int chunkBytes = 8192)
{
    // qCompress puts a four-byte length before the zlib stream; a PNG must not contain it.
    const QByteArray compressed = qCompress(rows, 6).mid(4);
    QByteArray file = start;
    // mid() shortens the last piece by itself: 20000 bytes are cut into 8192, 8192 and 3616.
    for (qsizetype at = 0; at < compressed.size(); at += chunkBytes)
        file += chunk("IDAT", compressed.mid(at, chunkBytes));
    return file + chunk("IEND", {});
}

PreviewWholePngDecoder::Outcome decodeWhole(const QByteArray &file, int width, int height,
                                            int channels, QImage &image, qint64 maxBytes)
{
    QByteArray copy = file;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    // Width and height come from the caller and not from the file, which lets declined() claim a
    // size that the file does not have.
    const QSize target = PreviewImageDecoder::previewSize(QSize(width, height), 1024);
    return PreviewWholePngDecoder::decode(buffer, {width, height, channels}, target, maxBytes, image);
}

} // namespace

class tst_PreviewWholePngDecoder : public QObject
{
    Q_OBJECT

private slots:
    void matchesStreamedDecode_data();
    void matchesStreamedDecode();
    void brokenDataFails_data();
    void brokenDataFails();
    void declined_data();
    void declined();
    void bytesFromHeader();
};

void tst_PreviewWholePngDecoder::matchesStreamedDecode_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("channels");
    QTest::newRow("rgb, kept size") << 301 << 203 << 3;
    QTest::newRow("rgba, kept size") << 257 << 190 << 4;
    // These pictures exceed the 1024 passed to previewSize, unlike the two above, so the decoder
    // also has to shrink them.
    QTest::newRow("rgb, averaged beside the unfiltering") << 2560 << 1700 << 3;
    QTest::newRow("rgba, averaged beside the unfiltering") << 2100 << 2100 << 4;
}

// Every filter type undone as the streaming reader undoes it: the same pixels either way,
// from a file and from bytes in memory.
void tst_PreviewWholePngDecoder::matchesStreamedDecode()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, channels);
    const Png png = filteredPng(width, height, channels);
    const QByteArray file = withImageData(png.file, png.rows);

    QImage whole;
    QCOMPARE(decodeWhole(file, width, height, channels, whole, PreviewWholePngDecoder::BudgetBytes),
             PreviewWholePngDecoder::Outcome::Decoded);
    QCOMPARE(PreviewWholePngDecoder::heldBytes(), 0);

    PreviewImageDecoder::Limits streamed;
    // With no bytes allowed the whole-file path declines, so this reference comes from the
    // streaming reader.
    streamed.maxWholeBytes = 0;
    const QImage reference = PreviewImageDecoder::decodeBytes(file, streamed).image;
    QVERIFY(!reference.isNull());
    QCOMPARE(whole.size(), reference.size());
    // Exact equality: the two paths must agree in every pixel, including the rounding when
    // averaging.
    QCOMPARE(whole, reference);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("filtered.png"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
    // Closed before decoding, so buffered bytes are on disk when the decoder opens the path.
    out.close();
    QCOMPARE(PreviewImageDecoder::decodeFile(path, PreviewImageDecoder::Limits()).image, reference);
    QCOMPARE(PreviewImageDecoder::decodeBytes(file, PreviewImageDecoder::Limits()).image, reference);
}

void tst_PreviewWholePngDecoder::brokenDataFails_data()
{
    QTest::addColumn<QByteArray>("file");
    const int width = 120;
    const int height = 80;
    const Png png = filteredPng(width, height, 3);
    // Pieces of 1000 bytes spread the data over several IDAT chunks.
    const QByteArray good = withImageData(png.file, png.rows, 1000);
    const qsizetype firstData = good.indexOf("IDAT");

    QTest::newRow("cut inside the image data") << good.left(good.size() / 2);
    QByteArray flipped = good;
    // The find gives the position of the chunk type, so offset 40 is byte 36 of the data. The
    // stored checksum is left as it was and no longer matches.
    flipped[firstData + 40] = char(flipped[firstData + 40] ^ 0x20);
    QTest::newRow("image data failing its checksum") << flipped;
    // A row takes 120 * 3 + 1 = 361 bytes; three are dropped, leaving 77 of the 80 the header
    // promises.
    QTest::newRow("rows missing at the end")
        << withImageData(png.file, png.rows.left(png.rows.size() - (width * 3 + 1) * 3));
    QTest::newRow("rows to spare") << withImageData(png.file, png.rows + png.rows.left(width * 3 + 1));
    QByteArray badFilter = png.rows;
    // The first byte of row 7, at 361 * 7 = 2527, is its filter type. PNG defines only 0 to 4.
    badFilter[(width * 3 + 1) * 7] = char(5);
    QTest::newRow("undefined filter type") << withImageData(png.file, badFilter);
    QByteArray garbage = png.rows;
    // The rows go in uncompressed. Their first byte is the filter type 0, which cannot begin a
    // zlib stream.
    QTest::newRow("image data that is not zlib")
        << png.file + chunk("IDAT", garbage.left(5000)) + chunk("IEND", {});
}

// Corrupt or truncated image data fails the picture: the stream is not tried again.
void tst_PreviewWholePngDecoder::brokenDataFails()
{
    QFETCH(QByteArray, file);
    QImage image;
    // Failed, not NotTaken: the latter would hand the file to the streaming reader.
    QCOMPARE(decodeWhole(file, 120, 80, 3, image, PreviewWholePngDecoder::BudgetBytes),
             PreviewWholePngDecoder::Outcome::Failed);
    QVERIFY(image.isNull());
    QCOMPARE(PreviewWholePngDecoder::heldBytes(), 0);
    // The full decoder must give no picture either, so damage is not hidden by a partly filled
    // image.
    QVERIFY(PreviewImageDecoder::decodeBytes(file, PreviewImageDecoder::Limits()).image.isNull());
}

void tst_PreviewWholePngDecoder::declined_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("declared");
    QTest::addColumn<qint64>("maxBytes");
    const Png png = filteredPng(64, 48, 4);
    const QByteArray good = withImageData(png.file, png.rows);
    // The file's own size leaves no room for the inflated rows, which need another 257 * 48 =
    // 12336 bytes.
    QTest::newRow("more than the caller allows") << good << QSize(64, 48) << qint64(good.size());
    QTest::newRow("nothing allowed") << good << QSize(64, 48) << qint64(0);
    // Rows alone past the whole budget (the header is all that is looked at).
    QTest::newRow("more than the whole budget")
        << good << QSize(16384, 16384) << std::numeric_limits<qint64>::max();
    QTest::newRow("no image data before the end")
        << png.file + chunk("IEND", {}) << QSize(64, 48) << PreviewWholePngDecoder::BudgetBytes;
    // A capital first letter marks a PNG chunk as critical: a reader that does not know it must
    // not skip it. It sits between the header and the image data, with a valid checksum.
    const Png unknown = filteredPng(64, 48, 4, chunk("ZZZZ", "?"));
    QTest::newRow("critical chunk it does not know")
        << withImageData(unknown.file, unknown.rows) << QSize(64, 48) << PreviewWholePngDecoder::BudgetBytes;
}

// Outside what this path takes, it declines and holds nothing of its budget; the
// streaming reader decides.
void tst_PreviewWholePngDecoder::declined()
{
    QFETCH(QByteArray, file);
    QFETCH(QSize, declared);
    QFETCH(qint64, maxBytes);
    QImage image;
    QCOMPARE(decodeWhole(file, declared.width(), declared.height(), 4, image, maxBytes),
             PreviewWholePngDecoder::Outcome::NotTaken);
    QVERIFY(image.isNull());
    QCOMPARE(PreviewWholePngDecoder::heldBytes(), 0);
}

// The expected need is the file size plus the inflated rows, each with its filter byte. At 100 x
// 50 in RGB that adds 301 * 50 = 15050 bytes, in RGBA 401 * 50 = 20050. A result of 0 means that
// this path does not take the file.
void tst_PreviewWholePngDecoder::bytesFromHeader()
{
    QTemporaryDir dir;
    // The QFile is closed when the lambda returns, so the file is complete before bytesFor reads
    // it.
    auto write = [&dir](const QString &name, const QByteArray &bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    };
    const Png rgb = filteredPng(100, 50, 3);
    const QByteArray rgbFile = withImageData(rgb.file, rgb.rows);
    QCOMPARE(PreviewWholePngDecoder::bytesFor(write(QStringLiteral("rgb.png"), rgbFile)),
             rgbFile.size() + qint64(301) * 50);
    const Png rgba = filteredPng(100, 50, 4);
    const QByteArray rgbaFile = withImageData(rgba.file, rgba.rows);
    QCOMPARE(PreviewWholePngDecoder::bytesFor(write(QStringLiteral("rgba.png"), rgbaFile)),
             rgbaFile.size() + qint64(401) * 50);

    // Grey, sixteen-bit and interlaced pictures stream.
    QByteArray grey = rgbFile;
    // The header data starts at byte 16 with width and height, so depth is at 24, colour type at
    // 25 and interlace at 28.
    grey[25] = 0;
    QCOMPARE(PreviewWholePngDecoder::bytesFor(write(QStringLiteral("grey.png"), grey)), 0);
    QByteArray deep = rgbFile;
    deep[24] = 16;
    QCOMPARE(PreviewWholePngDecoder::bytesFor(write(QStringLiteral("deep.png"), deep)), 0);
    QByteArray interlaced = rgbFile;
    interlaced[28] = 1;
    QCOMPARE(PreviewWholePngDecoder::bytesFor(write(QStringLiteral("interlaced.png"), interlaced)), 0);
    // Twenty bytes end right after the width, before the height can be read.
    QCOMPARE(PreviewWholePngDecoder::bytesFor(write(QStringLiteral("short.png"), rgbFile.left(20))), 0);
    QCOMPARE(PreviewWholePngDecoder::bytesFor(dir.filePath(QStringLiteral("missing.png"))), 0);
}

QTEST_GUILESS_MAIN(tst_PreviewWholePngDecoder)
#include "tst_previewwholepngdecoder.moc"
