/*
 * Decodes PNG image data on two threads: the calling thread walks the chunks and inflates the IDAT
 * bytes, while a second one undoes the row filters, widens grey texels and calls the row function.
 * Four reused batches of whole rows circulate between them, which bounds memory and makes the
 * faster side wait. An atomic flag carries a failure across, and the row thread is joined before
 * the result is judged. Dimensions and channels come from the caller's layout, and the inflated
 * stream must match them to the byte. Rows may already have been delivered when a decode returns
 * false.
 */
#include "preview/PreviewPngPipeline.h"

#include <QFile>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// A chunk that declares a greater length than this fails the decode before its payload is read.
constexpr quint32 MaxChunkLength = 0x7fffffffu;
// Inflated bytes handed over at a time, and how many such batches are in flight.
constexpr size_t BatchBytes = size_t(512) << 10;
// With all four in flight the inflating thread blocks in takeEmpty until the row thread returns
// one.
constexpr int BatchCount = 4;

// PNG chunk lengths and the Adler-32 trailer store the highest byte first: 00 00 01 02 reads as
// 258.
quint32 bigEndian32(const uchar *bytes)
{
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8)
        | quint32(bytes[3]);
}

// The file's bytes in order: from a descriptor through one reused buffer, or from memory.
class ByteReader
{
public:
    explicit ByteReader(int descriptor) : m_descriptor(descriptor), m_buffer(size_t(1) << 20) {}
    // Leaves the descriptor at -1, so take never refills and simply runs out at the end of the
    // data.
    ByteReader(const uchar *data, size_t size) : m_data(data), m_end(size) {}

    // A view of at most `max` next bytes; zero at the end of the data or on a read error.
    size_t take(const uchar **data, size_t max)
    {
        // A refill overwrites the buffer, so a view handed out earlier is valid only until the
        // next take. The view can be shorter than asked, which is why read and skip loop.
        if (m_at == m_end && m_descriptor >= 0)
            refill();
        const size_t count = std::min(max, m_end - m_at);
        *data = m_data + m_at;
        m_at += count;
        return count;
    }

    bool read(uchar *out, size_t size)
    {
        while (size > 0) {
            const uchar *data = nullptr;
            const size_t count = take(&data, size);
            if (count == 0)
                return false;
            std::memcpy(out, data, count);
            out += count;
            size -= count;
        }
        return true;
    }

    // Moves on by reading, not seeking, so running out of data before the count is reached is
    // noticed and reported as false.
    bool skip(size_t size)
    {
        while (size > 0) {
            const uchar *data = nullptr;
            const size_t count = take(&data, size);
            if (count == 0)
                return false;
            size -= count;
        }
        return true;
    }

private:
    void refill()
    {
        // An interrupted read is repeated. Any other error leaves an empty buffer, which callers
        // see as the end of the data.
        ssize_t count = 0;
        do {
            count = ::read(m_descriptor, m_buffer.data(), m_buffer.size());
        } while (count < 0 && errno == EINTR);
        m_data = m_buffer.data();
        m_at = 0;
        m_end = count > 0 ? size_t(count) : 0;
    }

    int m_descriptor = -1;
    std::vector<uchar> m_buffer;
    const uchar *m_data = nullptr;
    size_t m_at = 0;
    size_t m_end = 0;
};

// `filled` counts the bytes in use; the vector keeps its full size for the whole decode and is
// never reallocated.
struct Batch
{
    std::vector<uchar> bytes;
    size_t filled = 0;
};

// Batches going from the inflating thread to the row thread and back.
class BatchQueue
{
public:
    Batch *takeEmpty()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_empty.empty(); });
        Batch *batch = m_empty.front();
        m_empty.pop_front();
        batch->filled = 0;
        return batch;
    }

    void giveEmpty(Batch *batch)
    {
        {
            std::lock_guard lock(m_mutex);
            m_empty.push_back(batch);
        }
        // Both directions share one condition variable, so all waiters are woken and each rechecks
        // its own predicate.
        m_changed.notify_all();
    }

    void giveFull(Batch *batch)
    {
        {
            std::lock_guard lock(m_mutex);
            m_full.push_back(batch);
        }
        m_changed.notify_all();
    }

    // Null once the inflating side has finished and every full batch was taken.
    Batch *takeFull()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_full.empty() || m_finished; });
        // Tested before m_finished matters: batches still queued when finish is called are handed
        // out first, and null follows.
        if (m_full.empty())
            return nullptr;
        Batch *batch = m_full.front();
        m_full.pop_front();
        return batch;
    }

    void finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch *> m_empty;
    std::deque<Batch *> m_full;
    bool m_finished = false;
};

