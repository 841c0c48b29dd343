#include "preview/PreviewImageDecoder.h"

#include "preview/PreviewPngPipeline.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <spng.h>
#include <turbojpeg.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Result = PreviewImageDecoder::Result;
using Limits = PreviewImageDecoder::Limits;

bool declaredSizeAllowed(qint64 width, qint64 height)
{
    return width >= 1 && height >= 1 && width <= PreviewImageDecoder::MaxSourceSide
        && height <= PreviewImageDecoder::MaxSourceSide
        && width * height <= PreviewImageDecoder::MaxSourcePixels;
}

// Averages RGBA rows fed top to bottom into boxes of the output size, so a picture of any
// height costs one output image and one row of sums.
class BoxScaler
{
public:
    BoxScaler(int sourceWidth, int sourceHeight, const QSize &target)
        : m_sourceWidth(sourceWidth), m_sourceHeight(sourceHeight),
          m_image(target, QImage::Format_RGBA8888), m_column(size_t(sourceWidth)),
          m_columnCount(size_t(target.width()), 0), m_sums(size_t(target.width()) * 4, 0)
    {
        for (int x = 0; x < sourceWidth; ++x) {
            const int column = int(qint64(x) * target.width() / sourceWidth);
            m_column[size_t(x)] = column;
            ++m_columnCount[size_t(column)];
        }
        if (target.width() > 0 && sourceWidth % target.width() == 0)
            m_factor = sourceWidth / target.width();
    }

    bool isValid() const { return !m_image.isNull(); }

    // One source row of 8-bit texels: RGBA, or RGB (`channels` 3) read as opaque.
    void addRow(const uchar *texels, int channels = 4)
    {
        const int row = int(qint64(m_row) * m_image.height() / m_sourceHeight);
        if (row != m_outputRow)
            flush();
        m_outputRow = row;
        if (channels == 3)
            accumulate<3>(texels);
        else
            accumulate<4>(texels);
        ++m_rowsInBox;
        ++m_row;
    }

    int rowsAdded() const { return m_row; }

    QImage finish()
    {
        flush();
        return m_image;
    }

private:
    template<int Channels>
    void accumulate(const uchar *texels)
    {
        if (m_factor > 0) {
            // Whole boxes side by side (8K to 1024, say): no column table, and a box's
            // sum fits 32 bits for any side this decoder accepts.
            quint64 *sum = m_sums.data();
            for (int column = 0; column < m_image.width(); ++column, sum += 4) {
                quint32 r = 0, g = 0, b = 0, a = 0;
                for (int k = 0; k < m_factor; ++k, texels += Channels) {
                    r += texels[0];
                    g += texels[1];
                    b += texels[2];
                    a += Channels == 4 ? texels[Channels - 1] : 255;
                }
                sum[0] += r;
                sum[1] += g;
                sum[2] += b;
                sum[3] += a;
            }
            return;
        }
        for (int x = 0; x < m_sourceWidth; ++x, texels += Channels) {
            quint64 *sum = m_sums.data() + size_t(m_column[size_t(x)]) * 4;
            sum[0] += texels[0];
            sum[1] += texels[1];
            sum[2] += texels[2];
            sum[3] += Channels == 4 ? texels[Channels - 1] : 255;
        }
    }

    void flush()
    {
        if (m_rowsInBox == 0)
            return;
        uchar *out = m_image.scanLine(m_outputRow);
        for (int x = 0; x < m_image.width(); ++x) {
            const quint64 count = quint64(m_columnCount[size_t(x)]) * quint64(m_rowsInBox);
            for (int c = 0; c < 4; ++c) {
                quint64 &sum = m_sums[size_t(x) * 4 + size_t(c)];
                out[x * 4 + c] = count ? uchar((sum + count / 2) / count) : 0;
                sum = 0;
            }
        }
        m_rowsInBox = 0;
    }

    int m_sourceWidth;
    int m_sourceHeight;
    QImage m_image;
    std::vector<int> m_column;
    std::vector<int> m_columnCount;
    std::vector<quint64> m_sums;
    int m_row = 0;
    int m_outputRow = 0;
    int m_rowsInBox = 0;
    int m_factor = 0;
};

using RowDecoder = std::function<bool(uchar *row, size_t length)>;

bool streamRows(int width, int height, int channels, const RowDecoder &decodeRow,
                BoxScaler &scaler)
{
    std::vector<uchar> row(size_t(width) * size_t(channels));
    for (int y = 0; y < height; ++y) {
        if (!decodeRow(row.data(), row.size()))
            return false;
        scaler.addRow(row.data(), channels);
    }
    return true;
}

// Inflating a large PNG is the one step no reader can split, so the averaging runs beside
// it on a second thread: the decoding thread fills batches of rows, the averaging thread
// empties them. A few batches are in flight at once, so memory stays a few rows deep.
constexpr qint64 PipelinedPixels = qint64(2048) * 2048;

