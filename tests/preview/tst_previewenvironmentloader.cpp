/*
 * Checks PreviewEnvironmentLoader by building Radiance files and pictures in memory, loading them,
 * and comparing the result with values worked out in the tests. Byte strings from the scanline
 * helpers follow a header from radianceHeader, go through writeFile into a numbered file, and
 * reach loadRadiance by path. Later cases fill a PreviewEnvironmentData or QImage directly, so the
 * lighting and lookup maths can be judged on inputs whose answer is known. The cases share just
 * the temporary directory and the file counter. Their order matters at the start: the memory
 * measurement has to run before a case that loads a big picture.
 */
#include "preview/PreviewEnvironmentLoader.h"
#include "preview/PreviewEnvironmentCache.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include <sys/resource.h>

namespace {

// One RGBE pixel.
struct Rgbe
{
    // The three mantissas share the exponent e. An exponent of 0 means black whatever the
    // mantissas hold, which exponentExtremes checks.
    uchar r, g, b, e;
};

// The empty line ends the header, and the resolution line follows with its own line feed. Scanline
// bytes can therefore be appended directly to the result.
QByteArray radianceHeader(const QByteArray &resolutionLine)
{
    return QByteArray("#?RADIANCE\n# made by the test\nFORMAT=32-bit_rle_rgbe\n\n")
           + resolutionLine + '\n';
}

// Four bytes per pixel with no prefix or padding, so rows are joined by plain concatenation: eight
// pixels give 32 bytes.
QByteArray flatScanline(const QList<Rgbe> &pixels)
{
    QByteArray out;
    for (const Rgbe &p : pixels)
        out.append(char(p.r)).append(char(p.g)).append(char(p.b)).append(char(p.e));
    return out;
}

// A run-length scanline where every component is one run of its value.
QByteArray runLengthScanline(int width, Rgbe value)
{
    QByteArray out;
    // A run-length row opens with 2, 2 and the width as high and low byte. Width 200 gives 2, 2,
    // 0, 200.
    out.append(char(2)).append(char(2)).append(char(width >> 8)).append(char(width & 0xff));
    for (uchar component : {value.r, value.g, value.b, value.e}) {
        int left = width;
        while (left > 0) {
            // The packet byte is 128 plus the run length and must fit in 255, so a run covers at
            // most 127 pixels. Width 200 becomes runs of 127 and 73, with packet bytes 255 and
            // 201.
            const int run = std::min(left, 127);
            out.append(char(128 + run)).append(char(component));
            left -= run;
        }
    }
    return out;
}

// The value of a pixel with exponent 128 (scale 2^-8) and mantissa m.
float decoded(int mantissa, int exponent = 128)
{
    // The added half puts the value in the middle of its mantissa step, so mantissa 0 gives 0.5 /
    // 256 and not zero. Exponent 129 doubles the scale: decoded(40, 129) is 40.5 / 128, about
    // 0.316. Exponent 0 is outside this formula.
    return std::ldexp(1.0f, exponent - 136) * (float(mantissa) + 0.5f);
}

// Evaluates the nine spherical harmonic terms at n, which must have unit length. The basis order
// has to match the order of irradianceSh. No cosine factors are applied here, so the coefficients
// must already contain them for the sum to be irradiance.
QVector3D irradianceAt(const PreviewEnvironmentData &data, const QVector3D &n)
{
    const float x = n.x(), y = n.y(), z = n.z();
    const float basis[9] = {0.282095f,          0.488603f * y,
                            0.488603f * z,      0.488603f * x,
                            1.092548f * x * y,  1.092548f * y * z,
                            0.315392f * (3.0f * z * z - 1.0f), 1.092548f * x * z,
                            0.546274f * (x * x - y * y)};
    QVector3D e;
    for (int i = 0; i < 9; ++i)
        e += data.irradianceSh.at(i) * basis[i];
    return e;
}

bool fuzzyEqual(const QVector3D &a, const QVector3D &b, float tolerance)
{
    // The tolerance is absolute and applies to each component by itself. A NaN component makes its
    // comparison false, so it counts as a mismatch.
    return std::fabs(a.x() - b.x()) <= tolerance && std::fabs(a.y() - b.y()) <= tolerance
           && std::fabs(a.z() - b.z()) <= tolerance;
}

} // namespace

