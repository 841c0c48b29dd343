/*
 * Parses the binary tag-vector form into an asset, refusing the whole input at the first failed
 * check. The header is read and checked first, then the section bounds, and only then are texts,
 * entries and vectors touched, because Reader itself checks no bounds. Each entry's half-precision
 * row is widened straight into the builder's pending row, which the builder normalises and keeps
 * together with the tag. Parent references are checked once all tags are in, and the builder then
 * assembles the sorted asset.
 */
#include "ai/AiImageEncoderContract.h"
#include "ai/AiTagVectorAsset.h"
#include "ai/AiTagVectorBuilder.h"

#include <QFloat16>
#include <QtEndian>

#include <bit>
#include <cmath>
#include <cstring>

// The binary form: a 68-byte header, the model id and revision texts, the
// entry table, the string pool and the vector block of binary16 rows, in this
// order without gaps. Every offset and length comes from the file, so every
// sum is taken in 64 bits before it is compared with the byte count.
namespace {

constexpr qint64 HeaderSize = 68;
constexpr qint64 EntrySize = 32;
// Two bytes per binary16 value, so 1024 values take 2048 bytes.
constexpr qint64 RowBytes = qint64(AiImageEncoderContract::Dimension) * 2;

// Only records the message; the loader ignores the result and returns an empty asset itself.
bool fail(QString *error, const char *message)
{
    if (error)
        *error = QString::fromLatin1(message);
    return false;
}

class Reader
{
public:
    explicit Reader(const QByteArray &bytes)
        : m_data(reinterpret_cast<const uchar *>(bytes.constData()))
    {
    }

