#include "ai/AiImagePreprocessing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Keys cubic convolution with a = -0.5 (Catmull-Rom).
double catmullRom(double t)
{
    t = std::abs(t);
    if (t < 1.0)
        return 1.5 * t * t * t - 2.5 * t * t + 1.0;
    if (t < 2.0)
        return -0.5 * t * t * t + 2.5 * t * t - 4.0 * t + 2.0;
    return 0.0;
}

// The taps of one output sample of an n -> m resampling pass. Sizes and
// indices are 64-bit: the long side of a thin picture scaled to a short side
// of 224 does not fit an int.
struct Taps
{
    qint64 first = 0;
    std::vector<double> weights;
    double weightSum = 0.0;
};

Taps tapsFor(qint64 i, qint64 n, qint64 m)
{
    const double scale = double(n) / double(m);
    const double support = std::max(scale, 1.0);
    const double centre = (double(i) + 0.5) * scale;
    qint64 first = qint64(std::floor(centre - 2.0 * support + 0.5));
    if (first < 0)
        first = 0;
    qint64 end = qint64(std::floor(centre + 2.0 * support + 0.5));
    if (end > n)
        end = n;
    if (end <= first)
        end = std::min(first + 1, n);

    Taps taps;
    taps.first = first;
    taps.weights.reserve(size_t(std::max<qint64>(end - first, 0)));
    for (qint64 j = first; j < end; ++j) {
        const double w = catmullRom((double(j) + 0.5 - centre) / support);
        taps.weights.push_back(w);
        taps.weightSum += w;
    }
    return taps;
}

// Samples `stride` bytes apart starting at `base`; writes three channels.
void resampleOne(const Taps &taps, const uchar *base, qsizetype stride, uchar *out)
{
    double acc[3] = {0.0, 0.0, 0.0};
    const uchar *p = base + taps.first * stride;
    for (double w : taps.weights) {
        acc[0] += w * p[0];
        acc[1] += w * p[1];
        acc[2] += w * p[2];
        p += stride;
    }
    for (int c = 0; c < 3; ++c) {
        // The centre tap always lies within the taps and has positive
        // weight, so the sum is not zero; the guard only keeps a rounding
        // accident from becoming undefined behaviour.
        const double v = taps.weightSum != 0.0 ? std::floor(acc[c] / taps.weightSum + 0.5) : 0.0;
        out[c] = uchar(std::clamp(v, 0.0, 255.0));
    }
}

// Half of the excess, rounded to nearest with halves to even.
qint64 cropOffset(qint64 excess)
{
    const qint64 half = excess / 2;
    if (excess % 2 == 0 || half % 2 == 0)
        return half;
    return half + 1;
}

} // namespace

namespace AiImagePreprocessing {

QImage centerCrop(const QImage &image)
{
    if (image.isNull())
        return {};
    const qint64 width = image.width();
    const qint64 height = image.height();
    const qint64 shortSide = std::min(width, height);
    const qint64 longSide = std::max(width, height);
    if (shortSide < 1)
        return {};

    const qint64 scaledLong = std::max<qint64>(
        qint64(double(longSide) * double(CropSize) / double(shortSide)), CropSize);
    const qint64 targetWidth = width > height ? scaledLong : CropSize;
    const qint64 targetHeight = width > height ? CropSize : scaledLong;
    const qint64 left = cropOffset(targetWidth - CropSize);
    const qint64 top = cropOffset(targetHeight - CropSize);

    const QImage source = image.convertToFormat(QImage::Format_RGB888);
    if (source.isNull())
        return {};
    if (source.width() == targetWidth && source.height() == targetHeight)
        return source.copy(int(left), int(top), CropSize, CropSize);

    // Each output sample depends only on its own taps, so resampling just
    // the kept window gives the same bytes as resizing the whole picture
    // first, in memory bounded by the window (a 1 x 20000 strip would
    // otherwise resize to 224 x 4,480,000).
    std::vector<Taps> columnTaps;
    columnTaps.reserve(CropSize);
    for (int k = 0; k < CropSize; ++k)
        columnTaps.push_back(tapsFor(left + k, width, targetWidth));
    std::vector<Taps> rowTaps;
    rowTaps.reserve(CropSize);
    qint64 rowFirst = height;
    qint64 rowEnd = 0;
    for (int k = 0; k < CropSize; ++k) {
        rowTaps.push_back(tapsFor(top + k, height, targetHeight));
        const Taps &taps = rowTaps.back();
        rowFirst = std::min(rowFirst, taps.first);
        rowEnd = std::max(rowEnd, taps.first + qint64(taps.weights.size()));
    }
    if (rowEnd <= rowFirst)
        return {};

    // Rows are padded to 4 bytes in RGB888: always address them through
    // scanLine, never as one packed block.
    QImage intermediate(CropSize, int(rowEnd - rowFirst), QImage::Format_RGB888);
    QImage output(CropSize, CropSize, QImage::Format_RGB888);
    if (intermediate.isNull() || output.isNull())
        return {};

    for (qint64 y = rowFirst; y < rowEnd; ++y) {
        const uchar *in = source.constScanLine(int(y));
        uchar *out = intermediate.scanLine(int(y - rowFirst));
        for (int k = 0; k < CropSize; ++k)
            resampleOne(columnTaps[size_t(k)], in, 3, out + 3 * k);
    }
    const qsizetype stride = intermediate.bytesPerLine();
    const uchar *columnBase = intermediate.constBits();
    for (int k = 0; k < CropSize; ++k) {
        Taps taps = rowTaps[size_t(k)];
        taps.first -= rowFirst;
        uchar *out = output.scanLine(k);
        for (int x = 0; x < CropSize; ++x)
            resampleOne(taps, columnBase + 3 * x, stride, out + 3 * x);
    }
    return output;
}

QList<float> toTensor(const QImage &image)
{
    const QImage crop = centerCrop(image);
    if (crop.isNull())
        return {};

    static constexpr float Mean[3] = {0.48145467f, 0.4578275f, 0.40821072f};
    static constexpr float Deviation[3] = {0.26862955f, 0.2613026f, 0.2757771f};
    QList<float> tensor(TensorSize, 0.0f);
    float *data = tensor.data();
    for (int y = 0; y < CropSize; ++y) {
        const uchar *line = crop.constScanLine(y);
        for (int x = 0; x < CropSize; ++x) {
            for (int c = 0; c < 3; ++c) {
                const float value = float(line[3 * x + c]) / 255.0f;
                data[c * PlaneSize + y * CropSize + x] = (value - Mean[c]) / Deviation[c];
            }
        }
    }
    return tensor;
}

} // namespace AiImagePreprocessing
