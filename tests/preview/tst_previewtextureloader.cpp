/*
 * Exercises PreviewTextureLoader, which turns a texture reference, either a file path or embedded
 * bytes, into an image of limited size, labelled with a colour space or reduced to one channel.
 * The tests write or encode their pictures, pass references to decode() or prefetch() along with a
 * Preparation, and check the returned pixels. The Preparation is the shared cache: its counts of
 * sources, decoded results and held bytes show what was read, reused or refused. PNGs are
 * assembled by hand from pngChunk(), crc32() and bigEndian(), which gives control over size,
 * colour type and damage. Tests create their own Preparation, so no cached picture passes from one
 * to another.
 */
#include "preview/PreviewTextureLoader.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <cstring>
#include <numeric>

#include <sys/stat.h>

namespace {

QString dataPath(const QString &relative)
{
    // The macro has to expand to a string literal, as it is joined with "/" at compile time.
    return QStringLiteral(KOLVEX_TEST_DATA "/") + relative;
}

// Channel -1 asks for the whole picture; 0 to 3 pick red, green, blue or alpha as a single-channel
// image.
PreviewTextureRef fileRef(const QString &path, int channel = -1)
{
    PreviewTextureRef ref;
    ref.path = path;
    ref.channel = channel;
    return ref;
}

QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// PNG's chunk checksum (CRC-32, polynomial 0xedb88320).
quint32 crc32(const QByteArray &bytes)
{
    // PNG starts the checksum at all ones and inverts it at the end.
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        // The cast matters where char is signed: a byte such as 0x89 would otherwise be extended
        // with ones into the upper 24 bits.
        crc ^= quint8(byte);
        // 0 minus the lowest bit is either all ones or zero, so the polynomial is mixed in exactly
        // when a one is shifted out.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores its numbers with the highest byte first: 40000 is 0x9c40 and becomes 00 00 9c 40.
QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (24 - 8 * i)) & 0xff);
    return bytes;
}

// The length counts the data alone, while the checksum covers the type and the data. An empty
// chunk such as IEND therefore still takes 12 bytes.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    return bigEndian(quint32(data.size())) + type + data + bigEndian(crc32(type + data));
}

// A grey PNG written by hand, so that pictures far larger than a QImage the test
// would want to hold cost only their compressed size: white above `whiteRows`, black below.
QByteArray greyPng(quint32 width, quint32 height, quint32 whiteRows)
{
    // PNG rows start with a filter byte, hence width + 1 bytes per row. At 16000 x 16000 that is
    // 256,016,000 bytes, held until they are compressed; the cast keeps the product out of 32-bit
    // arithmetic.
    QByteArray raw;
    raw.reserve(qsizetype(width + 1) * height);
    QByteArray white(qsizetype(width), char(255));
    QByteArray black(qsizetype(width), char(0));
    for (quint32 y = 0; y < height; ++y) {
        // Filter 0 means that the row's bytes are stored as they are.
        raw.append(char(0));
        raw.append(y < whiteRows ? white : black);
    }
    QByteArray header = bigEndian(width) + bigEndian(height);
    // Bit depth 8 and colour type 0 (grey), then the standard compression and filter methods and
    // no interlacing.
    header.append(char(8)).append(char(0)).append(char(0)).append(char(0)).append(char(0));
    // qCompress() puts a four-byte length in front of the zlib stream. IDAT must hold the bare
    // stream, so mid(4) drops it.
    return QByteArrayLiteral("\x89PNG\r\n\x1a\n") + pngChunk("IHDR", header)
        + pngChunk("IDAT", qCompress(raw, 1).mid(4)) + pngChunk("IEND", QByteArray());
}

// Returns false when the file cannot be opened or takes fewer bytes than given. The file is closed
// on return, so the caller can read it at once.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Mean of one channel over a rectangle.
double meanChannel(const QImage &image, const QRect &rect, int channel)
{
    // Expects four bytes per pixel, as in RGBA8888, and a rectangle that is not empty and lies
    // inside the image. QRect's bottom and right are the last row and column included, hence the
    // <= in both loops.
    double sum = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            sum += image.constScanLine(y)[4 * x + channel];
    return sum / double(rect.width() * rect.height());
}

// Red is enough for grey pictures, whose three colour channels are equal.
double meanRed(const QImage &image, const QRect &rect)
{
    return meanChannel(image, rect, 0);
}

