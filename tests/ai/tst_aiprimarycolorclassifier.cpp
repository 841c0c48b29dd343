/*
 * Checks which colour id the classifier returns for a picture. Each row paints flat colours or
 * vertical bands, sometimes converts them to another pixel format, and names the id expected from
 * classify(). The rows cover the limits between colours, majorities and ties, the alpha limit, and
 * pictures with extreme or missing sides.
 */
#include "ai/AiPrimaryColorClassifier.h"

#include <QtTest>

namespace {

// Equal vertical bands of the given colours across a width x height image.
QImage bands(const QList<QColor> &colours, int width = 64, int height = 64,
             QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(width, height, format);
    for (int x = 0; x < width; ++x) {
        // Maps the column to a band by integer division: with 3 colours and 96 columns, 0 to 31
        // take the first, 32 to 63 the second and the rest the third. If the width does not divide
        // evenly, bands differ by at most one column.
        const QColor colour = colours[qsizetype(x) * colours.size() / width];
        for (int y = 0; y < height; ++y)
            image.setPixelColor(x, y, colour);
    }
    return image;
}

QImage plain(QColor colour, int width = 64, int height = 64)
{
    return bands({colour}, width, height);
}

} // namespace

class TestAiPrimaryColorClassifier : public QObject
{
    Q_OBJECT

private slots:
    void classify_data()
    {
        QTest::addColumn<QImage>("image");
        // The rows can pass plain literals because Qt Test converts them to QString for such a
        // column.
        QTest::addColumn<QString>("expected");

        // Single colours across the bins and their boundaries.
        QTest::newRow("pure red") << plain(QColor(255, 0, 0)) << "color/red";
        // Red lies on both sides of hue 0, so this row covers the upper end of the circle and pure
        // red the lower one.
        QTest::newRow("red past hue 344") << plain(QColor::fromHsv(350, 255, 255)) << "color/red";
        QTest::newRow("hue 15 is orange") << plain(QColor::fromHsv(15, 255, 255)) << "color/orange";
        QTest::newRow("pure blue, hue 240") << plain(QColor(0, 0, 255)) << "color/blue";
        QTest::newRow("magenta, hue 300") << plain(QColor(255, 0, 255)) << "color/purple";
        // The limit for black is on brightness: 40 / 255 is 0.157 and 45 / 255 is 0.176, while 47
        // / 255 is 0.184 and already gray. The row with 45 shows that full saturation does not
        // rescue a dark colour.
        QTest::newRow("40 grey is black") << plain(QColor(40, 40, 40)) << "color/black";
        QTest::newRow("dark saturated red is black") << plain(QColor(45, 0, 0)) << "color/black";
        QTest::newRow("47 grey is gray (v > 0.18)") << plain(QColor(47, 47, 47)) << "color/gray";
        QTest::newRow("128 grey is gray") << plain(QColor(128, 128, 128)) << "color/gray";
        QTest::newRow("200 grey is white") << plain(QColor(200, 200, 200)) << "color/white";
        QTest::newRow("faintly tinted light is white") << plain(QColor(240, 230, 220)) << "color/white";
        // Hue 40 with a saturation of 0.26, against 0.08 for the tinted white above.
        QTest::newRow("beige") << plain(QColor(230, 210, 170)) << "color/beige";
        QTest::newRow("orange") << plain(QColor(200, 100, 0)) << "color/orange";
        // The same hue of 30 as the orange row; only the brightness drops, from 0.78 to 0.59. The
        // two yellow rows below pair up in the same way at a hue of about 57.
        QTest::newRow("dark orange is brown") << plain(QColor(150, 75, 0)) << "color/brown";
        QTest::newRow("yellow") << plain(QColor(230, 220, 0)) << "color/yellow";
        QTest::newRow("dark yellow is brown") << plain(QColor(100, 95, 0)) << "color/brown";
        QTest::newRow("green") << plain(QColor(60, 120, 60)) << "color/green";

        // Counting and ties.
        QTest::newRow("half black half white ties to black")
            << bands({Qt::black, Qt::white}) << "color/black";
        // Blue is the left band, yet red is expected, so a tie is not settled by which colour
        // comes first in the picture.
        QTest::newRow("half blue half red ties to red") << bands({Qt::blue, Qt::red}) << "color/red";
        QTest::newRow("two thirds blue") << bands({Qt::red, Qt::blue, Qt::blue}, 96, 64) << "color/blue";
        // Green covers 2000 of the 3000 columns, and that majority has to survive the reduction in
        // size.
        QTest::newRow("large picture fitted")
            << bands({Qt::green, Qt::green, Qt::blue}, 3000, 2000, QImage::Format_RGB32) << "color/green";
        QTest::newRow("1x1 enlarged") << plain(QColor(60, 120, 60), 1, 1) << "color/green";

        // Alpha: below 32 is not counted, 32 is.
        QTest::newRow("alpha below 32 everywhere") << plain(QColor(255, 0, 0, 31)) << "";
        QTest::newRow("alpha 0 everywhere") << plain(QColor(0, 0, 255, 0)) << "";
        // Red covers 64 columns at alpha 31 and blue only 32 at alpha 32. Blue wins because the
        // red pixels are left out of the count altogether.
        QTest::newRow("only the visible part counts")
            << bands({QColor(255, 0, 0, 31), QColor(255, 0, 0, 31), QColor(0, 0, 255, 32)}, 96, 64)
            << "color/blue";
        QTest::newRow("premultiplied source")
            << bands({QColor(255, 0, 0, 200)}, 64, 64, QImage::Format_ARGB32_Premultiplied) << "color/red";

        // Other pixel formats.
        QTest::newRow("grayscale8 light") << plain(QColor(220, 220, 220)).convertToFormat(QImage::Format_Grayscale8)
                                          << "color/white";
        // Pure black and white survive the conversion to one bit per pixel unchanged, so black
        // keeps its two thirds.
        QTest::newRow("mono, mostly black")
            << bands({Qt::white, Qt::black, Qt::black}, 96, 64).convertToFormat(QImage::Format_Mono)
            << "color/black";
        QTest::newRow("RGB16 red") << plain(QColor(255, 0, 0)).convertToFormat(QImage::Format_RGB16) << "color/red";
        QTest::newRow("RGBA64 blue") << plain(QColor(0, 0, 255)).convertToFormat(QImage::Format_RGBA64)
                                     << "color/blue";
        QTest::newRow("indexed8 green") << plain(QColor(60, 120, 60)).convertToFormat(QImage::Format_Indexed8)
                                        << "color/green";

        // Degenerate pictures.
        QTest::newRow("null") << QImage() << "";
        QTest::newRow("zero width") << QImage(0, 5, QImage::Format_RGB32) << "";
        // Fitting 1 x 5000 into 64 x 64 keeps the aspect, 0.0128 x 64:
        // scaling keeps at least one pixel, so the strip still counts.
        QTest::newRow("1x5000 strip") << plain(QColor(255, 0, 0), 1, 5000) << "color/red";
        // The length does not divide by 3: blue gets 3334 columns and red 1666. The single row
        // must still be counted after fitting.
        QTest::newRow("5000x1 strip") << bands({Qt::blue, Qt::blue, Qt::red}, 5000, 1) << "color/blue";
        QTest::newRow("64x5000 strip fits to 1x64") << plain(QColor(0, 0, 255), 64, 5000) << "color/blue";
    }

    void classify()
    {
        QFETCH(QImage, image);
        QFETCH(QString, expected);
        QCOMPARE(AiPrimaryColorClassifier::classify(image), expected);
    }
};

QTEST_GUILESS_MAIN(TestAiPrimaryColorClassifier)
#include "tst_aiprimarycolorclassifier.moc"
