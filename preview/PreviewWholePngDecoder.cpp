/*
 * Decodes a PNG in stages: a share of the budget is reserved, the IDAT data is gathered into one
 * buffer and inflated into a second, and the rows are unfiltered in place and passed to the box
 * scaler. Allocating the row memory overlaps with reading, and for large pictures the averaging
 * overlaps with the unfiltering. Decodes on different threads share only the atomic byte count
 * behind the budget. `image` is assigned in the last step alone, so it stays untouched unless the
 * outcome is Decoded.
 */
#include "preview/PreviewWholePngDecoder.h"

#include "preview/PreviewBoxScaler.h"
#include "preview/PreviewScratchBuffer.h"

#include <QFile>
#include <QIODevice>

#include <libdeflate.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Sum of all live reservations; it changes only through Reservation.
std::atomic<qint64> held{0};

// A share of the process-wide budget, returned when the decode ends.
class Reservation
{
public:
    Reservation() = default;
    Reservation(const Reservation &) = delete;
    Reservation &operator=(const Reservation &) = delete;
    ~Reservation() { release(m_bytes); }

    // Reserves all of `bytes` or nothing. Call it at most once per object, since it overwrites
    // m_bytes.
    bool take(qint64 bytes)
    {
        qint64 current = held.load();
        // A failed exchange reloads `current`, so the limit is tested again against the fresh
        // count and two threads cannot both claim the last free bytes. With 200 MiB held, a
        // request for 101 MiB is refused.
        do {
            if (current + bytes > PreviewWholePngDecoder::BudgetBytes)
                return false;
        } while (!held.compare_exchange_weak(current, current + bytes));
        m_bytes = bytes;
        return true;
    }

    // Clamped to what this object still holds, so an early release followed by the destructor's
    // gives back exactly what was taken. After a failed take() it releases 0.
    void release(qint64 bytes)
    {
        bytes = std::min(bytes, m_bytes);
        held -= bytes;
        m_bytes -= bytes;
    }

private:
    qint64 m_bytes = 0;
};

struct DecompressorDeleter
{
    void operator()(libdeflate_decompressor *decompressor) const
    {
        libdeflate_free_decompressor(decompressor);
    }
};

// Each byte is widened to quint32 before the shift, because a promoted int would shift into its
// sign bit. The bytes 00 00 01 00 give 256.
quint32 bigEndian(const uchar *bytes)
{
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8)
        | quint32(bytes[3]);
}

