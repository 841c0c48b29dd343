/*
 * Checks how a picture becomes a 224 x 224 centre crop and then a normalised planar float tensor.
 * Generated pictures go through centerCrop() and toTensor(), and the crops are compared with a
 * direct cut of the source, with an independent full-size resize, or with values known in advance.
 * The comparisons of crops are exact, so the reference has to agree in rounding and in the order
 * of its passes, not just in its formula. Random pictures come from fixed seeds, which makes a
 * failure repeatable.
 */
#include "ai/AiImagePreprocessing.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>

namespace {

// Pixels are drawn row by row from the seed, so equal arguments give equal pictures. The alpha
// byte is forced to 255, so formats with alpha start out opaque.
QImage noise(int width, int height, QImage::Format format = QImage::Format_RGB888, quint32 seed = 7)
{
    QImage image(width, height, format);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    return image;
}

QImage solid(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

// The plain form of the resize: the whole picture is resized to the target
// size in two full passes and then cropped. It needs memory for the whole
// resized picture, so it only serves to check the windowed resize against.
namespace fullform {

// A cubic kernel that is 1 at 0 and falls to 0 at distances 1 and 2, with a negative lobe between
// those two. Halfway between samples the weights are -0.0625, 0.5625, 0.5625 and -0.0625, which
// add up to 1.
double kernel(double t)
{
    t = std::fabs(t);
    if (t < 1)
        return 1.5 * t * t * t - 2.5 * t * t + 1;
    if (t < 2)
        return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
    return 0;
}

// Resamples n samples (`stride` bytes apart) into m.
void pass(const uchar *in, int n, qsizetype inStride, uchar *out, int m, qsizetype outStride)
{
    // Source samples per output sample. When shrinking, the kernel is stretched by this factor so
    // that all samples in reach contribute; when enlarging, it keeps its own width.
    const double scale = double(n) / double(m);
    const double support = std::max(scale, 1.0);
    for (int i = 0; i < m; ++i) {
        const double centre = (i + 0.5) * scale;
        // The window is clipped to the source. With 448 samples into 224, scale is 2 and output 0
        // has centre 1, so the range -3 to 5 becomes samples 0 to 4.
        int first = int(std::floor(centre - 2 * support + 0.5));
        if (first < 0)
            first = 0;
        int end = int(std::floor(centre + 2 * support + 0.5));
        if (end > n)
            end = n;
        if (end <= first)
            end = std::min(first + 1, n);
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            double weights = 0;
            for (int j = first; j < end; ++j) {
                const double w = kernel((j + 0.5 - centre) / support);
                sum += w * in[j * inStride + c];
                weights += w;
            }
            // Dividing by the sum of the weights makes up for samples clipped at the borders and
            // keeps a flat area flat. The clamp is needed because the negative lobes can push a
            // result below 0 or above 255, which would not fit the byte.
            out[i * outStride + c] = uchar(std::clamp(std::floor(sum / weights + 0.5), 0.0, 255.0));
        }
    }
}

// The start of the crop for a given excess length: 1, 3 and 5 give 0, 2 and 2.
int halfToEven(int excess)
{
    return int(std::nearbyint(excess / 2.0)); // default rounding mode: to nearest, ties to even
}

QImage centerCrop(const QImage &image)
{
    const int shortSide = std::min(image.width(), image.height());
    const int longSide = std::max(image.width(), image.height());
    // The long side is truncated, not rounded: 517 x 311 gives 372.37 and so 372. The short side
    // becomes exactly 224.
    const int scaled = std::max(int(double(longSide) * 224 / shortSide), 224);
    const int tw = image.width() > image.height() ? scaled : 224;
    const int th = image.width() > image.height() ? 224 : scaled;
    QImage source = image.convertToFormat(QImage::Format_RGB888);
    // A picture already at the target size skips both passes and keeps its bytes.
    if (source.size() != QSize(tw, th)) {
        // Rows first, then columns, with the intermediate rounded to bytes. Swapping the passes
        // would round at other points and could break the exact comparisons.
        QImage across(tw, source.height(), QImage::Format_RGB888);
        QImage resized(tw, th, QImage::Format_RGB888);
        for (int y = 0; y < source.height(); ++y)
            pass(source.constScanLine(y), source.width(), 3, across.scanLine(y), tw, 3);
        for (int x = 0; x < tw; ++x)
            pass(across.constBits() + 3 * x, source.height(), across.bytesPerLine(),
                 resized.bits() + 3 * x, th, resized.bytesPerLine());
        source = resized;
    }
    return source.copy(halfToEven(tw - 224), halfToEven(th - 224), 224, 224);
}

} // namespace fullform

// The image must have at least one pixel, and the colour is stored only when the result is true.
bool isUniform(const QImage &image, QRgb *colour = nullptr)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return false;
    if (colour)
        *colour = first;
    return true;
}