struct InflateDeleter
{
    // Also runs when inflateInit2 fails; the stream was zero-initialised, and inflateEnd merely
    // returns an error for a stream without state.
    void operator()(z_stream *stream) const
    {
        inflateEnd(stream);
        delete stream;
    }
};

// Accepts deflate with a window of up to 32 KiB, a header checksum divisible by 31 and no preset
// dictionary. For 78 9C, 0x789C is 30876 = 31 * 996 and bit 0x20 of 9C is clear, so it passes.
bool zlibHeaderValid(const uchar header[2])
{
    const bool deflate = (header[0] & 0x0f) == 8 && (header[0] >> 4) <= 7;
    const bool checked = ((quint32(header[0]) << 8) | header[1]) % 31 == 0;
    const bool presetDictionary = header[1] & 0x20;
    return deflate && checked && !presetDictionary;
}

bool decode(ByteReader &reader, const PreviewPngPipeline::Layout &layout,
            const PreviewPngPipeline::RowFunction &rowFunction)
{
    if (layout.width < 1 || layout.height < 1 || layout.storedChannels < 1 || layout.storedChannels > 4
        || !rowFunction)
        return false;
    const int texelBytes = layout.storedChannels;
    const size_t rowBytes = size_t(layout.width) * size_t(texelBytes);
    const size_t strideBytes = rowBytes + 1;  // the filter type comes first
    const size_t expectedBytes = strideBytes * size_t(layout.height);
    // Batches hold whole rows, so a row never straddles two. For 1000 RGBA texels the stride is
    // 4001 bytes and 524288 / 4001 gives 131 rows; a row longer than BatchBytes still gets a batch
    // of one. The clamp needs the height to be at least 1, as checked above.
    const size_t batchRows = std::clamp<size_t>(BatchBytes / strideBytes, 1, size_t(layout.height));
    const size_t batchBytes = batchRows * strideBytes;

    uchar signature[8];
    if (!reader.read(signature, sizeof(signature)) || std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8) != 0)
        return false;

    std::unique_ptr<z_stream, InflateDeleter> stream(new z_stream{});
    // Raw deflate: the zlib header and the Adler-32 trailer are read here, and the
    // checksum is computed on the row thread instead of beside the inflate.
    if (inflateInit2(stream.get(), -15) != Z_OK)
        return false;

    // Sized once, because the queue holds pointers into this vector.
    std::vector<Batch> batches(BatchCount);
    BatchQueue queue;
    for (Batch &batch : batches) {
        batch.bytes.resize(batchBytes);
        queue.giveEmpty(&batch);
    }

    std::atomic<bool> failed = false;
    // Along with rowsDone, this belongs to the row thread while it runs; the calling thread reads
    // both only after the join, so neither needs to be atomic.
    uLong adler = adler32(0, nullptr, 0);
    int rowsDone = 0;
    std::thread rowThread;
    try {
        rowThread = std::thread([&] {
            const int outputChannels = PreviewPngPipeline::outputChannels(layout);
            // Zeros stand for the row above the first one, as the PNG filters expect.
            std::vector<uchar> above(rowBytes, 0);
            std::vector<uchar> converted;
            if (texelBytes < 3)
                converted.resize(size_t(layout.width) * size_t(outputChannels));
            // After a failure the loop still takes batches and gives them back; if it stopped, the
            // inflating thread could wait forever in takeEmpty.
            while (Batch *batch = queue.takeFull()) {
                adler = adler32_z(adler, batch->bytes.data(), batch->filled);
                const size_t rows = batch->filled / strideBytes;
                for (size_t r = 0; r < rows && !failed.load(std::memory_order_relaxed); ++r) {
                    uchar *stored = batch->bytes.data() + r * strideBytes;
                    // Within a batch the row above lies one stride back, already unfiltered in
                    // place; the + 1 steps over its filter byte.
                    const uchar *previous = r == 0 ? above.data() : stored - strideBytes + 1;
                    if (!PreviewPngPipeline::unfilter(stored[0], stored + 1, previous, rowBytes, texelBytes)) {
                        failed = true;
                        break;
                    }
                    const uchar *texels = stored + 1;
                    // Widened into a separate buffer because the stored bytes are still needed to
                    // unfilter the next row.
                    if (texelBytes < 3) {
                        // Grey becomes RGB, grey and alpha RGBA.
                        uchar *out = converted.data();
                        for (int x = 0; x < layout.width; ++x, texels += texelBytes, out += outputChannels) {
                            out[0] = out[1] = out[2] = texels[0];
                            if (outputChannels == 4)
                                out[3] = texels[1];
                        }
                        texels = converted.data();
                    }
                    // Called on the row thread, top row first. The texels lie in a reused buffer
                    // and are valid only during the call.
                    rowFunction(texels);
                    ++rowsDone;
                }
                // Keeps the last row before the batch goes back, since the inflating thread may
                // overwrite it at once.
                if (rows > 0)
                    std::memcpy(above.data(), batch->bytes.data() + (rows - 1) * strideBytes + 1, rowBytes);
                queue.giveEmpty(batch);
            }
        });
    } catch (const std::system_error &) {
        return false;  // no thread to be had: treated as an unreadable picture
    }

    uchar header[2];
    int headerHave = 0;
    uchar trailer[4];
    int trailerHave = 0;
    bool ended = false;
    bool seenData = false;
    size_t produced = 0;
    Batch *current = nullptr;
    uchar scratch[64];
    bool ok = true;
    auto feed = [&](const uchar *data, size_t count) {
        while (count > 0 && ok) {
            // The two header bytes are collected one at a time because they may be split between
            // reads or IDAT chunks.
            if (headerHave < 2) {
                header[headerHave++] = *data++;
                --count;
                ok = headerHave < 2 || zlibHeaderValid(header);
                continue;
            }
            if (ended) {
                // Anything after the trailer is ignored, as other readers do.
                const size_t taken = std::min(count, size_t(4 - trailerHave));
                std::memcpy(trailer + trailerHave, data, taken);
                trailerHave += int(taken);
                return;
            }
            // Once all rows are out, inflate must still reach the end marker of its stream. It
            // gets a scratch buffer for that, and a single byte landing there fails the decode.
            uchar *target = scratch;
            size_t space = sizeof(scratch);
            if (produced < expectedBytes) {
                if (!current)
                    current = queue.takeEmpty();
                target = current->bytes.data() + current->filled;
                // Stops at the end of the batch or of the picture, whichever comes first, so the
                // last batch may be shorter than the others.
                space = std::min(batchBytes - current->filled, expectedBytes - produced);
            }
            stream->next_in = const_cast<uchar *>(data);
            // zlib counts in uInt, so the input is offered in pieces of at most 1 GiB; the loop
            // comes back for the rest.
            stream->avail_in = uInt(std::min<size_t>(count, 1u << 30));
            stream->next_out = target;
            stream->avail_out = uInt(space);
            const size_t offered = stream->avail_in;
            const int status = inflate(stream.get(), Z_NO_FLUSH);
            const size_t used = offered - stream->avail_in;
            const size_t out = space - stream->avail_out;
            data += used;
            count -= used;
            if (target == scratch) {
                // More image data than the header declares.
                ok = out == 0;
            } else {
                current->filled += out;
                produced += out;
                if (current->filled == batchBytes || produced == expectedBytes) {
                    queue.giveFull(current);
                    current = nullptr;
                }
            }
            // A call that neither consumes nor produces anything is an error, as repeating it
            // would loop forever.
            if (status == Z_STREAM_END)
                ended = true;
            else if ((status != Z_OK && status != Z_BUF_ERROR) || (used == 0 && out == 0))
                ok = false;
            // Only an early exit, so relaxed ordering is enough; the flag is read again after the
            // join.
            if (failed.load(std::memory_order_relaxed))
                ok = false;
        }
    };

    // Ends as soon as the four trailer bytes are in, so chunks after the image data are not read.
    while (ok && !(ended && trailerHave == 4)) {
        uchar chunk[8];
        if (!reader.read(chunk, sizeof(chunk))) {
            ok = false;
            break;
        }
        const quint32 length = bigEndian32(chunk);
        if (length > MaxChunkLength) {
            ok = false;
            break;
        }
        if (std::memcmp(chunk + 4, "IDAT", 4) != 0) {
            if (seenData)
                break;  // the image data ended before its stream did
            // Skips the payload and its four CRC bytes: an IHDR of 13 bytes moves the reader by
            // 17.
            ok = reader.skip(size_t(length) + 4);
            continue;
        }
        seenData = true;
        size_t remaining = length;
        while (remaining > 0 && ok) {
            const uchar *data = nullptr;
            const size_t count = reader.take(&data, remaining);
            if (count == 0) {
                ok = false;
                break;
            }
            remaining -= count;
            feed(data, count);
        }
        // The chunk's CRC guards the same bytes as the stream's Adler-32, which is checked.
        ok = ok && reader.skip(4);
    }
    // After an early stop this batch may end in a partial row; the row thread handles just the
    // complete ones.
    if (current)
        queue.giveFull(current);
    // Set before finish so that the row thread stops converting what is still queued.
    if (!ok)
        failed = true;
    queue.finish();
    rowThread.join();

    // Each condition catches a different shortfall: a stream or trailer cut short, too few bytes,
    // rows left undone, or bytes that do not match the checksum.
    return !failed && ended && trailerHave == 4 && produced == expectedBytes
        && rowsDone == layout.height && adler == uLong(bigEndian32(trailer));
}