// An 8-bit colour PNG written by hand: red on the left half, blue on the right; with
// alpha (colour type 6) the lower half is transparent; `blueIsTransparent` adds a
// transparency chunk that keys out the blue of an RGB picture (colour type 2).
QByteArray colourPng(quint32 width, quint32 height, bool withAlpha, bool blueIsTransparent = false)
{
    // Colour type 6 stores four bytes per texel and type 2 three; the row length and the header
    // below have to agree on this.
    const int channels = withAlpha ? 4 : 3;
    QByteArray raw;
    raw.reserve(qsizetype(width * channels + 1) * height);
    for (quint32 y = 0; y < height; ++y) {
        raw.append(char(0));
        for (quint32 x = 0; x < width; ++x) {
            // With an odd width the middle column goes to the blue half, since width / 2 rounds
            // down.
            const bool left = x < width / 2;
            raw.append(char(left ? 255 : 0)).append(char(0)).append(char(left ? 0 : 255));
            if (withAlpha)
                raw.append(char(y < height / 2 ? 255 : 0));
        }
    }
    QByteArray header = bigEndian(width) + bigEndian(height);
    header.append(char(8)).append(char(withAlpha ? 6 : 2)).append(char(0)).append(char(0)).append(char(0));
    QByteArray png = QByteArrayLiteral("\x89PNG\r\n\x1a\n") + pngChunk("IHDR", header);
    // For RGB the chunk holds one 16-bit sample per channel, here 0, 0 and 255, which matches the
    // blue texels. The explicit length 6 is needed because the data begins with zero bytes. The
    // chunk must come before IDAT and is not allowed with colour type 6, so callers set one of the
    // two flags at most.
    if (blueIsTransparent)
        png += pngChunk("tRNS", QByteArray("\0\0\0\0\0\xff", 6));
    return png + pngChunk("IDAT", qCompress(raw, 1).mid(4)) + pngChunk("IEND", QByteArray());
}

} // namespace

// Qt Test pairs a slot with the _data slot of the same name and runs it once per row.
class tst_PreviewTextureLoader : public QObject
{
    Q_OBJECT

private slots:
    void emptySlot();
    void colourSpaces();
    void channelSplitsShareOneSource();
    void sharedPreparationAcrossThreads();
    void spellingsShareOneSource();
    void percentSignsInNames();
    void compressedEmbedded_data();
    void compressedEmbedded();
    void rawEmbedded_data();
    void rawEmbedded();
    void channelOutOfRange();
    void failuresAreNotCached();
    void refusals();
    void previewSizes_data();
    void previewSizes();
    void pngColourLayouts_data();
    void pngColourLayouts();
    void corruptDataFails_data();
    void corruptDataFails();
    void budgetRefusesAndSlotStaysEmpty();
    void prefetchReadsEachSourceOnce();
};

void tst_PreviewTextureLoader::emptySlot()
{
    // A default reference has neither path nor bytes. It yields a null image that is not marked
    // sRGB, although base colour normally is, and leaves nothing in the cache.
    PreviewTextureLoader::Preparation preparation;
    const auto result = PreviewTextureLoader::decode(PreviewTextureRef(), PreviewTextureSemantic::BaseColor,
                                                     preparation);
    QVERIFY(result.image.isNull());
    QVERIFY(!result.srgb);
    QCOMPARE(preparation.sourceCount(), 0);
    QCOMPARE(preparation.decodedCount(), 0);
}

void tst_PreviewTextureLoader::colourSpaces()
{
    PreviewTextureLoader::Preparation preparation;
    // One file is asked for under two semantics: base colour gets the sRGB label and a normal map
    // the linear one. The file counts once as a source, and the two labelled results count
    // separately.
    const PreviewTextureRef ref = fileRef(dataPath("scene/textures/albedo.png"));
    const auto base = PreviewTextureLoader::decode(ref, PreviewTextureSemantic::BaseColor, preparation);
    const auto normal = PreviewTextureLoader::decode(ref, PreviewTextureSemantic::Normal, preparation);
    QVERIFY(!base.image.isNull());
    QVERIFY(base.srgb);
    QCOMPARE(base.image.format(), QImage::Format_RGBA8888);
    QCOMPARE(base.image.colorSpace(), QColorSpace(QColorSpace::SRgb));
    QVERIFY(!normal.srgb);
    QCOMPARE(normal.image.colorSpace(), QColorSpace(QColorSpace::SRgbLinear));
    QCOMPARE(normal.image.size(), QSize(2, 2));
    // Labelling changes no pixel.
    for (int y = 0; y < 2; ++y)
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(base.image.constScanLine(y)), 8),
                 QByteArray(reinterpret_cast<const char *>(normal.image.constScanLine(y)), 8));
    // The fixture's texel (0, 0) is opaque red, (1, 0) half-transparent blue.
    QCOMPARE(base.image.pixelColor(0, 0), QColor(255, 0, 0, 255));
    QCOMPARE(base.image.pixelColor(1, 0), QColor(0, 0, 255, 128));
    QCOMPARE(preparation.sourceCount(), 1);
    QCOMPARE(preparation.decodedCount(), 2);
    // Decoding leaves Qt's process-wide reader limit at its default, which every
    // other picture read of the process relies on.
    QCOMPARE(QImageReader::allocationLimit(), 128);
    // The two labels need two images; the first slot shares the source's pixels.
    QVERIFY(base.image.constBits() != normal.image.constBits());

    // A repeat is a cache hit that shares the pixels.
    const auto again = PreviewTextureLoader::decode(ref, PreviewTextureSemantic::BaseColor, preparation);
    // Equal addresses prove that the pixels are shared; a fresh decode with the same content would
    // fail here.
    QCOMPARE(again.image.constBits(), base.image.constBits());
    QCOMPARE(preparation.decodedCount(), 2);
}

