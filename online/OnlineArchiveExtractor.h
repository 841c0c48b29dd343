#pragma once

#include <QList>
#include <QString>

#include <atomic>
#include <functional>

// Turns a downloaded ZIP archive into files inside a managed folder, refusing
// archives that are damaged, too many, too large, too highly compressed,
// larger than the free space, or that try to place anything outside the
// folder. Entries are read with minizip from the central directory and
// streamed in chunks into new hidden files, each taking its real name only
// once complete (so a run cut short leaves no partial asset); the bytes
// actually written
// are held to each entry's declared size, the per-entry and total budgets,
// and its CRC-32. On any failure everything this call created is removed.
//
// Stateless; any thread (the download manager runs it on a worker).
class OnlineArchiveExtractor
{
public:
    static constexpr int maxEntries = 10000;
    static constexpr qint64 maxEntryBytes = 2147483648LL;      // 2 GiB
    static constexpr qint64 maxTotalBytes = 8589934592LL;      // 8 GiB
    static constexpr qint64 maxExpansionRatio = 1000;
    static constexpr qint64 freeSpaceReserveBytes = 268435456; // 256 MiB

    struct Options
    {
        // Free bytes on the volume of a path (an existing folder), -1 when
        // unknown. Empty: the volume is asked.
        std::function<qint64(const QString &folder)> freeSpace;
        // Bytes written so far of the declared total.
        std::function<void(qint64 done, qint64 total)> progress;
        // Checked between chunks; when it turns true the call rolls back.
        const std::atomic_bool *cancelled = nullptr;
    };

    // True when every file entry was written (or was already there with the
    // entry's size and CRC-32); extractedFiles then gets the entries' paths
    // relative to targetDirectory in archive order, and error a null text.
    // False with error set and extractedFiles untouched otherwise.
    static bool extractZip(const QString &archivePath, const QString &targetDirectory,
                           QList<QString> *extractedFiles, QString *error);
    static bool extractZip(const QString &archivePath, const QString &targetDirectory,
                           QList<QString> *extractedFiles, QString *error, const Options &options);

    // Lexical containment with a "/" boundary, case-sensitive (Linux file
    // systems are): path equals root or lies below it.
    static bool isInsideDirectory(const QString &root, const QString &path);
};
