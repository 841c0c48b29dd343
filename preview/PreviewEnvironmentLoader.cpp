/*
 * Builds lighting environments from Radiance pictures, ordinary images or a computed gradient, and
 * derives from them what shading needs. Each source fills a grid of radiance texels; finalize()
 * then projects it onto nine irradiance coefficients, averages it and calls prefilter() for the
 * chain of ever rougher reflections. Long loops poll a cancel flag that belongs to the calling
 * thread. A cancelled finalize() returns without an error, so the picture loaders call isValid()
 * afterwards and give null for an incomplete record. The default environment is built once per
 * process, through the disk cache.
 */
#include "preview/PreviewEnvironmentLoader.h"

#include "preview/PreviewEnvironmentCache.h"

#include <QFile>
#include <QImageReader>
#include <QList>

#include <algorithm>
#include <array>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr float Pi = 3.14159265358979f;
constexpr float TwoPi = 2.0f * Pi;
constexpr float NormaliseEpsilon = 0.00001f;

// Set only by the thread it belongs to; read on every row of the long loops.
thread_local const std::atomic<bool> *t_cancelFlag = nullptr;

// Near-unit vectors are kept as they are so that repeated normalising does not
// drift; degenerate ones become zero rather than NaN.
QVector3D normalised(const QVector3D &v)
{
    const float length = std::sqrt(v.x() * v.x() + v.y() * v.y() + v.z() * v.z());
    if (length <= NormaliseEpsilon)
        return QVector3D();
    if (std::fabs(length - 1.0f) <= NormaliseEpsilon)
        return v;
    return v / length;
}

bool isFinite(const QVector3D &v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

bool allFinite(const QList<QVector3D> &values)
{
    return std::all_of(values.cbegin(), values.cend(), [](const QVector3D &v) { return isFinite(v); });
}

// Direction through the centre of a texel, with theta measured down from +Y and phi turning from
// +X towards +Z. In a 4x2 grid, row 0 and column 0 give theta and phi of 45 degrees, so the
// direction is about (0.5, 0.71, 0.5).
QVector3D texelDirection(int row, int column, int width, int height)
{
    const float theta = (float(row) + 0.5f) * Pi / float(height);
    const float phi = (float(column) + 0.5f) * TwoPi / float(width);
    const float s = std::sin(theta);
    return QVector3D(s * std::cos(phi), std::cos(theta), s * std::sin(phi));
}

// Mirrors the 32 bits by swapping ever smaller, then regrouped, halves and reads the result as a
// binary fraction: 1 gives 0.5, 2 gives 0.25 and 3 gives 0.75. Successive indices thus spread
// evenly over 0 to 1.
float radicalInverse(quint32 bits)
{
    bits = (bits << 16u) | (bits >> 16u);
    bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
    bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
    bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
    bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
    return float(double(bits) / 4294967296.0);
}

// Counts the halvings down to one texel, rounding up as prefilter() does: 512 gives 10 levels, and
// 5 goes 5, 3, 2, 1 and gives 4.
int levelCountFor(int width, int height)
{
    int c = std::max(width, height);
    int count = 1;
    while (c > 1) {
        c = (c + 1) / 2;
        ++count;
    }
    return count;
}

PreviewEnvironmentPointer builtInGradient()
{
    auto data = std::make_shared<PreviewEnvironmentData>();
    data->width = 8;
    data->height = 4;
    data->radiance.reserve(32);
    for (int row = 0; row < data->height; ++row) {
        // Runs from 1 in the top row to 0 in the bottom one, so the colour goes from (0.33, 0.37,
        // 0.45) down to (0.17, 0.19, 0.23).
        const float t = 1.0f - float(row) / float(data->height - 1);
        const QVector3D texel(0.16f * t + 0.17f, 0.18f * t + 0.19f, 0.22f * t + 0.23f);
        for (int column = 0; column < data->width; ++column)
            data->radiance.append(texel);
    }
    PreviewEnvironmentLoader::finalize(*data);
    return data;
}

} // namespace