// Selects the check in crop(): no result at all, a plain cut of the source, a match with the full
// resize, or a single colour throughout.
enum class Expect { Null, Unresampled, Resampled, Uniform };

} // namespace

// The macro specialises a Qt template, so it stands at global scope, after the unnamed namespace
// has closed.
Q_DECLARE_METATYPE(Expect)

class TestAiImagePreprocessing : public QObject
{
    Q_OBJECT

private slots:
    void crop_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<Expect>("expect");
        // Where the crop starts in the resized picture, which for unresampled rows is the source
        // itself. The uniform and null rows leave it unused.
        QTest::addColumn<QPoint>("origin");

        QTest::newRow("224x224 as is") << noise(224, 224) << Expect::Unresampled << QPoint(0, 0);
        QTest::newRow("224x224 ARGB32 converted, as is")
            << noise(224, 224, QImage::Format_ARGB32) << Expect::Unresampled << QPoint(0, 0);
        QTest::newRow("448x224 from x 112") << noise(448, 224) << Expect::Unresampled << QPoint(112, 0);
        QTest::newRow("448x224 grayscale from x 112")
            << noise(448, 224, QImage::Format_RGB32).convertToFormat(QImage::Format_Grayscale8) << Expect::Unresampled
            << QPoint(112, 0);
        QTest::newRow("300x200 RGBA64 resampled")
            << noise(300, 200, QImage::Format_RGB32, 3).convertToFormat(QImage::Format_RGBA64) << Expect::Resampled
            << QPoint(56, 0);
        QTest::newRow("224x448 from y 112") << noise(224, 448) << Expect::Unresampled << QPoint(0, 112);
        // The odd excesses pin down the tie rule. Rounding halves up would start 225 at 1 and 229
        // at 3, while truncating would start 227 at 1.
        QTest::newRow("225x224 excess 1 -> 0") << noise(225, 224) << Expect::Unresampled << QPoint(0, 0);
        QTest::newRow("227x224 excess 3 -> 2") << noise(227, 224) << Expect::Unresampled << QPoint(2, 0);
        QTest::newRow("229x224 excess 5 -> 2") << noise(229, 224) << Expect::Unresampled << QPoint(2, 0);
        QTest::newRow("224x227 excess 3 -> 2") << noise(224, 227) << Expect::Unresampled << QPoint(0, 2);
        // The long side becomes 300 * 224 / 200 = 336, and half of the excess of 112 is 56.
        QTest::newRow("300x200 -> 336x224 from x 56") << noise(300, 200) << Expect::Resampled << QPoint(56, 0);
        QTest::newRow("200x300 -> 224x336 from y 56") << noise(200, 300) << Expect::Resampled << QPoint(0, 56);
        QTest::newRow("1x1 uniform") << solid(1, 1, QColor(12, 34, 56)) << Expect::Uniform << QPoint();
        QTest::newRow("null") << QImage() << Expect::Null << QPoint();
        // QImage turns a zero side into a null image, so these rows arrive in the same state as
        // the one before.
        QTest::newRow("zero width") << QImage(0, 10, QImage::Format_RGB32) << Expect::Null << QPoint();
        QTest::newRow("zero height") << QImage(10, 0, QImage::Format_RGB32) << Expect::Null << QPoint();
    }

    void crop()
    {
        QFETCH(QImage, image);
        QFETCH(Expect, expect);
        QFETCH(QPoint, origin);

        const QImage crop = AiImagePreprocessing::centerCrop(image);
        // Returns early because the size and format checks below need a real crop.
        if (expect == Expect::Null) {
            QVERIFY(crop.isNull());
            QVERIFY(AiImagePreprocessing::toTensor(image).isEmpty());
            return;
        }
        QCOMPARE(crop.size(), QSize(224, 224));
        QCOMPARE(crop.format(), QImage::Format_RGB888);
        QCOMPARE(AiImagePreprocessing::toTensor(image).size(), 3 * 224 * 224);

        switch (expect) {
        case Expect::Unresampled:
            // The short side is already 224 here, so the crop must carry the source's own pixels,
            // changed by nothing but the format conversion.
            QCOMPARE(crop, image.convertToFormat(QImage::Format_RGB888).copy(QRect(origin, QSize(224, 224))));
            break;
        case Expect::Resampled: {
            // The windowed resize must equal the full resize cut at origin.
            const QImage expected = fullform::centerCrop(image);
            QCOMPARE(crop, expected);
            // And the origin is where the full resize was cut.
            const QSize target = image.width() > image.height()
                                     ? QSize(image.width() * 224 / image.height(), 224)
                                     : QSize(224, image.height() * 224 / image.width());
            // Plain integer division is enough because these sizes scale without a remainder and
            // leave an even excess.
            QCOMPARE(QPoint((target.width() - 224) / 2, (target.height() - 224) / 2), origin);
            break;
        }
        case Expect::Uniform: {
            // Enlarging a single pixel must reproduce its colour everywhere, which fails if the
            // weights are not normalised.
            QRgb colour = 0;
            QVERIFY(isUniform(crop, &colour));
            QCOMPARE(colour, image.pixel(0, 0));
            break;
        }
        case Expect::Null:
            break;
        }
    }

    void windowedResizeMatchesFullResize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("517x311 odd, shrinking") << QSize(517, 311);
        // The long side becomes 3463, so the excess is 3239 and half of it is a tie: 1619.5 goes
        // to 1620.
        QTest::newRow("97x1500 odd, enlarging across") << QSize(97, 1500);
        QTest::newRow("1500x97") << QSize(1500, 97);
        QTest::newRow("31x45 enlarging both") << QSize(31, 45);
        // Both sides shrink to 224, a scale of about 4.5, so the kernel reaches about 9 source
        // samples to either side.
        QTest::newRow("1000x999 shrinking wide kernel") << QSize(1000, 999);
        QTest::newRow("3x700 thin") << QSize(3, 700);
    }

    void windowedResizeMatchesFullResize()
    {
        QFETCH(QSize, size);
        // Seeding with the width gives each row its own noise that stays the same between runs.
        const QImage image = noise(size.width(), size.height(), QImage::Format_RGB32, quint32(size.width()));
        const QImage crop = AiImagePreprocessing::centerCrop(image);
        QCOMPARE(crop.size(), QSize(224, 224));
        QCOMPARE(crop, fullform::centerCrop(image));
    }

    // Thin strips resize to a long side past int (224 x 4,480,000): the
    // crop must still come out, from a window of the strip's middle.
    void thinStrips_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1x20000") << QSize(1, 20000);
        QTest::newRow("20000x1") << QSize(20000, 1);
    }

    void thinStrips()
    {
        // There is no comparison with the full resize here, since its picture would take about 3
        // GB at three bytes per pixel.
        QFETCH(QSize, size);
        const bool tall = size.height() > size.width();
        // A gradient along the strip: the crop must show its middle.
        QImage strip(size, QImage::Format_RGB888);
        const int length = std::max(size.width(), size.height());
        for (int i = 0; i < length; ++i) {
            // A hard step rather than a ramp: samples 0 to 9999 are dark and the rest are light.
            const int shade = i < length / 2 ? 40 : 200;
            strip.setPixel(tall ? 0 : i, tall ? i : 0, qRgb(shade, shade, shade));
        }
        const QImage crop = AiImagePreprocessing::centerCrop(strip);
        QCOMPARE(crop.size(), QSize(224, 224));
        // The window is 224 of 4,480,000 samples around the middle: about
        // one source sample, so the edge between the halves falls inside it
        // and the crop goes from dark to light along the strip.
        const QRgb start = crop.pixel(0, 0);
        const QRgb end = crop.pixel(223, 223);
        // The ends can be compared exactly because the first and last crop pixels fall almost on
        // the centres of source samples 9999 and 10000, at about 9999.502 and 10000.498. The
        // neighbour's share is then too small to change the rounded byte.
        QCOMPARE(qRed(start), 40);
        QCOMPARE(qRed(end), 200);
        for (int a = 0; a < 224; ++a)
            for (int b = 1; b < 224; ++b) {
                // Across the strip every line is uniform.
                const QRgb first = tall ? crop.pixel(0, a) : crop.pixel(a, 0);
                const QRgb other = tall ? crop.pixel(b, a) : crop.pixel(a, b);
                QCOMPARE(other, first);
            }
    }

    void alphaPlaysNoPart()
    {
        // ARGB32 stores colour independently of alpha, so even a pixel with alpha 0 keeps its red,
        // green and blue. A premultiplied format would lose them and the comparison would mean
        // nothing.
        QImage opaque = noise(300, 200, QImage::Format_ARGB32, 11);
        QImage translucent = opaque;
        QRandomGenerator random(5);
        for (int y = 0; y < translucent.height(); ++y)
            for (int x = 0; x < translucent.width(); ++x) {
                const QRgb p = translucent.pixel(x, y);
                translucent.setPixel(x, y, qRgba(qRed(p), qGreen(p), qBlue(p), int(random.bounded(256))));
            }
        QCOMPARE(AiImagePreprocessing::centerCrop(translucent), AiImagePreprocessing::centerCrop(opaque));
    }

    void tensor_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QList<int>>("bytes"); // expected byte per plane
        QTest::newRow("white") << QColor(Qt::white) << QList<int>{255, 255, 255};
        QTest::newRow("black") << QColor(Qt::black) << QList<int>{0, 0, 0};
        QTest::newRow("red") << QColor(Qt::red) << QList<int>{255, 0, 0};
    }

    void tensor()
    {
        QFETCH(QColor, colour);
        QFETCH(QList<int>, bytes);
        static constexpr float mean[3] = {0.48145467f, 0.4578275f, 0.40821072f};
        static constexpr float deviation[3] = {0.26862955f, 0.2613026f, 0.2757771f};

        // The picture is not square, so the flat colour also has to survive the resize before it
        // is normalised.
        const QList<float> tensor = AiImagePreprocessing::toTensor(solid(500, 300, colour));
        QCOMPARE(tensor.size(), 150528);
        for (int c = 0; c < 3; ++c) {
            // Each byte is scaled to 0..1, then the plane's mean is subtracted and the result
            // divided by its deviation. A plane holds 224 * 224 = 50176 values.
            const float expected = (float(bytes[c]) / 255.0f - mean[c]) / deviation[c];
            for (int i = 0; i < 50176; ++i)
                QCOMPARE(tensor[c * 50176 + i], expected);
        }
    }

    void tensorKnownValues()
    {
        const QList<float> white = AiImagePreprocessing::toTensor(solid(224, 224, Qt::white));
        const QList<float> black = AiImagePreprocessing::toTensor(solid(224, 224, Qt::black));
        // Literal results for the first plane, so this check does not depend on the constants
        // repeated in tensor(): (1 - 0.48145) / 0.26863 is about 1.9303.
        QVERIFY(std::abs(white[0] - 1.9303f) < 1e-4f);
        QVERIFY(std::abs(black[0] + 1.7923f) < 1e-4f);
    }

    // Planar layout: a picture whose left half is red and right half blue
    // puts red's values in plane 0 at x < 112 and blue's in plane 2 beyond.
    void tensorLayout()
    {
        QImage image(224, 224, QImage::Format_RGB888);
        image.fill(Qt::black);
        for (int y = 0; y < 224; ++y)
            for (int x = 0; x < 224; ++x)
                image.setPixel(x, y, x < 112 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
        // One green pixel off the diagonal tells x from y. The value must be high at (5, 7) and
        // low at (7, 5), which a transposed layout would swap.
        image.setPixel(5, 7, qRgb(0, 255, 0));
        const QList<float> tensor = AiImagePreprocessing::toTensor(image);
        const auto at = [&](int c, int x, int y) { return tensor[c * 50176 + y * 224 + x]; };
        // The limits sit just inside the extremes of each plane: full and zero are about 1.93 and
        // -1.79 in plane 0, 2.07 and -1.75 in plane 1, and 2.15 and -1.48 in plane 2.
        QVERIFY(at(0, 0, 0) > 1.9f);
        QVERIFY(at(2, 0, 0) < -1.4f);
        QVERIFY(at(0, 200, 100) < -1.7f);
        QVERIFY(at(2, 200, 100) > 2.0f);
        QVERIFY(at(1, 5, 7) > 2.0f);
        QVERIFY(at(1, 7, 5) < -1.7f);
    }
};

QTEST_GUILESS_MAIN(TestAiImagePreprocessing)
#include "tst_aiimagepreprocessing.moc"