void tst_PreviewTextureLoader::channelSplitsShareOneSource()
{
    const QString path = dataPath("textures/packed_arm.png");
    QImage original(path);
    QVERIFY(!original.isNull());
    // RGBA8888 puts the channels in memory as red, green, blue, alpha, so in[channel] below is the
    // expected value whatever format the file was loaded in.
    original = original.convertToFormat(QImage::Format_RGBA8888);

    PreviewTextureLoader::Preparation preparation;
    const PreviewTextureSemantic semantics[3] = {PreviewTextureSemantic::AmbientOcclusion,
                                                 PreviewTextureSemantic::Roughness,
                                                 PreviewTextureSemantic::Metallic};
    // Channel 0 serves ambient occlusion, 1 roughness and 2 metallic, all cut from one picture:
    // one source, three results.
    for (int channel = 0; channel < 3; ++channel) {
        const auto result = PreviewTextureLoader::decode(fileRef(path, channel), semantics[channel], preparation);
        QVERIFY(!result.image.isNull());
        QVERIFY(!result.srgb);
        // One byte per texel: the channel alone.
        QCOMPARE(result.image.format(), QImage::Format_Grayscale8);
        QCOMPARE(result.image.size(), original.size());
        for (int y = 0; y < original.height(); ++y) {
            for (int x = 0; x < original.width(); ++x) {
                const uchar *in = original.constScanLine(y) + 4 * x;
                QCOMPARE(result.image.constScanLine(y)[x], in[channel]);
            }
        }
    }
    QCOMPARE(preparation.sourceCount(), 1);
    QCOMPARE(preparation.decodedCount(), 3);

    // Alpha is a channel too.
    const auto alpha =
        PreviewTextureLoader::decode(fileRef(path, 3), PreviewTextureSemantic::Roughness, preparation);
    // The first texel is opaque, so its alpha of 255 becomes white in the split image.
    QCOMPARE(alpha.image.pixelColor(0, 0), QColor(255, 255, 255, 255));
}

void tst_PreviewTextureLoader::sharedPreparationAcrossThreads()
{
    PreviewTextureLoader::Preparation preparation;
    const QString path = dataPath("textures/packed_arm.png");
    // Numbers 0 to 47 fall into five groups by n % 5, and each group always asks for the same
    // channel and semantic. About ten requests compete for each result, yet the Preparation must
    // end with one source and five results.
    QList<int> requests(48);
    std::iota(requests.begin(), requests.end(), 0);
    // The call blocks until all requests are done, which is why the lambda may capture locals by
    // reference. It returns a bool so that the check itself happens on the test's own thread.
    const QList<bool> decoded = QtConcurrent::blockingMapped(requests, [&](int n) {
        const int channel = n % 5 - 1;  // -1 to 3
        return !PreviewTextureLoader::decode(fileRef(path, channel), PreviewTextureSemantic(n % 5), preparation)
                    .image.isNull();
    });
    QVERIFY(!decoded.contains(false));
    QCOMPARE(preparation.sourceCount(), 1);
    QCOMPARE(preparation.decodedCount(), 5);
}

void tst_PreviewTextureLoader::spellingsShareOneSource()
{
    PreviewTextureLoader::Preparation preparation;
    // The first path is absolute and direct, the second goes through ".." and ".". Both must lead
    // to one cache entry for the source; the two results differ because the semantics do.
    const QString direct = QFileInfo(dataPath("scene/textures/orm.png")).absoluteFilePath();
    const QString roundabout = dataPath("chair/../scene/./textures/orm.png");
    QVERIFY(!PreviewTextureLoader::decode(fileRef(direct), PreviewTextureSemantic::Roughness, preparation)
                 .image.isNull());
    QVERIFY(!PreviewTextureLoader::decode(fileRef(roundabout), PreviewTextureSemantic::Metallic, preparation)
                 .image.isNull());
    QCOMPARE(preparation.sourceCount(), 1);
    QCOMPARE(preparation.decodedCount(), 2);
}