PreviewEnvironmentPointer PreviewEnvironmentLoader::defaultEnvironment()
{
    // A function-local static gives the thread-safe one-time build.
    static const PreviewEnvironmentPointer environment =
        loadDefaultCached(PreviewEnvironmentCache::defaultFolder());
    return environment;
}

PreviewEnvironmentPointer PreviewEnvironmentLoader::loadDefaultCached(const QString &folder)
{
    // The cache is keyed by the bytes of the source loadDefault will pick.
    QByteArray source = QByteArrayLiteral("builtin-gradient");
    for (const QString &name : {QStringLiteral(":/preview/studio005.hdr"),
                                QStringLiteral(":/preview/default_environment.ppm")}) {
        QFile file(name);
        if (file.open(QIODevice::ReadOnly)) {
            // The name and a NUL go in front of the contents, so equal bytes under the two names
            // still give different keys.
            source = name.toUtf8() + '\0' + file.readAll();
            break;
        }
    }
    if (PreviewEnvironmentPointer cached = PreviewEnvironmentCache::load(folder, source))
        return cached;
    PreviewEnvironmentPointer environment = loadDefault();
    // The result of saving is ignored: the environment is usable either way, and a failed save
    // costs another build in a later process. An empty folder makes both cache calls do nothing.
    PreviewEnvironmentCache::store(folder, source, *environment);
    return environment;
}

PreviewEnvironmentPointer PreviewEnvironmentLoader::loadDefault()
{
    if (PreviewEnvironmentPointer hdr = loadRadiance(QStringLiteral(":/preview/studio005.hdr")))
        return hdr;
    QImageReader reader(QStringLiteral(":/preview/default_environment.ppm"));
    if (PreviewEnvironmentPointer image = fromImage(reader.read()))
        return image;
    // The gradient needs no input, so the caller may dereference the result without a null check.
    return builtInGradient();
}

// Affects the calling thread alone. The flag is kept by address, so it must outlive the work on
// this thread or be replaced with null before it goes away.
void PreviewEnvironmentLoader::setCancelFlag(const std::atomic<bool> *flag)
{
    t_cancelFlag = flag;
}

bool PreviewEnvironmentLoader::cancelRequested()
{
    // Relaxed order is enough, since the flag carries no other data with it; a late reading just
    // costs one more row.
    return t_cancelFlag && t_cancelFlag->load(std::memory_order_relaxed);
}

bool PreviewEnvironmentLoader::exceedsLimits(qint64 width, qint64 height)
{
    // The products are formed once both sides have passed, which keeps them from overflowing on
    // huge sizes. Twelve bytes is one texel of three floats.
    return width > MaxRadianceSide || height > MaxRadianceSide || width * height > MaxRadiancePixels
           || 12 * width * height > MemoryBudgetBytes;
}