class tst_PreviewEnvironmentLoader : public QObject
{
    Q_OBJECT

private:
    // Removed with everything in it when the test object is destroyed.
    QTemporaryDir m_dir;
    int m_fileNumber = 0;

    // Returns the path of a new file holding exactly these bytes. The QFile closes, and so
    // flushes, before the caller gets the path, and the counter keeps data rows from meeting each
    // other's files.
    QString writeFile(const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("env%1.hdr").arg(m_fileNumber++));
        QFile file(path);
        // qFatal ends the whole run. QVERIFY cannot be used here because it expands to a plain
        // return, and this method returns a value.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write a test file");
        return path;
    }

private slots:
    // Qt Test runs this before the other cases and skips them all if it fails, so they can rely on
    // the directory.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // First, while the process is still small: a header that declares a large
    // picture over a few bytes is refused before the picture's memory is taken.
    void shortFileIsRefusedBeforeItsPictureIsAllocated()
    {
        QByteArray bytes = radianceHeader("-Y 4000 +X 8000");
        // The marker 2, 2 and the width 0x1f40 = 8000 agree with the header, so the row starts out
        // well formed. Then 0xff announces a run of 127 pixels whose value byte is missing.
        bytes.append(QByteArray("\x02\x02\x1f\x40\xff", 5));
        const QString path = writeFile(bytes);
        // ru_maxrss is a peak that never falls. Had an earlier case already raised it, a large
        // allocation here could go unseen, which is why this slot is declared first. Linux reports
        // it in kilobytes, so the limit below is 64 MB.
        struct rusage before;
        QCOMPARE(::getrusage(RUSAGE_SELF, &before), 0);
        QVERIFY(!PreviewEnvironmentLoader::loadRadiance(path));
        struct rusage after;
        QCOMPARE(::getrusage(RUSAGE_SELF, &after), 0);
        // 8000 x 4000 texels would take 384 MB.
        QVERIFY2(after.ru_maxrss - before.ru_maxrss < 64 * 1024,
                 qPrintable(QString::number(after.ru_maxrss - before.ru_maxrss)));
    }

    void flatFilePlacesScanlines_data()
    {
        QTest::addColumn<QByteArray>("resolution");
        // The grid row in which the file's first scanline must end up; row 0 is the top.
        QTest::addColumn<int>("firstScanlineRow");
        QTest::addColumn<bool>("mirroredColumns");
        QTest::newRow("-Y +X: first scanline is the top") << QByteArray("-Y 4 +X 8") << 0 << false;
        QTest::newRow("+Y +X: first scanline is the bottom") << QByteArray("+Y 4 +X 8") << 3 << false;
        QTest::newRow("-Y -X: columns mirrored") << QByteArray("-Y 4 -X 8") << 0 << true;
    }
    void flatFilePlacesScanlines()
    {
        QFETCH(QByteArray, resolution);
        QFETCH(int, firstScanlineRow);
        QFETCH(bool, mirroredColumns);
        // Scanline g, pixel i has red = 10 g + i, green = 100, blue = 0.
        QByteArray bytes = radianceHeader(resolution);
        // The reds run from 0 to 37 without a repeat, so one red value tells both the scanline and
        // the pixel it came from.
        for (int g = 0; g < 4; ++g) {
            QList<Rgbe> pixels;
            for (int i = 0; i < 8; ++i)
                pixels.append({uchar(10 * g + i), 100, 0, 128});
            bytes += flatScanline(pixels);
        }
        const PreviewEnvironmentPointer env = PreviewEnvironmentLoader::loadRadiance(writeFile(bytes));
        QVERIFY(env);
        QCOMPARE(env->width, 8);
        QCOMPARE(env->height, 4);
        QVERIFY(PreviewEnvironmentLoader::isValid(*env));
        // The last scanline lies at the opposite end from the first. For "+Y 4 +X 8" scanline 0
        // goes to row 3, so texel 24 has red 0, and scanline 3 goes to row 0, so texel 0 has red
        // 30.
        const int lastRow = 3 - firstScanlineRow;
        // The column where pixel 0 of a scanline lands. With "-X" that is column 7, and pixel 7
        // lands in column 0.
        const int column = mirroredColumns ? 7 : 0;
        QCOMPARE(env->radiance.at(firstScanlineRow * 8 + column).x(), decoded(0));
        QCOMPARE(env->radiance.at(lastRow * 8 + column).x(), decoded(30));
        QCOMPARE(env->radiance.at(firstScanlineRow * 8 + (mirroredColumns ? 0 : 7)).x(), decoded(7));
        QCOMPARE(env->radiance.at(0).y(), decoded(100));
        QCOMPARE(env->radiance.at(0).z(), decoded(0));
    }

    void runLengthFileDecodes()
    {
        QByteArray bytes = radianceHeader("-Y 2 +X 200");
        // Exponent 129 here against 128 in the second row, so a decoder that mixed up the exponent
        // plane would be off by a factor of two.
        bytes += runLengthScanline(200, {40, 80, 120, 129});
        // The second scanline mixes literal and run packets per component.
        bytes += QByteArray("\x02\x02\x00\xc8", 4);
        // Components are stored one after the other, each for the full width: 2 literals, a run of
        // 120 and a run of 78 make 200. A packet byte above 128 is a run, a smaller one counts
        // literal bytes.
        for (uchar component : {uchar(1), uchar(2), uchar(3), uchar(128)}) {
            bytes.append(char(2)).append(char(component)).append(char(component)); // 2 literals
            bytes.append(char(128 + 120)).append(char(component));
            bytes.append(char(128 + 78)).append(char(component));
        }
        const PreviewEnvironmentPointer env = PreviewEnvironmentLoader::loadRadiance(writeFile(bytes));
        QVERIFY(env);
        QCOMPARE(env->width, 200);
        QCOMPARE(env->height, 2);
        QCOMPARE(env->radiance.at(0), QVector3D(decoded(40, 129), decoded(80, 129), decoded(120, 129)));
        // Texel 399 is the last of the second row and texel 200 its first, so both the literal
        // packet and the final run are checked.
        QCOMPARE(env->radiance.at(399), QVector3D(decoded(1), decoded(2), decoded(3)));
        QCOMPARE(env->radiance.at(200), QVector3D(decoded(1), decoded(2), decoded(3)));
    }

    void brokenFilesGiveNull_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QList<Rgbe> eight(8, Rgbe{1, 2, 3, 128});
        // Two complete rows of 8 pixels, 64 bytes. The bad header rows that append them hold
        // enough pixel data for 8 x 2, so the header is what must cause the refusal.
        const QByteArray twoRows = flatScanline(eight) + flatScanline(eight);
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("no resolution line") << QByteArray("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n");
        QTest::newRow("X first") << radianceHeader("+X 8 -Y 2") + twoRows;
        QTest::newRow("bad sign") << radianceHeader("*Y 2 +X 8") + twoRows;
        QTest::newRow("height not a number") << radianceHeader("-Y two +X 8") + twoRows;
        QTest::newRow("zero width") << radianceHeader("-Y 2 +X 0");
        QTest::newRow("height over 16384") << radianceHeader("-Y 16385 +X 1");
        QTest::newRow("width over 16384") << radianceHeader("-Y 1 +X 16385");
        // Both sides are within 16384, but 16384 x 2561 is 41,959,424 pixels, one column more than
        // 40 Mi = 16384 x 2560.
        QTest::newRow("over 40 Mi pixels") << radianceHeader("-Y 16384 +X 2561");
        QTest::newRow("pixels missing") << radianceHeader("-Y 3 +X 8") + twoRows;
        // 40 bytes are the first row and only two pixels of the second.
        QTest::newRow("short scanline") << radianceHeader("-Y 2 +X 8") + twoRows.left(40);
        QTest::newRow("run-length width differs")
            << radianceHeader("-Y 1 +X 200") + runLengthScanline(201, {1, 1, 1, 128});
        // A packet of zero fills no pixel. The 64 bytes after it keep the data from simply running
        // out first.
        QByteArray zeroPacket = radianceHeader("-Y 1 +X 8") + QByteArray("\x02\x02\x00\x08", 4);
        zeroPacket.append(char(0)).append(QByteArray(64, 'a'));
        QTest::newRow("packet count zero") << zeroPacket;
        // Packet byte 137 is a run of 9 in a row of 8. A decoder without a bounds check would
        // write one value past the component's row.
        QByteArray overrunRun = radianceHeader("-Y 1 +X 8") + QByteArray("\x02\x02\x00\x08", 4);
        overrunRun.append(char(128 + 9)).append(char(5)).append(QByteArray(64, char(1)));
        QTest::newRow("run past the width") << overrunRun;
        QByteArray overrunLiteral = radianceHeader("-Y 1 +X 8") + QByteArray("\x02\x02\x00\x08", 4);
        overrunLiteral.append(char(9)).append(QByteArray(64, char(1)));
        QTest::newRow("literal past the width") << overrunLiteral;
        // Packet byte 136 is a run of 8, which fits the row, but the file ends before the value to
        // repeat.
        QByteArray truncatedRun = radianceHeader("-Y 1 +X 8") + QByteArray("\x02\x02\x00\x08", 4);
        truncatedRun.append(char(128 + 8));
        QTest::newRow("run value missing") << truncatedRun;
        QByteArray noLineFeed("#?RADIANCE\nFORMAT=32-bit_rle_rgbe");
        QTest::newRow("header without line feed") << noLineFeed;
        // The first line takes 11 bytes, "# " 2, the filler 4096 and the two line feeds 2, so the
        // resolution line starts at byte 4111.
        QByteArray late("#?RADIANCE\n# ");
        late.append(QByteArray(4096, 'c')).append("\n\n-Y 2 +X 8\n").append(twoRows);
        QTest::newRow("resolution line starts after byte 4095") << late;
    }
    void brokenFilesGiveNull()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!PreviewEnvironmentLoader::loadRadiance(writeFile(bytes)));
    }

    void missingFileGivesNull()
    {
        // writeFile only makes names of the form env0.hdr, so this path cannot exist.
        QVERIFY(!PreviewEnvironmentLoader::loadRadiance(m_dir.filePath("absent.hdr")));
    }

    void headerWindowEdges()
    {
        const QList<Rgbe> eight(8, Rgbe{1, 2, 3, 128});
        const QByteArray twoRows = flatScanline(eight) + flatScanline(eight);
        // The resolution line starts at byte 4095 exactly, and its line feed
        // lies beyond the window: still read.
        QByteArray bytes("#?RADIANCE\n#");
        // 12 bytes are there already, so 4082 filler bytes and a line feed bring the total to
        // 4095. Unlike in radianceHeader, no empty line comes before the resolution line, and the
        // file must load all the same.
        bytes.append(QByteArray(4095 - bytes.size() - 1, 'c')).append('\n');
        QCOMPARE(bytes.size(), 4095);
        bytes.append("-Y 2 +X 8\n").append(twoRows);
        QVERIFY(PreviewEnvironmentLoader::loadRadiance(writeFile(bytes)));
    }

    void narrowScanlineIsAlwaysFlat()
    {
        // Seven pixels wide: bytes 2, 2, 0, 7 are an ordinary pixel.
        QByteArray bytes = radianceHeader("-Y 1 +X 7");
        // Those four bytes would also be a valid run-length marker for width 7, so the width has
        // to be looked at before the marker. The decoded values, such as 2.5 x 2^-129, are below
        // the smallest normal float but still exact.
        bytes += flatScanline(QList<Rgbe>(7, Rgbe{2, 2, 0, 7}));
        const PreviewEnvironmentPointer env = PreviewEnvironmentLoader::loadRadiance(writeFile(bytes));
        QVERIFY(env);
        QCOMPARE(env->radiance.at(0).x(), decoded(2, 7));
        QCOMPARE(env->radiance.at(0).z(), decoded(0, 7));
    }

    void exponentExtremes()
    {
        QByteArray bytes = radianceHeader("-Y 1 +X 2");
        // The first pixel has exponent 0 and must come out black. The second has blue 3.5 x 2^119,
        // about 2.3e36, which leaves the lighting sums room below the float maximum of about
        // 3.4e38.
        bytes += flatScanline({{200, 100, 50, 0}, {0, 0, 3, 255}});
        const PreviewEnvironmentPointer env = PreviewEnvironmentLoader::loadRadiance(writeFile(bytes));
        QVERIFY(env);
        QCOMPARE(env->radiance.at(0), QVector3D(0, 0, 0));
        const QVector3D brightest = env->radiance.at(1);
        QVERIFY(std::isfinite(brightest.z()) && brightest.z() > 1e36f);
        QVERIFY(PreviewEnvironmentLoader::isValid(*env));

        // Every texel finite, but the lighting sums pass the float range: not a usable map.
        QByteArray overflowing = radianceHeader("-Y 1 +X 2");
        // Each component is 255.5 x 2^119, about 1.7e38. Irradiance under a constant map is pi
        // times that, about 5.3e38, which no float can hold.
        overflowing += flatScanline({{255, 255, 255, 255}, {255, 255, 255, 255}});
        QVERIFY(!PreviewEnvironmentLoader::loadRadiance(writeFile(overflowing)));
    }

    void fromImage()
    {
        QVERIFY(!PreviewEnvironmentLoader::fromImage(QImage()));

        QImage image(4, 2, QImage::Format_RGB32);
        image.fill(QColor(255, 0, 0));
        // Column 0 of row 1 is texel 1 x 4 + 0 = 4. Green 51 / 255 is 0.2 with no gamma step; an
        // sRGB decode would give about 0.033.
        image.setPixelColor(0, 1, QColor(0, 51, 255));
        const PreviewEnvironmentPointer env = PreviewEnvironmentLoader::fromImage(image);
        QVERIFY(env);
        QCOMPARE(env->width, 4);
        QCOMPARE(env->height, 2);
        QCOMPARE(env->radiance.at(0), QVector3D(1, 0, 0));
        // Row 0 is the image's top row; values are not gamma-decoded.
        QCOMPARE(env->radiance.at(4), QVector3D(0, 0.2f, 1));
        QVERIFY(PreviewEnvironmentLoader::isValid(*env));
    }

    void fromImageIsBoundedLikeRadiance()
    {
        // One-bit pictures cost little here; converted whole they would cost gigabytes.
        QImage tooWide(PreviewEnvironmentLoader::MaxRadianceSide + 1, 1, QImage::Format_Mono);
        tooWide.fill(1);
        QVERIFY(!PreviewEnvironmentLoader::fromImage(tooWide));
        // 134,217,728 pixels, far over 40 Mi although both sides are within 16384. One bit each
        // takes 16 MB, while three floats each would take about 1.6 GB.
        QImage tooMany(16384, 8192, QImage::Format_Mono);
        // A null image is refused as well, so without this check a failed allocation would look
        // like the size limit at work.
        QVERIFY(!tooMany.isNull());
        tooMany.fill(1);
        QVERIFY(!PreviewEnvironmentLoader::fromImage(tooMany));
        // A strip boundary falls inside this one; rows keep their places.
        QImage tall(2, 130, QImage::Format_Indexed8);
        // Indexed8 pixels are positions in this table, so the 0 and 1 passed to fill and setPixel
        // mean black and white.
        tall.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        tall.fill(0);
        tall.setPixel(1, 129, 1);
        const PreviewEnvironmentPointer env = PreviewEnvironmentLoader::fromImage(tall);
        QVERIFY(env);
        QCOMPARE(env->radiance.size(), 260);
        QCOMPARE(env->radiance.at(259), QVector3D(1, 1, 1));
        QCOMPARE(env->radiance.at(258), QVector3D(0, 0, 0));
    }

    void defaultEnvironmentComesBackFromDisk()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const PreviewEnvironmentPointer computed = PreviewEnvironmentLoader::loadDefaultCached(folder.path());
        QVERIFY(computed);
        const QStringList files = QDir(folder.path()).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);

        QElapsedTimer timer;
        timer.start();
        const PreviewEnvironmentPointer cached = PreviewEnvironmentLoader::loadDefaultCached(folder.path());
        qInfo() << "environment read back in" << timer.elapsed() << "ms";
        QVERIFY(cached);
        // A different object shows that the second call did not hand back the first one from
        // memory.
        QVERIFY(cached.get() != computed.get());
        QVERIFY(PreviewEnvironmentLoader::isValid(*cached));
        QCOMPARE(cached->width, computed->width);
        QCOMPARE(cached->radiance, computed->radiance);
        QCOMPARE(cached->irradianceSh, computed->irradianceSh);
        QCOMPARE(cached->meanRadiance, computed->meanRadiance);
        for (int i = 0; i < computed->prefiltered.size(); ++i) {
            QCOMPARE(cached->prefiltered.at(i).radiance, computed->prefiltered.at(i).radiance);
            QCOMPARE(cached->prefiltered.at(i).roughness, computed->prefiltered.at(i).roughness);
            QCOMPARE(cached->prefiltered.at(i).sampleCount, computed->prefiltered.at(i).sampleCount);
        }

        // A damaged file is not trusted: the environment is computed again and rewritten.
        const QString path = QDir(folder.path()).filePath(files.first());
        // ReadWrite keeps the content, so resize really leaves the first half of a good file. It
        // is closed before the loader reads the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const qint64 size = file.size();
        QVERIFY(file.resize(size / 2));
        file.close();
        QVERIFY(!PreviewEnvironmentCache::load(folder.path(), QByteArray()));
        const PreviewEnvironmentPointer again = PreviewEnvironmentLoader::loadDefaultCached(folder.path());
        QVERIFY(again);
        QCOMPARE(again->prefiltered.last().radiance, computed->prefiltered.last().radiance);
        // The full size is back, so the recomputed environment was also written over the cut file.
        QCOMPARE(QFileInfo(path).size(), size);
        // Another source names another file.
        QVERIFY(PreviewEnvironmentCache::fileName("a") != PreviewEnvironmentCache::fileName("b"));
    }

    void singleTexelFillsEveryLevel()
    {
        QImage image(1, 1, QImage::Format_RGB32);
        image.fill(QColor(51, 102, 204));
        const PreviewEnvironmentPointer env = PreviewEnvironmentLoader::fromImage(image);
        QVERIFY(env);
        const QVector3D colour(0.2f, 0.4f, 0.8f);
        // Roughness runs evenly from 0 for level 0 to 9 / 9 = 1 for level 9. Only the mirror-like
        // level 0 gets by with one sample.
        QCOMPARE(env->prefiltered.size(), 10);
        for (int j = 0; j < env->prefiltered.size(); ++j) {
            const PreviewEnvironmentLevel &level = env->prefiltered.at(j);
            QCOMPARE(level.sampleCount, j == 0 ? 1 : 128);
            QCOMPARE(level.roughness, float(j) / 9.0f);
            // Averaging a constant returns the constant whatever the sample directions and
            // weights, so the tolerance only has to cover rounding.
            for (const QVector3D &texel : level.radiance)
                QVERIFY2(fuzzyEqual(texel, colour, 1e-5f), qPrintable(QString::number(j)));
        }
    }

    void constantEnvironmentIrradianceIsPiTimesRadiance()
    {
        PreviewEnvironmentData data;
        data.width = 64;
        data.height = 32;
        const QVector3D radiance(0.5f, 1.0f, 2.0f);
        data.radiance = QList<QVector3D>(64 * 32, radiance);
        // Derives the lighting fields from the grid, so width, height and radiance must be set
        // before it.
        PreviewEnvironmentLoader::finalize(data);
        QVERIFY(PreviewEnvironmentLoader::isValid(data));
        QCOMPARE(data.meanRadiance, radiance);
        const float pi = 3.14159265f;
        const QList<QVector3D> normals = {{0, 1, 0},  {0, -1, 0}, {1, 0, 0},
                                          {0, 0, -1}, {0.577f, 0.577f, 0.577f},
                                          {-0.6f, 0.0f, 0.8f}};
        for (const QVector3D &n : normals) {
            const QVector3D e = irradianceAt(data, n.normalized());
            // The tolerance is one percent of the largest expected component, 2 pi, or about
            // 0.063. It leaves room for summing over a 64 x 32 grid.
            QVERIFY2(fuzzyEqual(e, radiance * pi, 0.01f * pi * 2.0f),
                     qPrintable(QStringLiteral("%1 %2 %3").arg(e.x()).arg(e.y()).arg(e.z())));
        }
    }

    void samplingConventions()
    {
        // Column l stands for azimuth (l + 0.5) 2pi / W in the texel mapping;
        // the lookup is half a turn away from it. Row 0 is up.
        PreviewEnvironmentData data;
        data.width = 4;
        data.height = 2;
        // finalize is not called: sample is expected to work from the width, height and texels
        // alone.
        data.radiance = QList<QVector3D>(8, QVector3D(0, 0, 0));
        data.radiance[0] = QVector3D(1, 0, 0); // top row, column 0
        data.radiance[6] = QVector3D(0, 1, 0); // bottom row, column 2
        // Lookup of column 0's centre: u = 0.5 / 4 => atan2 = (0.125 - 0.5) 2pi.
        const float phi = (0.125f - 0.5f) * 2.0f * 3.14159265f;
        // The centre of row 0 of 2 is (0 + 0.5) / 2 x pi from straight up. Row 1 is at three times
        // that angle. Aiming at texel centres leaves no blend with the black neighbours.
        const float theta = 0.25f * 3.14159265f;
        const QVector3D up(std::sin(theta) * std::cos(phi), std::cos(theta),
                           std::sin(theta) * std::sin(phi));
        QVERIFY(fuzzyEqual(PreviewEnvironmentLoader::sample(data, up), QVector3D(1, 0, 0), 1e-4f));
        // Column 2 has its centre at u = 2.5 / 4 = 0.625, which makes phi2 a quarter of pi.
        const float phi2 = (0.625f - 0.5f) * 2.0f * 3.14159265f;
        const QVector3D down(std::sin(3 * theta) * std::cos(phi2), std::cos(3 * theta),
                             std::sin(3 * theta) * std::sin(phi2));
        QVERIFY(fuzzyEqual(PreviewEnvironmentLoader::sample(data, down), QVector3D(0, 1, 0), 1e-4f));
        // Straight up clamps to row 0 and blends its columns.
        const QVector3D pole = PreviewEnvironmentLoader::sample(data, QVector3D(0, 1, 0));
        // Green exists in the bottom row only, so any of it here would mean that the lookup
        // wrapped over the pole.
        QVERIFY(pole.y() == 0.0f);
    }

    void importanceSampleAtZeroRoughnessIsTheNormal()
    {
        const QVector3D n = QVector3D(0.3f, 0.4f, 0.866f).normalized();
        const QVector3D l = PreviewEnvironmentLoader::importanceSampleGgx(n, QVector2D(0.25f, 0.5f), 0.0f);
        QVERIFY(fuzzyEqual(l, n, 5e-3f));
        // At full roughness the direction may lie far from the normal, so only its unit length is
        // checked.
        const QVector3D rough = PreviewEnvironmentLoader::importanceSampleGgx(n, QVector2D(0.25f, 0.5f), 1.0f);
        QVERIFY(std::fabs(rough.length() - 1.0f) < 1e-4f);
    }

    void defaultEnvironmentIsTheBundledPpm()
    {
        const PreviewEnvironmentPointer env = PreviewEnvironmentLoader::defaultEnvironment();
        QVERIFY(env);
        // The environment is built once and shared, so a second call must return the same object.
        QCOMPARE(PreviewEnvironmentLoader::defaultEnvironment().get(), env.get());
        QVERIFY(PreviewEnvironmentLoader::isValid(*env));
        QCOMPARE(env->width, 8);
        QCOMPARE(env->height, 4);
        QCOMPARE(env->prefiltered.first().width, 512);
        QCOMPARE(env->prefiltered.first().height, 256);
        QCOMPARE(env->radiance.at(0), QVector3D(35 / 255.0f, 42 / 255.0f, 55 / 255.0f));
        QCOMPARE(env->radiance.at(31), QVector3D(18 / 255.0f, 22 / 255.0f, 28 / 255.0f));
        // Mean of the 32 PPM colours.
        QFile ppm(QStringLiteral(":/preview/default_environment.ppm"));
        QVERIFY(ppm.open(QIODevice::ReadOnly));
        const QList<QByteArray> tokens = ppm.readAll().simplified().split(' ');
        // A text PPM opens with four tokens: magic, width, height and maximum. Then come 32 x 3
        // colour values, so colour i starts at token 4 + 3 i.
        QCOMPARE(tokens.size(), 4 + 96);
        QVector3D sum;
        for (int i = 0; i < 32; ++i)
            sum += QVector3D(tokens.at(4 + 3 * i).toFloat(), tokens.at(5 + 3 * i).toFloat(),
                             tokens.at(6 + 3 * i).toFloat());
        // A plain average, with no weight for the smaller solid angle of rows near the poles.
        QVERIFY(fuzzyEqual(env->meanRadiance, sum / 32.0f / 255.0f, 1e-5f));
    }
};

// No window system is needed: QImage works without a QGuiApplication. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_PreviewEnvironmentLoader)
#include "tst_previewenvironmentloader.moc"