void tst_PreviewTextureLoader::percentSignsInNames()
{
    // "a%2b.png" read as base colour (semantic 0) must not share a key with "a0b.png".
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // If the key were built by filling numbered placeholders one after another, the "%2" inside
    // the first name could be replaced by the semantic's 0, giving "a0b.png". The second request
    // would then return the first picture, which the two colours make visible.
    QImage red(2, 2, QImage::Format_RGBA8888);
    red.fill(Qt::red);
    QImage blue(2, 2, QImage::Format_RGBA8888);
    blue.fill(Qt::blue);
    QVERIFY(red.save(dir.filePath(QStringLiteral("a%2b.png"))));
    QVERIFY(blue.save(dir.filePath(QStringLiteral("a0b.png"))));
    PreviewTextureLoader::Preparation preparation;
    const QImage first = PreviewTextureLoader::decode(fileRef(dir.filePath(QStringLiteral("a%2b.png"))),
                                                      PreviewTextureSemantic::BaseColor, preparation)
                             .image;
    const QImage second = PreviewTextureLoader::decode(fileRef(dir.filePath(QStringLiteral("a0b.png"))),
                                                       PreviewTextureSemantic::BaseColor, preparation)
                              .image;
    QVERIFY(!first.isNull() && !second.isNull());
    QCOMPARE(first.pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(second.pixelColor(0, 0), QColor(Qt::blue));
    QCOMPARE(preparation.decodedCount(), 2);
}

void tst_PreviewTextureLoader::compressedEmbedded_data()
{
    QTest::addColumn<QSize>("stated");
    QTest::addColumn<bool>("accepted");
    // The picture is 3 x 2. A negative width or height means the size is not known and is not
    // checked; a fully stated size has to match the decoded one, so 2 x 3 is refused.
    QTest::newRow("size unknown") << QSize(-1, -1) << true;
    QTest::newRow("width unknown") << QSize(-1, 7) << true;
    QTest::newRow("size matches") << QSize(3, 2) << true;
    QTest::newRow("size differs") << QSize(2, 3) << false;
}

void tst_PreviewTextureLoader::compressedEmbedded()
{
    QFETCH(QSize, stated);
    QFETCH(bool, accepted);
    QImage image(3, 2, QImage::Format_RGBA8888);
    image.fill(QColor(10, 20, 30, 255));
    PreviewTextureRef ref;
    // A name of this form marks an embedded texture. Here the bytes come with the reference, so
    // they are decoded and no file is looked up.
    ref.path = QStringLiteral("*0");
    ref.data = encode(image, "PNG");
    ref.compressed = true;
    ref.embeddedSize = stated;
    PreviewTextureLoader::Preparation preparation;
    const auto result = PreviewTextureLoader::decode(ref, PreviewTextureSemantic::BaseColor, preparation);
    QCOMPARE(!result.image.isNull(), accepted);
    QCOMPARE(result.srgb, accepted);
    // A size mismatch shows up after the bytes themselves are readable, but the refused picture
    // must not stay in the cache.
    QCOMPARE(preparation.sourceCount(), accepted ? 1 : 0);
    if (accepted)
        QCOMPARE(result.image.pixelColor(2, 1), QColor(10, 20, 30, 255));
}

void tst_PreviewTextureLoader::rawEmbedded_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("accepted");
    // Uncompressed texels take four bytes, so 2 x 2 needs exactly 16; one byte less or more is
    // refused. Unlike compressed data, raw bytes carry no size of their own, so an unknown height
    // cannot be accepted.
    QTest::newRow("2x2, 16 bytes") << 2 << 2 << 16 << true;
    QTest::newRow("2x2, 15 bytes") << 2 << 2 << 15 << false;
    QTest::newRow("2x2, 17 bytes") << 2 << 2 << 17 << false;
    QTest::newRow("width 0") << 0 << 2 << 16 << false;
    QTest::newRow("height unknown") << 2 << -1 << 16 << false;
    // Stated far larger than the bytes it carries: refused, never read past the end.
    QTest::newRow("huge stated size") << 65536 << 65536 << 16 << false;
}

void tst_PreviewTextureLoader::rawEmbedded()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bytes);
    QFETCH(bool, accepted);
    PreviewTextureRef ref;
    // Byte i holds i * 10, so a value tells its position. The largest, 160 for the 17-byte row,
    // still fits in a byte.
    for (int i = 0; i < bytes; ++i)
        ref.data.append(char(i * 10));
    // The compressed flag keeps its default, which marks the data as plain texels.
    ref.embeddedSize = QSize(width, height);
    PreviewTextureLoader::Preparation preparation;
    const auto result = PreviewTextureLoader::decode(ref, PreviewTextureSemantic::Normal, preparation);
    QCOMPARE(!result.image.isNull(), accepted);
    if (!accepted)
        return;
    QCOMPARE(result.image.size(), QSize(2, 2));
    // Blue, green, red, alpha in; red, green, blue, alpha out; rows top first.
    for (int p = 0; p < 4; ++p) {
        // Texel p sits in row p / 2 and column p % 2. Texel 1 is stored as 40, 50, 60, 70 and must
        // come out as 60, 50, 40, 70.
        const uchar *out = result.image.constScanLine(p / 2) + 4 * (p % 2);
        QCOMPARE(out[0], uchar((4 * p + 2) * 10));
        QCOMPARE(out[1], uchar((4 * p + 1) * 10));
        QCOMPARE(out[2], uchar((4 * p + 0) * 10));
        QCOMPARE(out[3], uchar((4 * p + 3) * 10));
    }
}

void tst_PreviewTextureLoader::channelOutOfRange()
{
    PreviewTextureLoader::Preparation preparation;
    // Channels end at 3. The file is still read and kept as a source, since other channels of it
    // can be served; the split for channel 4 is what fails.
    const auto result = PreviewTextureLoader::decode(fileRef(dataPath("textures/packed_arm.png"), 4),
                                                     PreviewTextureSemantic::Roughness, preparation);
    QVERIFY(result.image.isNull());
    QCOMPARE(preparation.sourceCount(), 1);
    QCOMPARE(preparation.decodedCount(), 0);
}

void tst_PreviewTextureLoader::failuresAreNotCached()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("late.png"));
    PreviewTextureLoader::Preparation preparation;
    QVERIFY(PreviewTextureLoader::decode(fileRef(path), PreviewTextureSemantic::BaseColor, preparation)
                .image.isNull());
    QCOMPARE(preparation.sourceCount(), 0);
    // The file appears after the first attempt. With the same Preparation the second attempt must
    // read it, so a failure may not be remembered under that path.
    QVERIFY(QFile::copy(dataPath("scene/textures/albedo.png"), path));
    QVERIFY(!PreviewTextureLoader::decode(fileRef(path), PreviewTextureSemantic::BaseColor, preparation)
                 .image.isNull());
}