// Reads the whole file, finds its resolution line, then decodes one scanline at a time into the
// grid. Null stands for any failure; `oversize` is written just for the size refusals, so a caller
// can tell a picture too large from a damaged one by presetting it.
PreviewEnvironmentPointer PreviewEnvironmentLoader::loadRadiance(const QString &path,
                                                                 Oversize *oversize)
{
    // Regular files only, opened without blocking: a FIFO or device named ".hdr" would
    // otherwise hold the loader for ever or feed it without end.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    struct stat info;
    // The open descriptor is examined rather than the path, so the file tested is the same one
    // that is read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {};
    }
    QFile file;
    // From a successful open on, QFile owns the descriptor and closes it on each return; before
    // that, the failing branches must close it themselves.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    // Width and height are passed as 0 when the file's own size is the reason, because the header
    // has not been read yet.
    const auto tooLarge = [oversize](qint64 width, qint64 height, qint64 fileBytes) {
        if (oversize)
            *oversize = Oversize{width, height, fileBytes};
        return PreviewEnvironmentPointer();
    };
    const qint64 fileSize = file.size();
    if (fileSize < 0)
        return {};
    if (fileSize > MaxRadianceFileBytes)
        return tooLarge(0, 0, fileSize);
    // One byte more than allowed is asked for, so a file that grew after the
    // size check is still caught.
    const QByteArray bytes = file.read(MaxRadianceFileBytes + 1);
    if (bytes.size() > MaxRadianceFileBytes)
        return tooLarge(0, 0, bytes.size());
    file.close();

    // Header: lines up to the resolution line, which must start in the
    // first 4096 bytes.
    qsizetype position = 0;
    bool found = false;
    int width = 0;
    int height = 0;
    bool rowsTopDown = true;
    bool columnsLeftToRight = true;
    while (position <= HeaderWindow && position < bytes.size()) {
        const qsizetype lineFeed = bytes.indexOf('\n', position);
        if (lineFeed < 0)
            return {};
        // Collapsing blanks, and dropping a trailing CR, lets the split below yield exactly four
        // tokens for a well-formed resolution line.
        const QByteArray line = bytes.mid(position, lineFeed - position).simplified();
        position = lineFeed + 1;
        const QList<QByteArray> tokens = line.split(' ');
        // Lines of another shape are passed over unchecked, the signature and format lines among
        // them. A size given with X before Y is passed over as well, so such a picture ends as not
        // found.
        if (tokens.size() != 4 || tokens.at(0).size() != 2 || tokens.at(0).at(1) != 'Y'
            || tokens.at(2).size() != 2 || tokens.at(2).at(1) != 'X')
            continue;
        bool heightOk = false;
        bool widthOk = false;
        const qint64 parsedHeight = tokens.at(1).toLongLong(&heightOk, 10);
        const qint64 parsedWidth = tokens.at(3).toLongLong(&widthOk, 10);
        const char ySign = tokens.at(0).at(0);
        const char xSign = tokens.at(2).at(0);
        if (!heightOk || !widthOk || (ySign != '+' && ySign != '-')
            || (xSign != '+' && xSign != '-') || parsedWidth < 1 || parsedHeight < 1)
            return {};
        // A well-formed size past the limits is a picture too large, not a
        // damaged one: say which.
        if (parsedHeight > MaxRadianceSide || parsedWidth > MaxRadianceSide
            || parsedWidth * parsedHeight > MaxRadiancePixels)
            return tooLarge(parsedWidth, parsedHeight, bytes.size());
        width = int(parsedWidth);
        height = int(parsedHeight);
        // For "-Y 512 +X 1024" the height is 512 and the width 1024, with the top row first and
        // columns from left to right. The opposite signs flip the matching axis when texels are
        // stored.
        rowsTopDown = ySign == '-';
        columnsLeftToRight = xSign == '+';
        found = true;
        break;
    }
    if (!found)
        return {};

    // Memory guard before anything the size of the picture is allocated.
    const qint64 pixels = qint64(width) * qint64(height);
    // Counts what is held at the same time: the file's bytes, four component planes of one
    // scanline and 12 bytes for each texel of the grid.
    if (width < 1 || height < 1 || qint64(width) >= (qint64(1) << 29) || pixels > MaxRadiancePixels
        || qint64(bytes.size()) + 4 * qint64(width) > MemoryBudgetBytes - 12 * pixels)
        return tooLarge(width, height, bytes.size());

    // Every scanline takes at least its run-length header and a two-byte run per 127
    // pixels of each component (plain pixels take more): a file shorter than that
    // cannot be whole, and is refused before the picture's memory is taken.
    const qint64 leastScanline = width >= 8 && width <= 32767
                                     ? 4 + 8 * ((qint64(width) + 126) / 127)
                                     : 4 * qint64(width);
    if (qint64(bytes.size()) - qint64(position) < leastScanline * height)
        return {};

    auto data = std::make_shared<PreviewEnvironmentData>();
    data->width = width;
    data->height = height;
    data->radiance.resize(pixels);

    // Reused for each scanline, so its memory is taken once.
    QByteArray planes;
    for (int scanline = 0; scanline < height; ++scanline) {
        // readScanline() moves `position` on to the next scanline, so scanlines must be read in
        // file order even when rows are stored bottom up.
        if (cancelRequested() || !readScanline(bytes, position, width, planes))
            return {};
        const auto *p = reinterpret_cast<const uchar *>(planes.constData());
        const int row = rowsTopDown ? scanline : height - 1 - scanline;
        QVector3D *rowTexels = data->radiance.data() + qsizetype(row) * width;
        for (int i = 0; i < width; ++i) {
            const int exponent = p[3 * width + i];
            QVector3D texel;
            // An exponent byte of 0 means black, and the texel keeps its zero default.
            if (exponent != 0) {
                // The three colour bytes share this exponent. 136 is the bias of 128 plus 8 for
                // the byte's own bits: exponent 128 and byte 128 give 128.5 / 256, about 0.502.
                // The added half takes the middle of the byte's step.
                const float f = std::ldexp(1.0f, exponent - 136);
                texel = QVector3D(f * (float(p[i]) + 0.5f), f * (float(p[width + i]) + 0.5f),
                                  f * (float(p[2 * width + i]) + 0.5f));
                for (int c = 0; c < 3; ++c) {
                    if (!std::isfinite(texel[c]) || texel[c] < 0.0f)
                        return {};
                }
            }
            const int column = columnsLeftToRight ? i : width - 1 - i;
            rowTexels[column] = texel;
        }
    }

    finalize(*data);
    // Catches a finalize() that was cancelled midway, as well as sums that left the float range.
    if (!isValid(*data))
        return {};
    return data;
}