    // Callers have checked that offset + 4 lies inside the bytes.
    quint16 u16(qint64 offset) const { return qFromLittleEndian<quint16>(m_data + offset); }
    quint32 u32(qint64 offset) const { return qFromLittleEndian<quint32>(m_data + offset); }
    float f32(qint64 offset) const
    {
        // Copying the bits reinterprets them as a float without breaking the aliasing rules, after
        // u32 has dealt with byte order.
        const quint32 bits = u32(offset);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    float half(qint64 offset) const
    {
        // qfloat16 decodes subnormals, infinities and NaN by IEEE 754.
        return float(std::bit_cast<qfloat16>(u16(offset)));
    }
    QString utf8(qint64 offset, qint64 length) const
    {
        return QString::fromUtf8(reinterpret_cast<const char *>(m_data + offset), qsizetype(length));
    }

private:
    const uchar *m_data;
};

bool thresholdInRange(float value)
{
    return std::isfinite(value) && std::fabs(value) <= 1.0f;
}

} // namespace

AiTagVectorAsset loadBinaryVectorAsset(const QByteArray &bytes, QString *error)
{
    if (error)
        error->clear();
    const qint64 size = bytes.size();
    // Has to come before any header read: the last field starts at 64 and ends exactly at byte 68.
    if (size < HeaderSize) {
        fail(error, "AI binary tag-vector header is truncated.");
        return {};
    }
    if (!bytes.startsWith(QByteArrayView(AiTagVectorAsset::BinaryMagic.data(), 8))) {
        fail(error, "Invalid AI binary tag-vector magic.");
        return {};
    }

    const Reader in(bytes);
    const quint16 versionMajor = in.u16(8);
    const quint16 versionMinor = in.u16(10);
    const qint64 headerSize = in.u32(12);
    const qint64 dimension = in.u32(16);
    const qint64 tagCount = in.u32(20);
    const float defaultThreshold = in.f32(24);
    const qint64 modelIdLength = in.u32(28);
    const qint64 modelRevisionLength = in.u32(32);
    const qint64 entrySize = in.u32(36);
    const qint64 entriesOffset = in.u32(40);
    const qint64 stringsOffset = in.u32(44);
    const qint64 vectorsOffset = in.u32(48);
    const qint64 stringsSize = in.u32(52);
    const qint64 vectorsSize = in.u32(56);
    const qint64 fileSize = in.u32(60);
    const qint64 reserved = in.u32(64);

    // The tag count is capped here, before it is multiplied below: 500 tags give at most 16,000
    // entry bytes and 1,024,000 vector bytes. A stored file size other than the actual byte count
    // also refuses truncated or extended input.
    if (versionMajor != 1 || versionMinor != 1 || headerSize != HeaderSize || entrySize != EntrySize
        || reserved != 0 || fileSize != size || dimension != AiImageEncoderContract::Dimension || tagCount < 1
        || tagCount > AiTagVectorAsset::MaxTagCount || !thresholdInRange(defaultThreshold)) {
        fail(error, "AI binary tag-vector header is incompatible.");
        return {};
    }

    // Each section must start exactly where the previous one ends. With one tag, a 28-byte model
    // id, no revision and a 20-byte pool, entries start at 68 + 28 = 96, strings at 128 and
    // vectors at 148, and the size must be 148 + 2048 = 2196. No padding is allowed, so rows may
    // start at any byte offset.
    if (modelIdLength + modelRevisionLength > size - HeaderSize
        || entriesOffset != HeaderSize + modelIdLength + modelRevisionLength
        || stringsOffset != entriesOffset + EntrySize * tagCount || vectorsOffset != stringsOffset + stringsSize
        || vectorsSize != RowBytes * tagCount || EntrySize * tagCount > size - entriesOffset
        || stringsSize > size - stringsOffset || RowBytes * tagCount > size - vectorsOffset
        || size != vectorsOffset + vectorsSize) {
        fail(error, "AI binary tag-vector section bounds are invalid.");
        return {};
    }

    const QString modelId = in.utf8(HeaderSize, modelIdLength);
    const QString modelRevision = in.utf8(HeaderSize + modelIdLength, modelRevisionLength);
    if (modelId != AiImageEncoderContract::ModelId) {
        fail(error, "AI binary tag-vector asset targets an incompatible image encoder.");
        return {};
    }

    const int dim = AiImageEncoderContract::Dimension;
    AiTagVectorBuilder builder(dim, int(tagCount));
    // A text of the pool, trimmed; false when its range leaves the pool.
    const auto poolText = [&](qint64 entry, qint64 field, QString *text) {
        // Offsets count from the start of the pool, not of the file. Checking the offset first
        // keeps the subtraction from going negative; an offset equal to the pool size with length
        // 0 passes and gives an empty text, which is valid for a parent id.
        const qint64 offset = in.u32(entry + field);
        const qint64 length = in.u32(entry + field + 4);
        if (offset > stringsSize || length > stringsSize - offset)
            return false;
        *text = in.utf8(stringsOffset + offset, length).trimmed();
        return true;
    };

    for (qint64 i = 0; i < tagCount; ++i) {
        const qint64 entry = entriesOffset + EntrySize * i;
        AiTagVectorAsset::Tag tag;
        // The id is looked up before this tag is accepted, so a hit means an earlier entry already
        // uses it. A parent may appear later in the table, so only self-reference is refused here.
        const bool wellFormed = poolText(entry, 0, &tag.id) && poolText(entry, 8, &tag.name)
            && poolText(entry, 16, &tag.parentId) && !tag.id.isEmpty() && !tag.name.isEmpty()
            && !builder.hasId(tag.id) && tag.parentId != tag.id;
        tag.threshold = in.f32(entry + 24);
        // Entry i must own row i: entry 3 has to store 2048 * 3 = 6144. This is why the row below
        // can be located from i alone.
        if (!wellFormed || !thresholdInRange(tag.threshold) || qint64(in.u32(entry + 28)) != RowBytes * i) {
            fail(error, "Malformed AI binary tag-vector entry.");
            return {};
        }
        tag.facet = AiTagVectorBuilder::facetOfId(tag.id);

        // Fetched anew for each tag, since the builder resizes its storage and the place of the
        // pending row moves on with each accepted tag.
        float *row = builder.pendingRow();
        const qint64 rowStart = vectorsOffset + RowBytes * i;
        double sumOfSquares = 0.0;
        for (int k = 0; k < dim; ++k) {
            const float value = in.half(rowStart + 2 * k);
            if (!std::isfinite(value)) {
                fail(error, "AI binary tag-vector contains a non-finite value.");
                return {};
            }
            row[k] = value;
            // Summed in double with a single rounding per step; even 1024 values of 65504, the
            // largest finite binary16, come to about 4.4e12, far from overflow.
            sumOfSquares = std::fma(double(value), double(value), sumOfSquares);
        }
        // The smallest nonzero binary16, 2^-24, squares to about 3.6e-15, well above the builder's
        // limit of 1e-24, so only a row made up entirely of zeros is refused here.
        if (!builder.acceptPendingRow(std::move(tag), sumOfSquares)) {
            fail(error, "AI binary tag-vector contains a zero vector.");
            return {};
        }
    }

    // Waits until every id is known, so that children may precede their parents in the table.
    if (!builder.parentsResolve()) {
        fail(error, "AI binary tag-vector parent reference is missing.");
        return {};
    }
    AiTagVectorAsset asset =
        builder.assemble(AiTagVectorAsset::FormatId, modelId, modelRevision, defaultThreshold);
    // Checks the finished asset as a whole, including the row count and the values after
    // normalisation.
    if (!asset.isValid()) {
        fail(error, "AI binary tag-vector asset failed validation.");
        return {};
    }
    return asset;
}
