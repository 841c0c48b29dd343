/*
 * Keeps a table of path key, identity key and label in one binary file, and computes both kinds of
 * key by mixing 64-bit words. The same checksum over the record bytes is stored by the write and
 * recomputed by the read, so both must agree on every offset. Keys are stored as computed: change
 * a constant or the order of the mixing, and records from earlier runs no longer match. A read
 * that fails gives an empty vector, just as a valid store with no records does.
 */
#include "library/ImageResolutionStore.h"

#include "library/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cstring>

namespace {

constexpr char Magic[8] = {'K', 'v', 'x', 'I', 'm', 'g', 'H', 'd'};

// A checksum over the records, for a file damaged in place (a flipped label
// would otherwise be believed): word-wise, a few milliseconds for a library.
quint64 checksum(const char *data, qsizetype size)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    constexpr quint64 Prime = 0x100000001b3ULL;
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        hash = (hash ^ qFromLittleEndian<quint64>(data + i)) * Prime;
        // The multiplication carries changes only upwards, so a flipped bit 63 would stay there
        // and a second flip in the next word could cancel it; the shift also brings it down to bit
        // 34.
        hash ^= hash >> 29;
    }
    // Records are 17 bytes, so a remainder is usual: three make 51 bytes, six words and three
    // single bytes.
    for (; i < size; ++i)
        hash = (hash ^ quint8(data[i])) * Prime;
    return hash;
}

// The last step of a 64-bit hash: every input bit reaches every output bit.
quint64 finalMix(quint64 value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

quint64 mixWord(quint64 hash, quint64 word)
{
    hash ^= word * 0x87c37b91114253d5ULL;
    hash = (hash << 31) | (hash >> 33);
    // Without the added constant, a zero word mixed into a zero hash would leave it zero.
    return hash * 0x4cf5ad432745937fULL + 0x52dce729;
}

} // namespace

quint64 ImageResolutionStore::pathKey(QStringView absolutePath)
{
    const char16_t *units = absolutePath.utf16();
    const qsizetype count = absolutePath.size();
    // The length goes into the seed because the tail is padded with zeros: a path ending in a null
    // unit would otherwise share the key of the one without it.
    quint64 hash = finalMix(0x9e3779b97f4a7c15ULL ^ quint64(count));
    qsizetype i = 0;
    for (; i + 4 <= count; i += 4) {
        hash = mixWord(hash, quint64(units[i]) | quint64(units[i + 1]) << 16 | quint64(units[i + 2]) << 32
                                 | quint64(units[i + 3]) << 48);
    }
    // Six units give one full word, then a tail with the last two at bits 0 and 16.
    quint64 tail = 0;
    for (int shift = 0; i < count; ++i, shift += 16)
        tail |= quint64(units[i]) << shift;
    return finalMix(mixWord(hash, tail));
}

quint64 ImageResolutionStore::identityKey(quint64 device, quint64 inode, qint64 size, qint64 modifiedSeconds,
                                          qint64 modifiedNanoseconds, qint64 changedSeconds,
                                          qint64 changedNanoseconds, quint32 mode)
{
    quint64 hash = 0x2545f4914f6cdd1dULL;
    for (const quint64 field : {device, inode, quint64(size), quint64(modifiedSeconds), quint64(modifiedNanoseconds),
                                quint64(changedSeconds), quint64(changedNanoseconds), quint64(mode)})
        hash = mixWord(hash, field);
    return finalMix(hash);
}

std::vector<ImageResolutionStore::Record> ImageResolutionStore::read(const QString &path, qint8 maximumLabel)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    // The length is checked against the count before anything is allocated.
    const qint64 size = file.size();
    if (size < HeaderSize)
        return {};
    char header[HeaderSize];
    if (file.read(header, HeaderSize) != HeaderSize || std::memcmp(header, Magic, sizeof Magic) != 0)
        return {};
    const quint32 version = qFromLittleEndian<quint32>(header + 8);
    const quint32 recordSize = qFromLittleEndian<quint32>(header + 12);
    const quint64 count = qFromLittleEndian<quint64>(header + 16);
    const quint64 storedChecksum = qFromLittleEndian<quint64>(header + 24);
    // The cap is tested before the multiplication, which therefore cannot overflow. Two records
    // need exactly 32 + 34 = 66 bytes.
    if (version != Version || recordSize != RecordSize || count > quint64(MaximumRecords)
        || quint64(size) != HeaderSize + count * RecordSize)
        return {};
    const qsizetype bytes = qsizetype(count) * RecordSize;
    QByteArray body(bytes, Qt::Uninitialized);
    // Not being at the end here means the file grew after its size was taken.
    if (file.read(body.data(), bytes) != bytes || !file.atEnd())
        return {};
    if (checksum(body.constData(), bytes) != storedChecksum)
        return {};

    std::vector<Record> records(static_cast<size_t>(count));
    const char *at = body.constData();
    for (Record &record : records) {
        record.pathKey = qFromLittleEndian<quint64>(at);
        record.identity = qFromLittleEndian<quint64>(at + 8);
        record.label = qint8(at[16]);
        // A stored byte of 0xFF reads as -1; one label out of range discards all the records.
        if (record.label < 0 || record.label > maximumLabel)
            return {};
        at += RecordSize;
    }
    return records;
}

bool ImageResolutionStore::write(const QString &path, const std::vector<Record> &records)
{
    if (path.isEmpty() || records.size() > size_t(MaximumRecords))
        return false;
    const qsizetype bytes = qsizetype(records.size()) * RecordSize;
    // The buffer starts uninitialized, so the header fields and each record's 17 bytes must
    // together fill it completely.
    QByteArray content(HeaderSize + bytes, Qt::Uninitialized);
    char *header = content.data();
    std::memcpy(header, Magic, sizeof Magic);
    qToLittleEndian<quint32>(Version, header + 8);
    qToLittleEndian<quint32>(quint32(RecordSize), header + 12);
    qToLittleEndian<quint64>(quint64(records.size()), header + 16);
    char *at = header + HeaderSize;
    for (const Record &record : records) {
        qToLittleEndian<quint64>(record.pathKey, at);
        qToLittleEndian<quint64>(record.identity, at + 8);
        at[16] = char(record.label);
        at += RecordSize;
    }
    // Written last, since it covers the finished records; the header itself is not part of it.
    qToLittleEndian<quint64>(checksum(header + HeaderSize, bytes), header + 24);

    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    return AtomicFile::write(path, content);
}