bool streamRowsPipelined(int width, int height, int channels, const RowDecoder &decodeRow,
                         BoxScaler &scaler)
{
    constexpr int BatchRows = 32;
    constexpr int BatchCount = 4;
    const size_t rowBytes = size_t(width) * size_t(channels);
    struct Batch
    {
        std::vector<uchar> pixels;
        int rows = 0;
    };
    std::vector<Batch> batches(BatchCount);
    for (Batch &batch : batches)
        batch.pixels.resize(rowBytes * BatchRows);
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Batch *> empty;
    std::deque<Batch *> full;
    for (Batch &batch : batches)
        empty.push_back(&batch);
    bool finished = false;

    std::thread averaging([&] {
        for (;;) {
            Batch *batch = nullptr;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !full.empty() || finished; });
                if (full.empty())
                    return;
                batch = full.front();
                full.pop_front();
            }
            for (int r = 0; r < batch->rows; ++r)
                scaler.addRow(batch->pixels.data() + size_t(r) * rowBytes, channels);
            {
                std::lock_guard lock(mutex);
                empty.push_back(batch);
            }
            changed.notify_all();
        }
    });

    bool ok = true;
    for (int y = 0; y < height && ok;) {
        Batch *batch = nullptr;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !empty.empty(); });
            batch = empty.front();
            empty.pop_front();
        }
        batch->rows = 0;
        while (batch->rows < BatchRows && y < height) {
            if (!decodeRow(batch->pixels.data() + size_t(batch->rows) * rowBytes, rowBytes)) {
                ok = false;
                break;
            }
            ++batch->rows;
            ++y;
        }
        {
            std::lock_guard lock(mutex);
            full.push_back(batch);
        }
        changed.notify_all();
    }
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    changed.notify_all();
    averaging.join();
    return ok;
}

struct SpngDeleter
{
    void operator()(spng_ctx *context) const { spng_ctx_free(context); }
};

struct FileDeleter
{
    void operator()(FILE *file) const { std::fclose(file); }
};

// Decodes a large plain PNG's image data through PreviewPngPipeline, from the file or the
// bytes spng was given.
using PngPipeline =
    std::function<bool(const PreviewPngPipeline::Layout &, const PreviewPngPipeline::RowFunction &)>;

int pipelinedChannels(const spng_ihdr &header)
{
    if (header.bit_depth != 8 || header.interlace_method != SPNG_INTERLACE_NONE)
        return 0;
    switch (header.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
        return 1;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR:
        return 3;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
        return 4;
    default:
        return 0;
    }
}