// Unpacks one scanline into four planes of `width` bytes: red, green, blue, exponent. `position`
// moves on just when the scanline is whole; on false `planes` may hold part of it.
bool PreviewEnvironmentLoader::readScanline(const QByteArray &bytes, qsizetype &position,
                                            int width, QByteArray &planes)
{
    const qsizetype available = bytes.size() - position;
    if (position < 0 || available < 4 || width < 1)
        return false;
    planes.resize(qsizetype(width) * 4);
    auto *out = reinterpret_cast<uchar *>(planes.data());
    const auto *in = reinterpret_cast<const uchar *>(bytes.constData());
    const uchar *start = in + position;

    // Two bytes of 2 and then the width, high byte first, mark the run-length form: 2, 2, 4, 0
    // stands for a width of 1024. A stored width that differs from the header's is refused.
    if (width >= 8 && width <= 32767 && start[0] == 2 && start[1] == 2 && start[2] < 128) {
        if (int(start[2]) * 256 + int(start[3]) != width)
            return false;
        qsizetype at = position + 4;
        const qsizetype end = bytes.size();
        // The components follow one another, each filling exactly `width` bytes. A run that would
        // cross into the next component is refused, which also keeps the writes inside the plane.
        for (int component = 0; component < 4; ++component) {
            uchar *plane = out + qsizetype(component) * width;
            int x = 0;
            while (x < width) {
                if (at >= end)
                    return false;
                const int code = in[at++];
                // Above 128 the next byte is repeated: 131 means three copies. From 1 to 128 it is
                // the number of bytes to take as they are; 0 is refused.
                if (code > 128) {
                    const int count = code - 128;
                    if (count > width - x || at >= end)
                        return false;
                    std::fill(plane + x, plane + x + count, in[at++]);
                    x += count;
                } else {
                    if (code == 0 || code > width - x || end - at < code)
                        return false;
                    std::copy(in + at, in + at + code, plane + x);
                    at += code;
                    x += code;
                }
            }
        }
        position = at;
        return true;
    }

    // Plain interleaved pixels; the old run-length form with repeat markers
    // is not recognised and reads as plain pixels too.
    if (available < qsizetype(width) * 4)
        return false;
    // Sorts the pixels into the same planes as the run-length form, so the caller decodes both
    // alike.
    for (int i = 0; i < width; ++i) {
        for (int component = 0; component < 4; ++component)
            out[qsizetype(component) * width + i] = start[qsizetype(i) * 4 + component];
    }
    position += qsizetype(width) * 4;
    return true;
}

