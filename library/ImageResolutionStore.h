#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <vector>

// The file that keeps image header answers between runs of the application,
// and the keys it keeps them under. It is the application's own, but read as
// untrusted input: a file that is not whole, not of this version or beyond
// the record cap gives no records at all, never a part of them. Writes go
// through a temporary file that replaces the old one only once complete.
//
// Layout, little-endian: an 8-byte magic, the version (u32), the record size
// (u32), the record count (u64), a checksum of the records (u64), then the
// records: path key (u64), identity key (u64), label (u8).
class ImageResolutionStore
{
public:
    struct Record
    {
        quint64 pathKey = 0;
        quint64 identity = 0;
        qint8 label = 0;
    };

    // More records than this mark a file as not ours; it also bounds the
    // memory a read takes (about 70 MB).
    static constexpr qsizetype MaximumRecords = 4'000'000;
    static constexpr quint32 Version = 1;
    static constexpr qsizetype HeaderSize = 32;
    static constexpr qsizetype RecordSize = 17;

    // Keys that mean the same in every process and every build: Qt's own
    // string hashes are seeded afresh by each process.
    static quint64 pathKey(QStringView absolutePath);
    // Device, inode, size, modification and change times, and mode: any
    // rewrite, replacement or move of the file gives another key.
    static quint64 identityKey(quint64 device, quint64 inode, qint64 size, qint64 modifiedSeconds,
                               qint64 modifiedNanoseconds, qint64 changedSeconds, qint64 changedNanoseconds,
                               quint32 mode);

    // The records of the file at `path`, or none when it is absent or not a
    // whole store of this version whose labels all lie in [0, maximumLabel].
    static std::vector<Record> read(const QString &path, qint8 maximumLabel);
    // Replaces the file at `path` (creating its folder) with `records`.
    static bool write(const QString &path, const std::vector<Record> &records);
};