void tst_PreviewTextureLoader::refusals()
{
    QTemporaryDir dir;
    // All refusals share this Preparation, so the source count of 0 at the end covers every one of
    // them.
    PreviewTextureLoader::Preparation preparation;

    // Not an image.
    const QString text = dir.filePath(QStringLiteral("notes.png"));
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not an image at all");
    // The file is closed first so that the text is on disk when the loader opens it.
    file.close();
    QVERIFY(PreviewTextureLoader::decode(fileRef(text), PreviewTextureSemantic::BaseColor, preparation)
                .image.isNull());

    // A pipe would block the reader forever; only regular files are read.
    const QString fifo = dir.filePath(QStringLiteral("pipe.png"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(PreviewTextureLoader::decode(fileRef(fifo), PreviewTextureSemantic::BaseColor, preparation)
                .image.isNull());

    // An embedded reference without its bytes names no file, even when the working
    // folder happens to hold one of that name.
    QVERIFY(QFile::copy(dataPath("scene/textures/albedo.png"), dir.filePath(QStringLiteral("*0"))));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const auto embedded =
        PreviewTextureLoader::decode(fileRef(QStringLiteral("*0")), PreviewTextureSemantic::BaseColor, preparation);
    // The working folder belongs to the whole process. It is restored before the check because a
    // failing QVERIFY returns at once and would leave later tests in the temporary folder.
    QDir::setCurrent(previous);
    QVERIFY(embedded.image.isNull());

    // A header that claims a picture beyond the decode limit is refused before reading.
    QImage wide(1, 1, QImage::Format_RGBA8888);
    wide.fill(Qt::white);
    QByteArray png = encode(wide, "PNG");
    // Patch the IHDR size to 40000 x 40000 (6.4 GB decoded) and mend its CRC.
    const quint32 side = 40000;
    // The signature takes bytes 0 to 7, the chunk length 8 to 11 and the type 12 to 15, which puts
    // the width at 16 and the height at 20.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = char((side >> (24 - 8 * i)) & 0xff);
        png[20 + i] = char((side >> (24 - 8 * i)) & 0xff);
    }
    // The checksum covers the 4-byte type and the 13 bytes of header data, 17 bytes from offset
    // 12, and is itself stored at 29.
    const quint32 crc = crc32(png.mid(12, 17));
    for (int i = 0; i < 4; ++i)
        png[29 + i] = char((crc >> (24 - 8 * i)) & 0xff);
    // Qt must be able to read the patched header. Otherwise the refusal below could come from a
    // broken file and say nothing about the size limit.
    QBuffer check(&png);
    QVERIFY(check.open(QIODevice::ReadOnly));
    QCOMPARE(QImageReader(&check).size(), QSize(40000, 40000));
    PreviewTextureRef huge;
    huge.data = png;
    huge.compressed = true;
    QVERIFY(PreviewTextureLoader::decode(huge, PreviewTextureSemantic::BaseColor, preparation).image.isNull());
    QCOMPARE(preparation.sourceCount(), 0);
}

void tst_PreviewTextureLoader::previewSizes_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QSize>("source");
    QTest::addColumn<int>("maxSide");
    QTest::addColumn<QSize>("decoded");
    // JPEG is scaled inside the decoder, PNG while it streams, the rest after Qt reads it.
    QTest::newRow("jpeg 8K thumbnail") << "jpg" << QSize(8192, 4096) << 1024 << QSize(1024, 512);
    QTest::newRow("jpeg 8K viewport") << "jpg" << QSize(8192, 4096) << 4096 << QSize(4096, 2048);
    // The longer side becomes maxSide and the other is rounded down: 1000 * 1024 / 3000 is 341.3,
    // so 341. A picture already within the limit, as in the next row, is not enlarged.
    QTest::newRow("jpeg odd scale") << "jpg" << QSize(3000, 1000) << 1024 << QSize(1024, 341);
    QTest::newRow("jpeg small kept") << "jpg" << QSize(640, 480) << 1024 << QSize(640, 480);
    QTest::newRow("png 16000 zeros") << "png" << QSize(16000, 16000) << 1024 << QSize(1024, 1024);
    // The limit applies to the longer side, here the height: 2000 * 1024 / 9000 is 227.6 and
    // becomes 227.
    QTest::newRow("png tall") << "png" << QSize(2000, 9000) << 1024 << QSize(227, 1024);
    // A request for 100000 is lowered to 4096, the loader's own upper limit.
    QTest::newRow("png viewport cap") << "png" << QSize(8192, 8192) << 100000 << QSize(4096, 4096);
    QTest::newRow("bmp via Qt") << "bmp" << QSize(3000, 1000) << 1024 << QSize(1024, 341);
}