PreviewEnvironmentPointer PreviewEnvironmentLoader::fromImage(const QImage &image)
{
    if (image.isNull())
        return {};
    const qint64 width = image.width();
    const qint64 height = image.height();
    const qint64 pixels = width * height;
    // The same bounds as a Radiance file: the radiance grid alone takes 12 bytes a texel.
    if (exceedsLimits(width, height))
        return {};
    auto data = std::make_shared<PreviewEnvironmentData>();
    data->width = int(width);
    data->height = int(height);
    data->radiance.reserve(pixels);
    // Converted a strip at a time, so no second full-size picture is held.
    constexpr int StripRows = 64;
    for (int top = 0; top < image.height(); top += StripRows) {
        if (cancelRequested())
            return {};
        // The last strip holds what is left: 100 rows make strips of 64 and 36.
        const int rows = std::min(StripRows, image.height() - top);
        // RGBA8888 has a fixed byte order on all platforms, so the offsets 0, 1 and 2 below are
        // red, green and blue for any source format.
        const QImage strip =
            image.copy(0, top, image.width(), rows).convertToFormat(QImage::Format_RGBA8888);
        if (strip.isNull())
            return {};
        for (int y = 0; y < rows; ++y) {
            const uchar *line = strip.constScanLine(y);
            for (int x = 0; x < strip.width(); ++x) {
                const uchar *pixel = line + qsizetype(x) * 4;
                data->radiance.append(QVector3D(float(pixel[0]) / 255.0f, float(pixel[1]) / 255.0f,
                                                float(pixel[2]) / 255.0f));
            }
        }
    }
    finalize(*data);
    if (!isValid(*data))
        return {};
    return data;
}