// The neighbour closest to left + up - upLeft, ties going left, then up.
inline uchar paeth(int left, int up, int upLeft)
{
    // With left 10, up 20 and upLeft 12 the estimate is 18; the distances are 8, 2 and 6, so up is
    // chosen. The estimate cancels out of the first two differences.
    const int distanceLeft = std::abs(up - upLeft);
    const int distanceUp = std::abs(left - upLeft);
    const int distanceUpLeft = std::abs(left + up - 2 * upLeft);
    if (distanceLeft <= distanceUp && distanceLeft <= distanceUpLeft)
        return uchar(left);
    return uchar(distanceUp <= distanceUpLeft ? up : upLeft);
}

} // namespace

// Works in place from left to right, so row[i - step] is already restored when it is used. Sums
// wrap modulo 256, as the filters require: 250 + 10 gives 4. A filter type outside 0 to 4 returns
// false.
bool PreviewPngPipeline::unfilter(int filter, unsigned char *row, const unsigned char *above,
                                  size_t length, int bytesPerTexel)
{
    const size_t step = size_t(bytesPerTexel);
    switch (filter) {
    case 0:
        return true;
    case 1:
        // The first texel has no left neighbour, which counts as zero, so its bytes stay as
        // stored.
        for (size_t i = step; i < length; ++i)
            row[i] = uchar(row[i] + row[i - step]);
        return true;
    case 2:
        for (size_t i = 0; i < length; ++i)
            row[i] = uchar(row[i] + above[i]);
        return true;
    case 3:
        // With a zero left neighbour the average is half the byte above. The min keeps the loop
        // inside rows shorter than one texel.
        for (size_t i = 0; i < std::min(step, length); ++i)
            row[i] = uchar(row[i] + (above[i] >> 1));
        // Summed as int so the carry survives the halving: 200 and 100 average to 150.
        for (size_t i = step; i < length; ++i)
            row[i] = uchar(row[i] + ((int(row[i - step]) + int(above[i])) >> 1));
        return true;
    case 4:
        // With left and upLeft both zero, the predictor always comes out as the byte above.
        for (size_t i = 0; i < std::min(step, length); ++i)
            row[i] = uchar(row[i] + above[i]);
        for (size_t i = step; i < length; ++i)
            row[i] = uchar(row[i] + paeth(row[i - step], above[i], above[i - step]));
        return true;
    default:
        return false;
    }
}

bool PreviewPngPipeline::decodeFile(const QString &path, const Layout &layout, const RowFunction &row)
{
    // Non-blocking open and a regular-file check: a name could point at a pipe.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return false;
    const bool ok = decodeDescriptor(descriptor, layout, row);
    ::close(descriptor);
    return ok;
}

bool PreviewPngPipeline::decodeDescriptor(int descriptor, const Layout &layout, const RowFunction &row)
{
    struct stat status{};
    // Rewinds, so the descriptor may have been read before, for example for the header. Reading
    // moves its file position, and closing it is left to the caller.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)
        || ::lseek(descriptor, 0, SEEK_SET) != 0)
        return false;
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    ByteReader reader(descriptor);
    return decode(reader, layout, row);
}

bool PreviewPngPipeline::decodeBytes(const QByteArray &bytes, const Layout &layout, const RowFunction &row)
{
    // Reads the array in place without a copy; decode joins its thread before returning, so the
    // view does not outlive the call.
    ByteReader reader(reinterpret_cast<const uchar *>(bytes.constData()), size_t(bytes.size()));
    return decode(reader, layout, row);
}