void tst_PreviewTextureLoader::previewSizes()
{
    QFETCH(QString, format);
    QFETCH(QSize, source);
    QFETCH(int, maxSide);
    QFETCH(QSize, decoded);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture.") + format);
    const quint32 whiteRows = quint32(source.height() / 2);
    // The PNG sizes go up to 16000 x 16000, so they are written without a QImage. The other
    // formats need Qt's encoders and therefore a real image.
    if (format == QLatin1String("png")) {
        QVERIFY(writeFile(path, greyPng(quint32(source.width()), quint32(source.height()), whiteRows)));
    } else {
        QImage image(source, QImage::Format_Grayscale8);
        image.fill(0);
        for (quint32 y = 0; y < whiteRows; ++y)
            std::memset(image.scanLine(int(y)), 255, size_t(source.width()));
        // Quality 95 keeps JPEG artefacts small enough for the brightness limits below.
        QVERIFY(image.save(path, format == QLatin1String("jpg") ? "JPEG" : "BMP", 95));
    }

    // A budget of 1 GiB keeps memory out of this test. The cast comes before the shift so that it
    // is done in 64 bits.
    PreviewTextureLoader::Preparation preparation(maxSide, qint64(1) << 30);
    QVERIFY(preparation.maxSide() <= PreviewTextureLoader::MaxSide);
    const auto result = PreviewTextureLoader::decode(fileRef(path), PreviewTextureSemantic::BaseColor, preparation);
    QVERIFY(!result.image.isNull());
    QCOMPARE(result.image.format(), QImage::Format_RGBA8888);
    QCOMPARE(result.image.size(), decoded);
    // The cached source and the base colour result share their pixels, and the bytes are counted
    // once.
    QCOMPARE(preparation.heldBytes(), result.image.sizeInBytes());
    // The picture is averaged, not cropped: white stays above, black below.
    const int h = decoded.height();
    // Two rows on either side of the middle are left out because the border may blend there. For a
    // height of 341 the white check covers rows 0 to 167 and the black one 172 to 340; the border
    // falls at 500 * 341 / 1000 = 170.5, inside row 170.
    QVERIFY(meanRed(result.image, QRect(0, 0, decoded.width(), h / 2 - 2)) > 240);
    QVERIFY(meanRed(result.image, QRect(0, h / 2 + 2, decoded.width(), h - h / 2 - 2)) < 15);
    QCOMPARE(QImageReader::allocationLimit(), 128);
}

void tst_PreviewTextureLoader::pngColourLayouts_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<bool>("withAlpha");
    QTest::addColumn<bool>("blueIsTransparent");
    QTest::addColumn<QSize>("decoded");
    // Large pictures are averaged on a second thread while they inflate; boxes of whole
    // texels and boxes that straddle texels take different paths.
    QTest::newRow("rgb, small") << QSize(700, 300) << false << false << QSize(700, 300);
    // 3000 columns reduced to 1024 give about 2.93 source texels per box, so boxes share texels at
    // their edges. 4096 to 1024 gives exactly 4. The 700 x 300 picture above needs no scaling.
    QTest::newRow("rgb, uneven boxes") << QSize(3000, 2000) << false << false << QSize(1024, 682);
    QTest::newRow("rgb, whole boxes") << QSize(4096, 1024) << false << false << QSize(1024, 256);
    QTest::newRow("rgba, uneven boxes") << QSize(3000, 2000) << true << false << QSize(1024, 682);
    QTest::newRow("rgba, whole boxes") << QSize(4096, 1024) << true << false << QSize(1024, 256);
    QTest::newRow("rgb keyed, whole boxes") << QSize(4096, 1024) << false << true << QSize(1024, 256);
}

void tst_PreviewTextureLoader::pngColourLayouts()
{
    QFETCH(QSize, source);
    QFETCH(bool, withAlpha);
    QFETCH(bool, blueIsTransparent);
    QFETCH(QSize, decoded);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("colour.png"));
    const QByteArray png =
        colourPng(quint32(source.width()), quint32(source.height()), withAlpha, blueIsTransparent);
    QVERIFY(writeFile(path, png));

    // The default Preparation limits the longer side to 1024, which the expected sizes in the
    // table rely on.
    PreviewTextureLoader::Preparation preparation;
    const auto result = PreviewTextureLoader::decode(fileRef(path), PreviewTextureSemantic::BaseColor, preparation);
    QCOMPARE(result.image.size(), decoded);
    QCOMPARE(result.image.format(), QImage::Format_RGBA8888);
    const int w = decoded.width();
    const int h = decoded.height();
    // Two columns on either side of the red and blue border are skipped because averaging may mix
    // the colours there.
    const QRect left(0, 0, w / 2 - 2, h);
    const QRect right(w / 2 + 2, 0, w - w / 2 - 2, h);
    // The colour means span the full height, including the transparent lower half of the RGBA
    // rows. Transparent texels must keep their colour: if they turned black, the red mean would
    // drop to about 128. The keyed blue half is held to the same rule.
    QVERIFY(meanChannel(result.image, left, 0) > 250);
    QVERIFY(meanChannel(result.image, left, 2) < 5);
    QVERIFY(meanChannel(result.image, right, 0) < 5);
    QVERIFY(meanChannel(result.image, right, 2) > 250);
    QVERIFY(meanChannel(result.image, QRect(0, 0, w, h), 1) < 1);
    const QRect top(0, 0, w, h / 2 - 2);
    const QRect bottom(0, h / 2 + 2, w, h - h / 2 - 2);
    // Real alpha separates top from bottom, while the colour key separates left from right.
    if (withAlpha) {
        QVERIFY(meanChannel(result.image, top, 3) > 250);
        QVERIFY(meanChannel(result.image, bottom, 3) < 5);
    } else if (blueIsTransparent) {
        QVERIFY(meanChannel(result.image, left, 3) > 250);
        QVERIFY(meanChannel(result.image, right, 3) < 5);
    } else {
        // Without transparency the mean has to be 255 exactly, so a single texel that averaging
        // rounded down to 254 would fail.
        QCOMPARE(meanChannel(result.image, QRect(0, 0, w, h), 3), 255.0);
    }

    // The same bytes embedded in a mesh file take the same path.
    PreviewTextureRef embedded;
    // No path is set, so the bytes alone identify this picture.
    embedded.data = png;
    embedded.compressed = true;
    const auto fromBytes = PreviewTextureLoader::decode(embedded, PreviewTextureSemantic::BaseColor, preparation);
    QCOMPARE(fromBytes.image.size(), decoded);
    // The sample lies a quarter in from the left and top, in the part that is red and opaque in
    // all rows of the table.
    QCOMPARE(fromBytes.image.pixel(w / 4, h / 4), result.image.pixel(w / 4, h / 4));
}

