/*
 * Turns a picture into one colour tag id by letting its pixels vote. classify shrinks the picture,
 * reads it as RGBA bytes and hands each sufficiently opaque pixel to binOf, which tests brightness
 * first, then saturation, then hue. The bin's enum value indexes both the counters and the names.
 */
#include "ai/AiPrimaryColorClassifier.h"

#include <QColor>

#include <algorithm>
#include <array>

namespace {

// BinNames follows this order and ties are settled by it, so both lists must change together.
enum Bin { Black, White, Gray, Red, Orange, Yellow, Green, Blue, Purple, Brown, Beige, BinCount };

constexpr std::array<const char *, BinCount> BinNames = {
    "black", "white", "gray", "red", "orange", "yellow", "green", "blue", "purple", "brown", "beige"};

constexpr int FitSize = 64;
constexpr int AlphaCut = 32;
constexpr float BlackValue = 0.18f;
constexpr float GraySaturation = 0.12f;
constexpr float BrightValue = 0.7f;
constexpr float BeigeSaturation = 0.42f;
constexpr float OrangeValue = 0.62f;
constexpr float YellowValue = 0.48f;

Bin binOf(const QColor &color)
{
    const float r = color.redF();
    const float g = color.greenF();
    const float b = color.blueF();
    const float v = std::max({r, g, b});
    if (v <= BlackValue)
        return Black;
    // v exceeds 0.18 here, so the divisor cannot be zero.
    const float s = (v - std::min({r, g, b})) / v;
    if (s < GraySaturation)
        return v >= BrightValue ? White : Gray;

    const int h = color.hue();
    // Must precede the hue bands, which would otherwise claim pale warm tones: RGB 230, 210, 180
    // has v 0.90, s 0.22 and hue 36, so it is Beige, not Orange.
    if (v >= BrightValue && s < BeigeSaturation && h >= 18 && h <= 64)
        return Beige;
    if (h < 15 || h > 344)
        return Red;
    // RGB 150, 90, 30 has hue 30 and v 0.59, giving Brown; 200, 120, 40 has the same hue but v
    // 0.78, giving Orange.
    if (h <= 41)
        return v < OrangeValue ? Brown : Orange;
    if (h <= 74)
        return v < YellowValue ? Brown : Yellow;
    if (h <= 164)
        return Green;
    if (h <= 254)
        return Blue;
    return Purple;
}

} // namespace

namespace AiPrimaryColorClassifier {

QString classify(const QImage &image)
{
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        return {};

    // A very thin picture can fit to a zero side, which scaled() answers with
    // a null image: nothing to classify.
    QImage fitted = image.scaled(FitSize, FitSize, Qt::KeepAspectRatio, Qt::FastTransformation);
    // Fixes the byte order to R, G, B, A at four bytes a pixel, which the loop below relies on.
    fitted.convertTo(QImage::Format_RGBA8888);
    if (fitted.isNull())
        return {};

    std::array<int, BinCount> counts{};
    int total = 0;
    for (int y = 0; y < fitted.height(); ++y) {
        const uchar *line = fitted.constScanLine(y);
        for (int x = 0; x < fitted.width(); ++x) {
            const uchar *p = line + 4 * x;
            const QColor color = QColor::fromRgba(qRgba(p[0], p[1], p[2], p[3]));
            if (color.alpha() < AlphaCut)
                continue;
            ++counts[size_t(binOf(color))];
            ++total;
        }
    }
    if (total == 0)
        return {};

    // max_element keeps the first of equal counts: ties go to the earlier bin.
    const auto winner = std::max_element(counts.begin(), counts.end());
    return QStringLiteral("color/") + QLatin1String(BinNames[size_t(winner - counts.begin())]);
}

} // namespace AiPrimaryColorClassifier