// PNG streams through spng: a non-interlaced picture is scaled row by row; an interlaced
// one needs its full size, so it must fit the transient bound.
Result decodePng(spng_ctx *context, const Limits &limits, const PngPipeline &pipeline)
{
    Result result;
    spng_set_image_limits(context, PreviewImageDecoder::MaxSourceSide,
                          PreviewImageDecoder::MaxSourceSide);
    // Text and other side chunks are kept in memory by spng; cap them.
    spng_set_chunk_limits(context, size_t(16) << 20, size_t(32) << 20);
    spng_ihdr header{};
    if (spng_get_ihdr(context, &header) != 0
        || !declaredSizeAllowed(header.width, header.height))
        return result;
    const int width = int(header.width);
    const int height = int(header.height);
    result.sourceSize = QSize(width, height);
    const QSize target = PreviewImageDecoder::previewSize(result.sourceSize, limits.maxSide);

    if (header.interlace_method != SPNG_INTERLACE_NONE) {
        size_t length = 0;
        if (spng_decoded_image_size(context, SPNG_FMT_RGBA8, &length) != 0
            || qint64(length) > limits.maxFullBytes)
            return result;
        QImage full(width, height, QImage::Format_RGBA8888);
        if (full.isNull() || size_t(full.sizeInBytes()) != length)
            return result;
        if (spng_decode_image(context, full.bits(), length, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
            return result;
        result.image = PreviewImageDecoder::downscale(full, limits.maxSide);
        return result;
    }

    // Reading the transparency makes spng read and check every chunk before the image data.
    spng_trns transparency{};
    const int transparencyStatus = spng_get_trns(context, &transparency);
    const int plainChannels = transparencyStatus == SPNG_ECHUNKAVAIL ? pipelinedChannels(header) : 0;
    if (plainChannels > 0 && qint64(width) * height >= PipelinedPixels) {
        // Large plain 8-bit pictures: the inflate alone on this thread, the unfiltering
        // and averaging on another.
        BoxScaler scaler(width, height, target);
        if (!scaler.isValid())
            return result;
        const PreviewPngPipeline::Layout layout{width, height, plainChannels};
        const int channels = PreviewPngPipeline::outputChannels(layout);
        if (!pipeline(layout, [&scaler, channels](const uchar *texels) { scaler.addRow(texels, channels); })
            || scaler.rowsAdded() != height)
            return result;
        result.image = scaler.finish();
        return result;
    }

    // 8-bit RGB and RGBA rows are averaged as the file stores them, sparing spng a
    // conversion of every texel; every other layout is converted to RGBA first.
    const bool storedRgb = header.bit_depth == 8 && header.color_type == SPNG_COLOR_TYPE_TRUECOLOR
        && transparencyStatus != 0;
    const bool storedRgba =
        header.bit_depth == 8 && header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    const int channels = storedRgb ? 3 : 4;
    const int format = storedRgb || storedRgba ? SPNG_FMT_PNG : SPNG_FMT_RGBA8;
    const int flags = format == SPNG_FMT_PNG ? SPNG_DECODE_PROGRESSIVE
                                             : SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE;
    if (spng_decode_image(context, nullptr, 0, format, flags) != 0)
        return result;
    BoxScaler scaler(width, height, target);
    if (!scaler.isValid())
        return result;
    auto decodeRow = [context, height, rows = 0](uchar *row, size_t length) mutable {
        const int status = spng_decode_row(context, row, length);
        ++rows;
        // The end comes with the last row and never before; anything else is corrupt
        // or truncated data.
        return status == 0 || (status == SPNG_EOI && rows == height);
    };
    const bool complete = qint64(width) * height >= PipelinedPixels
        ? streamRowsPipelined(width, height, channels, decodeRow, scaler)
        : streamRows(width, height, channels, decodeRow, scaler);
    if (!complete || scaler.rowsAdded() != height)
        return result;
    result.image = scaler.finish();
    return result;
}

Result decodePngFile(const QString &path, const Limits &limits)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return {};
    struct stat status{};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return {};
    }
    // spng reads a few kilobytes at a time; a larger buffer spares most of the system calls.
    std::vector<char> readBuffer(size_t(256) << 10);
    std::unique_ptr<FILE, FileDeleter> file(::fdopen(descriptor, "rb"));
    if (!file) {
        ::close(descriptor);
        return {};
    }
    std::setvbuf(file.get(), readBuffer.data(), _IOFBF, readBuffer.size());
    std::unique_ptr<spng_ctx, SpngDeleter> context(spng_ctx_new(0));
    if (!context || spng_set_png_file(context.get(), file.get()) != 0)
        return {};
    // The pipeline reads the same open file again from its start, spng being done with it.
    FILE *opened = file.get();
    return decodePng(context.get(), limits, [opened](const auto &layout, const auto &row) {
        return PreviewPngPipeline::decodeDescriptor(::fileno(opened), layout, row);
    });
}

Result decodePngBytes(const QByteArray &bytes, const Limits &limits)
{
    std::unique_ptr<spng_ctx, SpngDeleter> context(spng_ctx_new(0));
    if (!context || spng_set_png_buffer(context.get(), bytes.constData(), size_t(bytes.size())) != 0)
        return {};
    return decodePng(context.get(), limits, [&bytes](const auto &layout, const auto &row) {
        return PreviewPngPipeline::decodeBytes(bytes, layout, row);
    });
}

struct TurboDeleter
{
    void operator()(void *handle) const { tjDestroy(handle); }
};

// A progressive JPEG keeps every DCT coefficient of the picture until its last scan,
// whatever the output scale; that memory is estimated from the header.
bool isProgressiveJpeg(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xff)
            return false;
        const uchar marker = data[at + 1];
        if (marker == 0xff) {
            ++at;
            continue;
        }
        if (marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce)
            return true;
        if ((marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
            || marker == 0xda)
            return false;
        at += 2 + ((qsizetype(data[at + 2]) << 8) | data[at + 3]);
    }
    return false;
}

Result decodeQt(QIODevice *device, const Limits &limits);