void tst_PreviewTextureLoader::corruptDataFails_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // The pattern is computed, so it is the same on each run, and it varies enough for the encoded
    // files to be mostly image data. Cutting or changing them in the middle then hits that data
    // and not the header.
    QImage noise(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            noise.setPixel(x, y, qRgb((x * 37 + y * 11) & 255, (x * y) & 255, (x ^ y) & 255));
    const QByteArray jpeg = encode(noise, "JPEG");
    const QByteArray png = encode(noise, "PNG");
    QTest::newRow("jpeg cut in half") << jpeg.left(jpeg.size() / 2);
    QTest::newRow("png cut in half") << png.left(png.size() / 2);
    QByteArray flipped = png;
    flipped[png.size() / 2] = char(flipped[png.size() / 2] ^ 0x55);  // the IDAT checksum no longer holds
    QTest::newRow("png damaged") << flipped;
    // Large enough to be averaged on a second thread: that thread must stop as well.
    const QByteArray large = colourPng(3000, 2000, false);
    // The header and the first rows are intact, so the loader has already begun to average when
    // the data runs out.
    QTest::newRow("large rgb png cut short") << large.left(large.size() * 3 / 4);
    const QByteArray largeAlpha = colourPng(4096, 1024, true);
    QTest::newRow("large rgba png cut short") << largeAlpha.left(largeAlpha.size() / 2);

    // A few hundred bytes that declare 16000 x 16000: the header of a small JPEG with its
    // frame size patched, cut right after the scan header.
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::gray);
    QByteArray header = encode(small, "JPEG");
    const qsizetype frame = header.indexOf(QByteArrayLiteral("\xff\xc0"));
    const qsizetype scan = header.indexOf(QByteArrayLiteral("\xff\xda"));
    // indexOf() gives -1 for a marker that is absent. Stopping here prevents the patches below
    // from landing on unrelated bytes.
    QVERIFY(frame > 0 && scan > frame);
    const quint16 side = 16000;
    // After the two marker bytes come a two-byte length and one byte of precision, so the height
    // starts at offset 5 and the width at 7. 16000 is 0x3e80 and is stored as 3e 80.
    header[frame + 5] = char(side >> 8);
    header[frame + 6] = char(side & 0xff);
    header[frame + 7] = char(side >> 8);
    header[frame + 8] = char(side & 0xff);
    // The scan header's length includes its own two bytes but not the marker, hence scan + 2 +
    // scanLength as its end. The 32 bytes kept beyond that give the decoder a beginning of image
    // data but far too little for the declared size.
    const int scanLength = (uchar(header[scan + 2]) << 8) | uchar(header[scan + 3]);
    QTest::newRow("jpeg declaring 16000 squared") << header.left(scan + 2 + scanLength + 32);
}

void tst_PreviewTextureLoader::corruptDataFails()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    // The extension names no image format, so the file name gives no hint about the content.
    const QString path = dir.filePath(QStringLiteral("broken.img"));
    QVERIFY(writeFile(path, bytes));
    PreviewTextureLoader::Preparation preparation;
    QVERIFY(PreviewTextureLoader::decode(fileRef(path), PreviewTextureSemantic::BaseColor, preparation)
                .image.isNull());
    // The same bytes go through the embedded route as well. After both failures the cache must
    // hold no source and no bytes, so a decode that stops halfway has to give back what it
    // counted.
    PreviewTextureRef embedded;
    embedded.data = bytes;
    embedded.compressed = true;
    QVERIFY(PreviewTextureLoader::decode(embedded, PreviewTextureSemantic::BaseColor, preparation)
                .image.isNull());
    QCOMPARE(preparation.sourceCount(), 0);
    QCOMPARE(preparation.heldBytes(), 0);
}