// Checks sizes and finite results without scanning the source radiance itself. After finalize(), a
// texel that is not finite shows up in the mean, and the cache tests its texels while reading.
bool PreviewEnvironmentLoader::isValid(const PreviewEnvironmentData &data)
{
    if (data.width <= 0 || data.height <= 0
        || data.radiance.size() != qsizetype(data.width) * qsizetype(data.height)
        || data.irradianceSh.size() != 9 || data.prefiltered.size() != PrefilterLevelCount
        || !allFinite(data.irradianceSh) || !isFinite(data.meanRadiance))
        return false;
    // The expected chain is 512x256, 256x128 and so on to 2x1 and 1x1. It must match the size
    // finalize() passes to prefilter(), or each environment would be refused.
    int w = 512;
    int h = 256;
    for (const PreviewEnvironmentLevel &level : data.prefiltered) {
        if (level.width != w || level.height != h
            || level.radiance.size() != qsizetype(w) * qsizetype(h) || !allFinite(level.radiance))
            return false;
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
    return true;
}

// Expects width, height and radiance to be filled in and agree, since texels are indexed without a
// bounds test. The older derived values are replaced.
void PreviewEnvironmentLoader::finalize(PreviewEnvironmentData &data)
{
    const int width = data.width;
    const int height = data.height;
    data.irradianceSh = QList<QVector3D>(9, QVector3D());
    const float texelCount = float(width) * float(height);
    // One factor per coefficient, by band: pi for the first, two thirds of pi for the next three
    // and a quarter of pi for the last five. They turn projected radiance into irradiance.
    static constexpr float BandFactor[9] = {3.1415927f, 2.0943952f, 2.0943952f,
                                            2.0943952f, 0.7853982f, 0.7853982f,
                                            0.7853982f, 0.7853982f, 0.7853982f};
    // Sums in double: texels near the float range would overflow a float sum.
    std::array<std::array<double, 3>, 9> sh{};
    std::array<double, 3> sum{};
    for (int k = 0; k < height; ++k) {
        // A cancelled record stays without its chain, which isValid() refuses.
        if (cancelRequested())
            return;
        const float theta = (float(k) + 0.5f) * Pi / float(height);
        const float s = std::sin(theta);
        // The solid angle of one texel: 2 pi / width times pi / height times sin(theta), where
        // 19.73921 is 2 pi squared. Rows near the poles cover less of the sphere and so weigh
        // less; over the whole grid the weights add up to about 4 pi.
        const float weight = s * 19.73921f / texelCount;
        const float y = std::cos(theta);
        for (int l = 0; l < width; ++l) {
            const float phi = (float(l) + 0.5f) * TwoPi / float(width);
            const float x = s * std::cos(phi);
            const float z = s * std::sin(phi);
            // The order of these nine functions fixes the order of the stored coefficients, so a
            // change here must be matched wherever they are evaluated.
            const float basis[9] = {0.282095f,
                                    0.488603f * y,
                                    0.488603f * z,
                                    0.488603f * x,
                                    1.092548f * x * y,
                                    1.092548f * y * z,
                                    0.315392f * (3.0f * z * z - 1.0f),
                                    1.092548f * x * z,
                                    0.546274f * (x * x - y * y)};
            const QVector3D radiance = data.radiance.at(qsizetype(k) * width + l);
            for (int i = 0; i < 9; ++i) {
                const double factor = double(weight) * double(basis[i]) * double(BandFactor[i]);
                for (int c = 0; c < 3; ++c)
                    sh[size_t(i)][size_t(c)] += double(radiance[c]) * factor;
            }
            // The mean is a plain average over texels, without the solid angle weight used above.
            for (int c = 0; c < 3; ++c)
                sum[size_t(c)] += double(radiance[c]);
        }
    }
    // Values past the float range become infinite here, which isValid() refuses.
    for (int i = 0; i < 9; ++i)
        data.irradianceSh[i] = QVector3D(float(sh[size_t(i)][0]), float(sh[size_t(i)][1]), float(sh[size_t(i)][2]));
    const double count = double(data.radiance.size());
    data.meanRadiance = data.radiance.isEmpty()
        ? QVector3D()
        : QVector3D(float(sum[0] / count), float(sum[1] / count), float(sum[2] / count));
    prefilter(data, 512, 256, 128);
}

// Filters each level straight from the source radiance, not from the level before it. On cancel it
// returns with fewer levels than planned, which isValid() detects by their count.
void PreviewEnvironmentLoader::prefilter(PreviewEnvironmentData &data, int width, int height,
                                         int samples)
{
    const int count = levelCountFor(width, height);
    data.prefiltered.clear();
    data.prefiltered.reserve(count);
    int w = width;
    int h = height;
    for (int j = 0; j < count; ++j) {
        PreviewEnvironmentLevel level;
        level.width = w;
        level.height = h;
        // Roughness rises evenly from 0 to 1: with ten levels, level 3 gets 3 / 9, about 0.33. A
        // chain of one level would otherwise divide by zero.
        level.roughness = count < 2 ? 0.0f : float(j) / float(count - 1);
        level.sampleCount = j == 0 ? 1 : samples;
        level.radiance.resize(qsizetype(w) * h);

        // The Hammersley points are the same for every texel of a level.
        QList<QVector2D> xi(level.sampleCount);
        for (int m = 0; m < level.sampleCount; ++m)
            xi[m] = QVector2D(float(m) / float(level.sampleCount), radicalInverse(quint32(m)));

        for (int k = 0; k < h; ++k) {
            if (cancelRequested())
                return;
            for (int l = 0; l < w; ++l) {
                const QVector3D n = texelDirection(k, l, w, h);
                QVector3D texel;
                // At roughness 0 the reflection is a mirror, so a single lookup along the texel's
                // own direction does.
                if (j == 0) {
                    texel = sample(data, n);
                } else {
                    std::array<double, 3> weighted{};
                    double total = 0.0;
                    for (int m = 0; m < level.sampleCount; ++m) {
                        const QVector3D l2 = importanceSampleGgx(n, xi.at(m), level.roughness);
                        // Samples are weighted by the cosine to the normal. Directions that fall
                        // below the surface get 0 and are skipped.
                        const float weight = std::max(QVector3D::dotProduct(n, l2), 0.0f);
                        if (weight > 0.0f) {
                            const QVector3D value = sample(data, l2);
                            for (int c = 0; c < 3; ++c)
                                weighted[size_t(c)] += double(value[c]) * double(weight);
                            total += double(weight);
                        }
                    }
                    // Dividing by the summed weights keeps the brightness: a uniform environment
                    // comes out unchanged. With no usable sample the plain lookup avoids a
                    // division by zero.
                    texel = total > 0.0
                        ? QVector3D(float(weighted[0] / total), float(weighted[1] / total),
                                    float(weighted[2] / total))
                        : sample(data, n);
                }
                level.radiance[qsizetype(k) * w + l] = texel;
            }
        }
        data.prefiltered.append(level);
        // Rounding up here and in levelCountFor() must agree for the last level to be 1x1.
        w = std::max(1, (w + 1) / 2);
        h = std::max(1, (h + 1) / 2);
    }
}

// Blends the four texels around a direction, wrapping across columns and clamping at the top and
// bottom rows. The direction need not have unit length; a grid whose size does not fit its sides
// gives black.
QVector3D PreviewEnvironmentLoader::sample(const PreviewEnvironmentData &data,
                                           const QVector3D &direction)
{
    const int width = data.width;
    const int height = data.height;
    if (width <= 0 || height <= 0 || data.radiance.size() != qsizetype(width) * height)
        return QVector3D();
    const QVector3D d = normalised(direction);
    // Rounding can leave y slightly beyond 1, where acos() would give NaN. Subtracting 0.5 puts
    // whole numbers at texel centres, so straight up gives -0.5 and lands on row 0.
    const float v = std::acos(std::clamp(d.y(), -1.0f, 1.0f)) / Pi * float(height) - 0.5f;
    const float u = (std::atan2(d.z(), d.x()) / TwoPi + 0.5f) * float(width) - 0.5f;
    const float vFloor = std::floor(v);
    const int r0 = std::clamp(int(vFloor), 0, height - 1);
    const int r1 = std::clamp(int(vFloor) + 1, 0, height - 1);
    float fv = v - vFloor;
    if (v <= 0.0f)
        fv = 0.0f;
    else if (v >= float(height - 1))
        fv = 1.0f;
    const float uFloor = std::floor(u);
    const int columnFloor = int(uFloor);
    // The remainder of a negative number is negative in C++, hence the second step: column -1 of 8
    // gives -1, then 7. The last column is thus blended with the first across the seam.
    const int c0 = ((columnFloor % width) + width) % width;
    const int c1 = (((columnFloor + 1) % width) + width) % width;
    const float fu = u - uFloor;
    const QVector3D *texels = data.radiance.constData();
    const QVector3D top = texels[qsizetype(r0) * width + c0] * (1.0f - fu)
                          + texels[qsizetype(r0) * width + c1] * fu;
    const QVector3D bottom = texels[qsizetype(r1) * width + c0] * (1.0f - fu)
                             + texels[qsizetype(r1) * width + c1] * fu;
    return top * (1.0f - fv) + bottom * fv;
}

// Gives the light direction for one sample point, with the viewer taken to look along the normal.
// `xi.x` picks the angle around the normal and `xi.y` the tilt; a tilt value of 0 gives back the
// normal itself.
QVector3D PreviewEnvironmentLoader::importanceSampleGgx(const QVector3D &normal,
                                                        const QVector2D &xi, float roughness)
{
    const float phi = TwoPi * xi.x();
    // The lower limit keeps the lobe from collapsing and the divisor below above zero even for
    // `xi.y` of 1.
    const float a = std::max(roughness * roughness, 0.001f);
    // At roughness 1 this is sqrt(1 - y), so 0.5 gives a cosine of about 0.71; smaller roughness
    // pulls it towards 1, close to the normal.
    const float cosTheta = std::sqrt((1.0f - xi.y()) / (1.0f + (a * a - 1.0f) * xi.y()));
    const float sinTheta = std::sqrt(std::max(1.0f - cosTheta * cosTheta, 0.0f));
    const QVector3D h(std::cos(phi) * sinTheta, std::sin(phi) * sinTheta, cosTheta);
    // Near the poles the normal is almost parallel to Y and the cross product would vanish, so X
    // takes over as the helper axis.
    const QVector3D up = std::fabs(normal.y()) < 0.999f ? QVector3D(0, 1, 0) : QVector3D(1, 0, 0);
    const QVector3D tangent = normalised(QVector3D::crossProduct(up, normal));
    const QVector3D bitangent = QVector3D::crossProduct(normal, tangent);
    const QVector3D halfway = normalised(tangent * h.x() + bitangent * h.y() + normal * h.z());
    // Mirrors the normal about the halfway vector. A strong tilt can send the result below the
    // surface, which prefilter() sorts out by its weight.
    return normalised(2.0f * QVector3D::dotProduct(normal, halfway) * halfway - normal);
}