Result decodeJpeg(const QByteArray &bytes, const Limits &limits)
{
    Result result;
    std::unique_ptr<void, TurboDeleter> handle(tjInitDecompress());
    if (!handle)
        return result;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colourspace) != 0
        || !declaredSizeAllowed(width, height))
        return result;
    result.sourceSize = QSize(width, height);
    if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) {
        // TurboJPEG gives no RGB for these; Qt's reader converts them.
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        if (!buffer.open(QIODevice::ReadOnly))
            return result;
        return decodeQt(&buffer, limits);
    }
    if (isProgressiveJpeg(bytes)) {
        static constexpr double planesPerPixel[] = {3.0, 2.0, 1.5, 1.0, 1.5, 2.0, 1.5};
        const double planes = subsampling >= 0 && subsampling < 7 ? planesPerPixel[subsampling] : 3.0;
        if (double(width) * double(height) * planes * 2.0 > double(2 * limits.maxFullBytes))
            return result;
    }

    // The smallest scale the decoder offers that still covers the preview size; the rest
    // is averaged down here.
    const QSize target = PreviewImageDecoder::previewSize(result.sourceSize, limits.maxSide);
    int factorCount = 0;
    const tjscalingfactor *factors = tjGetScalingFactors(&factorCount);
    QSize scaled(width, height);
    for (int i = 0; factors && i < factorCount; ++i) {
        const tjscalingfactor factor = factors[i];
        if (factor.num > factor.denom)
            continue;
        const QSize candidate(TJSCALED(width, factor), TJSCALED(height, factor));
        if (candidate.width() >= target.width() && candidate.height() >= target.height()
            && qint64(candidate.width()) * candidate.height() < qint64(scaled.width()) * scaled.height())
            scaled = candidate;
    }
    if (qint64(scaled.width()) * scaled.height() * 4 > limits.maxFullBytes)
        return result;
    QImage image(scaled, QImage::Format_RGBA8888);
    if (image.isNull())
        return result;
    // Stopping on warnings turns "premature end of data" and corrupt entropy data into
    // failures instead of a picture padded with grey.
    if (tjDecompress2(handle.get(), data, size, image.bits(), scaled.width(), int(image.bytesPerLine()),
                      scaled.height(), TJPF_RGBA, TJFLAG_STOPONWARNING)
        != 0)
        return result;
    result.image = scaled == target ? image : PreviewImageDecoder::downscale(image, limits.maxSide);
    return result;
}

Result decodeQt(QIODevice *device, const Limits &limits)
{
    Result result;
    QImageReader reader(device, QByteArray());
    const QSize declared = reader.size();
    if (declared.isValid()) {
        if (!declaredSizeAllowed(declared.width(), declared.height()))
            return result;
        const QSize target = PreviewImageDecoder::previewSize(declared, limits.maxSide);
        if (reader.supportsOption(QImageIOHandler::ScaledSize) && target != declared)
            reader.setScaledSize(target);
        else if (qint64(declared.width()) * declared.height() * 4 > limits.maxFullBytes)
            return result;
    }
    // Without a declared size, Qt's own allocation limit bounds the read.
    QImage image = reader.read();
    if (image.isNull())
        return result;
    result.sourceSize = declared.isValid() ? declared : image.size();
    image = std::move(image).convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull())
        return result;
    result.image = PreviewImageDecoder::downscale(image, limits.maxSide);
    return result;
}

bool isPng(const QByteArray &head)
{
    return head.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n"));
}

bool isJpeg(const QByteArray &head)
{
    return head.size() >= 3 && uchar(head[0]) == 0xff && uchar(head[1]) == 0xd8
        && uchar(head[2]) == 0xff;
}

} // namespace

QSize PreviewImageDecoder::previewSize(const QSize &source, int maxSide)
{
    maxSide = std::max(1, maxSide);
    if (source.width() <= maxSide && source.height() <= maxSide)
        return source;
    if (source.width() >= source.height())
        return QSize(maxSide, std::max(1, int(qint64(source.height()) * maxSide / source.width())));
    return QSize(std::max(1, int(qint64(source.width()) * maxSide / source.height())), maxSide);
}

QImage PreviewImageDecoder::downscale(const QImage &rgba, int maxSide)
{
    const QSize target = previewSize(rgba.size(), maxSide);
    if (target == rgba.size())
        return rgba;
    BoxScaler scaler(rgba.width(), rgba.height(), target);
    if (!scaler.isValid())
        return {};
    for (int y = 0; y < rgba.height(); ++y)
        scaler.addRow(rgba.constScanLine(y));
    return scaler.finish();
}

PreviewImageDecoder::Result PreviewImageDecoder::decodeFile(const QString &path, const Limits &limits)
{
    // Only regular files are read: a name in a mesh file could point at a device or a
    // pipe, which would block or never end.
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.peek(8);
    if (isPng(head)) {
        file.close();
        return decodePngFile(path, limits);
    }
    if (isJpeg(head)) {
        if (file.size() > MaxCompressedBytes)
            return {};
        const QByteArray bytes = file.read(MaxCompressedBytes + 1);
        if (bytes.size() > MaxCompressedBytes)
            return {};
        return decodeJpeg(bytes, limits);
    }
    return decodeQt(&file, limits);
}

PreviewImageDecoder::Result PreviewImageDecoder::decodeBytes(const QByteArray &bytes, const Limits &limits)
{
    const QByteArray head = bytes.left(8);
    if (isPng(head))
        return decodePngBytes(bytes, limits);
    if (isJpeg(head))
        return decodeJpeg(bytes, limits);
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    return decodeQt(&buffer, limits);
}