void tst_PreviewTextureLoader::budgetRefusesAndSlotStaysEmpty()
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.png"));
    const QString second = dir.filePath(QStringLiteral("second.png"));
    // Both files shrink to 1024 x 1024, which takes 4 MiB as RGBA.
    QVERIFY(writeFile(first, greyPng(4096, 4096, 100)));
    QVERIFY(writeFile(second, greyPng(2048, 2048, 100)));

    // Room for one 1024 x 1024 picture (4 MiB) and less than one of its split channels.
    PreviewTextureLoader::Preparation preparation(1024, (qint64(4) << 20) + (qint64(1) << 19));
    const auto kept = PreviewTextureLoader::decode(fileRef(first), PreviewTextureSemantic::BaseColor, preparation);
    QCOMPARE(kept.image.size(), QSize(1024, 1024));
    // The second picture and a split channel of the first would pass the budget.
    QVERIFY(PreviewTextureLoader::decode(fileRef(second), PreviewTextureSemantic::BaseColor, preparation)
                .image.isNull());
    QVERIFY(PreviewTextureLoader::decode(fileRef(first, 0), PreviewTextureSemantic::Roughness, preparation)
                .image.isNull());
    QVERIFY(preparation.heldBytes() <= preparation.budgetBytes());
    QCOMPARE(preparation.sourceCount(), 1);
    // What is already held is still served.
    const auto again = PreviewTextureLoader::decode(fileRef(first), PreviewTextureSemantic::BaseColor, preparation);
    // The refusals must not have evicted or replaced the first picture, so the same pixel address
    // comes back.
    QCOMPARE(again.image.constBits(), kept.image.constBits());

    // A picture Qt must read whole is refused when its full size passes the bound on a
    // single read, before any pixel is decoded.
    QByteArray bmp = encode(QImage(4, 4, QImage::Format_RGB32), "BMP");
    const qint32 wide = 20000;
    // BMP keeps the width at offset 18 and the height at 22, lowest byte first: 20000 is 0x4e20
    // and is stored as 20 4e 00 00.
    for (int i = 0; i < 4; ++i) {
        bmp[18 + i] = char((wide >> (8 * i)) & 0xff);
        bmp[22 + i] = char((wide >> (8 * i)) & 0xff);
    }
    const QString huge = dir.filePath(QStringLiteral("huge.bmp"));
    QVERIFY(writeFile(huge, bmp));
    // Reduced to 1024 x 1024 the picture would need 4 MiB of this 1 GiB budget, but its full size
    // is 20000 x 20000 x 4 = 1.6 GB.
    PreviewTextureLoader::Preparation roomy(1024, qint64(1) << 30);
    QVERIFY(PreviewTextureLoader::decode(fileRef(huge), PreviewTextureSemantic::BaseColor, roomy)
                .image.isNull());
    QCOMPARE(roomy.heldBytes(), 0);
}

void tst_PreviewTextureLoader::prefetchReadsEachSourceOnce()
{
    QTemporaryDir dir;
    const QString colour = dir.filePath(QStringLiteral("colour.png"));
    const QString packed = dir.filePath(QStringLiteral("packed.png"));
    QVERIFY(writeFile(colour, greyPng(2048, 2048, 2048)));
    QVERIFY(writeFile(packed, greyPng(2048, 1024, 0)));
    // Two slots share the packed file, one names a file that does not exist and one is empty.
    // Prefetching must read the two real files once and pass over the last two slots without
    // failing.
    const QList<PreviewTextureLoader::Slot> requested = {
        {fileRef(colour), PreviewTextureSemantic::BaseColor},
        {fileRef(packed, 0), PreviewTextureSemantic::AmbientOcclusion},
        {fileRef(packed, 1), PreviewTextureSemantic::Roughness},
        {fileRef(QStringLiteral("missing.png")), PreviewTextureSemantic::Normal},
        {PreviewTextureRef(), PreviewTextureSemantic::Metallic}};

    PreviewTextureLoader::Preparation preparation;
    PreviewTextureLoader::prefetch(requested, preparation);
    QCOMPARE(preparation.sourceCount(), 2);
    // The splits are already made, but a result is not counted as decoded until decode() asks for
    // it.
    QCOMPARE(preparation.decodedCount(), 0);
    // The two sources, and the packed one's two channels split beside its decode.
    const qint64 held = preparation.heldBytes();
    // Colour takes 4 MiB, the packed picture at 1024 x 512 takes 2 MiB, and its two splits 0.5 MiB
    // each: 7 MiB in all.
    QCOMPARE(held, qint64(1024 * 1024 * 4 + 1024 * 512 * 4 + 2 * 1024 * 512));
    // The decodes find the sources and the splits: nothing more is read or built.
    const auto base = PreviewTextureLoader::decode(requested.at(0).ref, requested.at(0).semantic, preparation);
    QCOMPARE(base.image.size(), QSize(1024, 1024));
    QCOMPARE(base.image.pixelColor(10, 10), QColor(255, 255, 255));
    QCOMPARE(base.image.colorSpace(), QColorSpace(QColorSpace::SRgb));
    const auto ao = PreviewTextureLoader::decode(requested.at(1).ref, requested.at(1).semantic, preparation);
    QCOMPARE(ao.image.size(), QSize(1024, 512));
    QCOMPARE(ao.image.format(), QImage::Format_Grayscale8);
    QCOMPARE(ao.image.colorSpace(), QColorSpace(QColorSpace::SRgbLinear));
    QCOMPARE(preparation.sourceCount(), 2);
    // An unchanged byte count shows that decode() handed out the prefetched split and did not
    // build a second one.
    QCOMPARE(preparation.heldBytes(), held);
    const auto roughness =
        PreviewTextureLoader::decode(requested.at(2).ref, requested.at(2).semantic, preparation);
    QCOMPARE(roughness.image.size(), QSize(1024, 512));
    QCOMPARE(preparation.heldBytes(), held);

    // The budget holds for prefetched pictures too.
    PreviewTextureLoader::Preparation small(1024, qint64(5) << 20);
    PreviewTextureLoader::prefetch(requested, small);
    QCOMPARE(small.sourceCount(), 1);
    QVERIFY(small.heldBytes() <= small.budgetBytes());
}

QTEST_GUILESS_MAIN(tst_PreviewTextureLoader)
#include "tst_previewtextureloader.moc"