// A device may deliver fewer bytes than asked for, hence the loop. End of data and a read error
// both give false; a size of 0 succeeds without reading.
bool readExactly(QIODevice &device, uchar *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 n = device.read(reinterpret_cast<char *>(data) + done, size - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Collects the data of the picture's run of IDAT chunks, each checked against its CRC.
// Chunks before the run are skipped: the caller's reader has already read and checked the
// header; a critical chunk it knows nothing about is left to that reader.
enum class Collected { Ok, Corrupt, Unusual };

// Packs the payloads back to back, because the zlib stream runs across chunk borders that may fall
// anywhere in it. `length` is meaningful only with Ok.
Collected collectImageData(QIODevice &device, uchar *buffer, qint64 capacity, qint64 &length)
{
    length = 0;
    uchar signature[8];
    if (!device.seek(0) || !readExactly(device, signature, 8))
        return Collected::Corrupt;
    bool inRun = false;
    for (;;) {
        uchar head[8];
        // Data that ends after at least one IDAT chunk counts as the end of the run, so a missing
        // IEND is accepted here; whether the stream is complete shows in the inflate.
        if (!readExactly(device, head, 8))
            return inRun ? Collected::Ok : Collected::Corrupt;
        const quint32 size = bigEndian(head);
        // PNG limits a chunk's length to 2^31 - 1.
        if (size > 0x7fffffffu)
            return Collected::Corrupt;
        const bool imageData = std::memcmp(head + 4, "IDAT", 4) == 0;
        if (!imageData) {
            if (inRun)
                return Collected::Ok;
            const bool known = std::memcmp(head + 4, "IHDR", 4) == 0
                || std::memcmp(head + 4, "PLTE", 4) == 0;
            // Bit 5 of the first type letter is the lower-case bit, which marks a chunk as
            // optional: 'I' (0x49) is critical, 't' (0x74) is not.
            const bool critical = (head[4] & 0x20) == 0;
            if ((critical && !known) || std::memcmp(head + 4, "IEND", 4) == 0)
                return Collected::Unusual;
            // The payload and the four CRC bytes after it.
            if (!device.skip(qint64(size) + 4))
                return Collected::Corrupt;
            continue;
        }
        inRun = true;
        // Tested before the read, so a length field larger than the room left cannot write past
        // the buffer.
        if (length + qint64(size) > capacity)
            return Collected::Corrupt;
        uchar crcBytes[4];
        if (!readExactly(device, buffer + length, size) || !readExactly(device, crcBytes, 4))
            return Collected::Corrupt;
        // The CRC covers the chunk type and the payload but not the length field, so the type's
        // CRC seeds the payload's.
        const quint32 crc =
            libdeflate_crc32(libdeflate_crc32(0, head + 4, 4), buffer + length, size);
        if (crc != bigEndian(crcBytes))
            return Collected::Corrupt;
        length += size;
    }
}

int absolute(int value)
{
    return value < 0 ? -value : value;
}

// Undoes one row's filter in place; `prior` is the row above, already unfiltered (zeros
// above the first row). False for a filter type PNG does not define.
template<int Bpp>
bool unfilterRow(uchar filter, uchar *row, const uchar *prior, size_t length)
{
    // Bpp is the number of bytes per pixel, so row[i - Bpp] is the same channel of the pixel to
    // the left. Sums wrap modulo 256, as PNG defines, through the cast to uchar.
    switch (filter) {
    case 0:
        return true;
    case 1:
        for (size_t i = Bpp; i < length; ++i)
            row[i] = uchar(row[i] + row[i - Bpp]);
        return true;
    case 2:
        for (size_t i = 0; i < length; ++i)
            row[i] = uchar(row[i] + prior[i]);
        return true;
    // The first pixel has no left neighbour, which counts as zero and leaves half of the byte
    // above. The sum is taken as unsigned, so 255 and 255 average to 255 instead of wrapping
    // first.
    case 3:
        for (size_t i = 0; i < Bpp; ++i)
            row[i] = uchar(row[i] + (prior[i] >> 1));
        for (size_t i = Bpp; i < length; ++i)
            row[i] = uchar(row[i] + ((unsigned(row[i - Bpp]) + prior[i]) >> 1));
        return true;
    // Paeth: for the first pixel, left and upper left are zero, and the prediction comes down to
    // the byte above.
    case 4:
        for (size_t i = 0; i < Bpp; ++i)
            row[i] = uchar(row[i] + prior[i]);
        for (size_t i = Bpp; i < length; ++i) {
            const int a = row[i - Bpp];
            const int b = prior[i];
            const int c = prior[i - Bpp];
            // Distances of the estimate a + b - c from a, b and c. With a = 100, b = 110, c = 105
            // they are 5, 5 and 0, so c is predicted. Ties go to a, then b; PNG fixes that order.
            const int pa = absolute(b - c);
            const int pb = absolute(a - c);
            const int pc = absolute(a + b - 2 * c);
            const int predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
            row[i] = uchar(row[i] + predicted);
        }
        return true;
    default:
        return false;
    }
}

// Averaging runs on a second thread for pictures this large, a few rows behind the
// unfiltering (which must go top to bottom).
constexpr qint64 PipelinedPixels = qint64(2048) * 2048;
// Locking and waking once per 64 rows keeps that cost small: 4096 rows take 64 hand-overs.
constexpr int RowsPerHandOver = 64;
constexpr int RowMemoryThreads = 2;

bool unfilterAndScale(uchar *raw, const PreviewWholePngDecoder::Picture &picture,
                      PreviewBoxScaler &scaler)
{
    // Each row is stored with its filter type byte in front: 100 RGB pixels are 300 bytes with a
    // stride of 301.
    const size_t rowBytes = size_t(picture.width) * size_t(picture.channels);
    const size_t stride = rowBytes + 1;
    const std::vector<uchar> zeros(rowBytes, 0);
    auto unfilter = [&](int y) {
        uchar *row = raw + size_t(y) * stride;
        // The + 1 steps over the filter byte of the row above.
        const uchar *prior = y == 0 ? zeros.data() : row - stride + 1;
        return picture.channels == 3 ? unfilterRow<3>(row[0], row + 1, prior, rowBytes)
                                     : unfilterRow<4>(row[0], row + 1, prior, rowBytes);
    };

    if (qint64(picture.width) * picture.height < PipelinedPixels) {
        for (int y = 0; y < picture.height; ++y) {
            if (!unfilter(y))
                return false;
            scaler.addRow(raw + size_t(y) * stride + 1, picture.channels);
        }
        return true;
    }

    // `ready` counts the finished rows and is guarded by the mutex, as is `stop`. The averaging
    // reads only rows below `ready` and the unfiltering writes only rows from `ready` on, so the
    // pixels themselves need no lock.
    std::mutex mutex;
    std::condition_variable progressed;
    int ready = 0;
    bool stop = false;
    std::thread averaging([&] {
        int next = 0;
        while (next < picture.height) {
            int available = 0;
            {
                std::unique_lock lock(mutex);
                progressed.wait(lock, [&] { return ready > next || stop; });
                // Woken by `stop` with no new rows. Rows already handed over are still averaged,
                // because then `ready` is above `next`.
                if (ready <= next)
                    return;
                available = ready;
            }
            for (; next < available; ++next)
                scaler.addRow(raw + size_t(next) * stride + 1, picture.channels);
        }
    });
    bool ok = true;
    for (int y = 0; y < picture.height; ++y) {
        if (!unfilter(y)) {
            ok = false;
            break;
        }
        // The last row is always handed over, even off the 64-row step: with 2100 rows, `ready`
        // goes from 2048 to 2100.
        if ((y + 1) % RowsPerHandOver == 0 || y + 1 == picture.height) {
            {
                std::lock_guard lock(mutex);
                ready = y + 1;
            }
            progressed.notify_one();
        }
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    progressed.notify_one();
    // The thread refers to locals of this function and to the caller's scaler, so it must end
    // before the return, also after a bad filter type.
    averaging.join();
    return ok;
}

} // namespace

// Reads only the signature and the IHDR chunk: width at byte 16, height at 20, depth at 24, colour
// type at 25, interlace at 28.
qint64 PreviewWholePngDecoder::bytesFor(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    uchar head[29];
    if (file.read(reinterpret_cast<char *>(head), sizeof(head)) != qint64(sizeof(head))
        || std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return 0;
    const qint64 width = bigEndian(head + 16);
    const qint64 height = bigEndian(head + 20);
    const int depth = head[24];
    const int colourType = head[25];
    const int interlace = head[28];
    if (width < 1 || height < 1 || width > 32768 || height > 32768 || depth != 8 || interlace != 0
        || (colourType != 2 && colourType != 6))
        return 0;
    const int channels = colourType == 2 ? 3 : 4;
    // The same sum decode() reserves. A 4096 x 4096 RGB picture needs 12289 * 4096 = 50335744
    // bytes plus the file's size.
    return file.size() + (width * channels + 1) * height;
}

qint64 PreviewWholePngDecoder::heldBytes()
{
    return held.load();
}

PreviewWholePngDecoder::Outcome PreviewWholePngDecoder::decode(QIODevice &device,
                                                               const Picture &picture,
                                                               const QSize &target,
                                                               qint64 maxBytes, QImage &image)
{
    if (picture.width < 1 || picture.height < 1 || (picture.channels != 3 && picture.channels != 4))
        return Outcome::NotTaken;
    const qint64 stride = qint64(picture.width) * picture.channels + 1;
    const qint64 rawBytes = stride * picture.height;
    // The IDAT payloads are part of the device's data, so its size bounds their sum.
    const qint64 compressedCapacity = device.size();
    const qint64 needed = rawBytes + compressedCapacity;
    if (compressedCapacity <= 0 || needed > maxBytes || needed > BudgetBytes)
        return Outcome::NotTaken;
    Reservation reservation;
    if (!reservation.take(needed))
        return Outcome::NotTaken;

    // The rows' memory is put in place while the compressed data is read: fresh memory
    // can cost as much as the inflate itself.
    std::unique_ptr<PreviewScratchBuffer> raw;
    // `raw` belongs to this thread until the join; nothing may read it, or return, before then.
    std::thread preparing([&raw, rawBytes] {
        raw = std::make_unique<PreviewScratchBuffer>(size_t(rawBytes), RowMemoryThreads);
    });
    Collected collected = Collected::Corrupt;
    qint64 compressedLength = 0;
    PreviewScratchBuffer compressed{size_t(compressedCapacity)};
    if (compressed.data())
        collected = collectImageData(device, compressed.data(), compressedCapacity, compressedLength);
    preparing.join();
    // Lack of memory is tested ahead of `collected`, whose initial Corrupt would otherwise report
    // a sound picture as damaged.
    if (!compressed.data())
        return Outcome::NotTaken;
    if (collected == Collected::Corrupt)
        return Outcome::Failed;
    if (collected == Collected::Unusual)
        return Outcome::NotTaken;

    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    if (!raw->data() || !decompressor)
        return Outcome::NotTaken;
    // The picture must fill its rows exactly: less is truncated data, more is corrupt.
    size_t consumed = 0;
    // With nullptr in place of the actual output size, libdeflate itself reports an error when the
    // data yields fewer than rawBytes.
    const libdeflate_result inflated = libdeflate_zlib_decompress_ex(
        decompressor.get(), compressed.data(), size_t(compressedLength), raw->data(),
        size_t(rawBytes), &consumed, nullptr);
    // The buffer goes before its share of the budget, so other decodes cannot claim bytes that are
    // still in use.
    compressed.reset();
    reservation.release(compressedCapacity);
    if (inflated != LIBDEFLATE_SUCCESS)
        return Outcome::Failed;

    PreviewBoxScaler scaler(picture.width, picture.height, target);
    if (!scaler.isValid())
        return Outcome::Failed;
    if (!unfilterAndScale(raw->data(), picture, scaler) || scaler.rowsAdded() != picture.height)
        return Outcome::Failed;
    image = scaler.finish();
    return Outcome::Decoded;
}
