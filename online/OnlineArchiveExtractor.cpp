/*
 * Unpacks a ZIP archive into a directory in two passes over its entries. The first pass reads
 * names, sizes, modes and checksums, refuses bad paths and exceeded budgets, and writes nothing.
 * The second pass walks the same entries in the same order, writes each file under a hidden name
 * and then renames it. What the second pass creates is recorded in an Extraction, whose rollback
 * removes it again on failure; fail serves the errors found before that. The list of entries and
 * minizip's cursor must advance together, because the names come from one and the data from the
 * other.
 */
#include "online/OnlineArchiveExtractor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

#include <minizip/unzip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const char *const corruptText = "The downloaded ZIP archive is corrupt or unreadable.";
const char *const unsafeText = "The ZIP archive contains an unsafe path.";
const char *const incompleteText = "The ZIP archive contains an incomplete or oversized file.";

constexpr int chunkBytes = 256 * 1024;
constexpr unsigned long unixMadeBy = 3;
constexpr unsigned long typeMask = 0170000;
constexpr unsigned long typeRegular = 0100000;
constexpr unsigned long typeDirectory = 0040000;

// What the first pass keeps of an entry for the second. For a folder the size stays 0.
struct Entry
{
    QString name;
    bool folder = false;
    qint64 size = 0;
    unsigned long crc = 0;
};

// Closes the archive on each of extractZip's many return paths. The handle is null when minizip
// could not open the file, so check get() first.
class ZipHandle
{
public:
    explicit ZipHandle(const QString &path)
        : handle(unzOpen64(QFile::encodeName(path).constData()))
    {
    }
    ~ZipHandle()
    {
        if (handle)
            unzClose(handle);
    }
    unzFile get() const { return handle; }

private:
    unzFile handle;
};

// Splits the name and refuses empty, "." and ".." pieces: "a//b" gives "a", "", "b" and fails, as
// does "a/../b". A trailing separator also leaves an empty piece, so folder names must lose theirs
// before the call.
bool hasSafePieces(const QString &name, QChar separator)
{
    if (name.isEmpty() || name.startsWith(separator))
        return false;
    // A drive prefix such as "C:x" is refused, with or without a separator after the colon.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).unicode() < 0x80
        && name.at(0).isLetter())
        return false;
    const QStringList pieces = name.split(separator);
    for (const QString &piece : pieces) {
        if (piece.isEmpty() || piece == QLatin1String(".") || piece == QLatin1String(".."))
            return false;
    }
    return true;
}

// The path checks of one entry name: relative, "/" separated, every piece a
// real name. A backslash stays an ordinary character of a name here, but an
// archive made on Windows means it as a separator, so a name must also be
// safe read that way ("..\..\x" would climb once copied there). Control
// characters are refused: a NUL would cut the name short on its way to the
// file system, and the others only ever hide what a name really is.
bool isSafeName(const QString &name)
{
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return hasSafePieces(name, QLatin1Char('/')) && hasSafePieces(name, QLatin1Char('\\'));
}

// The hidden name an entry is written under until it is complete; hidden
// names are left out of library scans.
QString partialNameOf(const QString &target)
{
    // "/a/wood.png" becomes "/a/.wood.png.part". Staying in the same folder keeps the final rename
    // within one directory.
    const QFileInfo info(target);
    return info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".part");
}

// Gives `from` the name `to` unless something already has that name.
bool moveWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // The kernel checks for an existing name and renames in one step, so a file that appears at
    // the last moment is not replaced.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // These two errors mean that the flag or the call is not supported. Others are final, among
    // them EEXIST for a name already taken.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: checked first, then renamed.
    struct stat info;
    // lstat does not follow links, so a dangling link also counts as a name in use. Only ENOENT
    // lets the rename go on.
    if (::lstat(target.constData(), &info) == 0 || errno != ENOENT)
        return false;
    return std::rename(source.constData(), target.constData()) == 0;
}

// Gives -1 when the volume cannot be queried; extractZip then skips its space check instead of
// refusing.
qint64 volumeFreeSpace(const QString &folder)
{
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady())
        return -1;
    return storage.bytesAvailable();
}

// CRC-32 of a file already on disk, streamed; false when unreadable.
bool fileCrc(const QString &path, unsigned long *crc)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    uLong value = crc32(0L, Z_NULL, 0);
    QByteArray buffer(chunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0)
            return false;
        if (read == 0)
            break;
        value = crc32(value, reinterpret_cast<const Bytef *>(buffer.constData()), uInt(read));
    }
    *crc = value;
    return true;
}

// minizip refuses to open an archive without entries; that one is a valid
// ZIP that holds no files, not a damaged one.
bool isEmptyArchive(const QString &path)
{
    QFile file(path);
    // The end record of a ZIP takes 22 bytes, plus a comment of at most 65535 bytes, so a file
    // outside that range cannot be an empty archive.
    if (!file.open(QIODevice::ReadOnly) || file.size() < 22 || file.size() > 22 + 65535)
        return false;
    const QByteArray bytes = file.readAll();
    const qsizetype at = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    // The four bytes at offset 8 are the two entry counts of the end record, for this disk and in
    // total; both must be zero.
    return at >= 0 && at + 22 <= bytes.size() && bytes.mid(at + 8, 4) == QByteArray(4, '\0');
}

// Works on the text of the path and does not resolve links, so it also serves paths that do not
// exist yet. extractZip compares canonical paths separately to deal with links.
QString normalised(const QString &path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

// The record of what this run has created. Files kept from an earlier extraction do not belong in
// it, or a rollback would delete them.
struct Extraction
{
    QStringList writtenFiles;
    QStringList createdFolders;
    QString *error = nullptr;

    bool rollback(const QString &text)
    {
        // Files go first, then folders from the innermost outwards, because rmdir removes just
        // empty folders. A folder that meanwhile holds something else therefore stays.
        for (auto it = writtenFiles.crbegin(); it != writtenFiles.crend(); ++it)
            QFile::remove(*it);
        for (auto it = createdFolders.crbegin(); it != createdFolders.crend(); ++it)
            QDir().rmdir(*it);
        if (error)
            *error = text;
        return false;
    }
};

bool fail(QString *error, const char *text)
{
    if (error)
        *error = QString::fromLatin1(text);
    return false;
}

} // namespace

bool OnlineArchiveExtractor::isInsideDirectory(const QString &root, const QString &path)
{
    const QString cleanRoot = normalised(root);
    const QString cleanPath = normalised(path);
    if (cleanPath == cleanRoot)
        return true;
    // The closing slash keeps "/a/bc" from counting as inside "/a/b". A root of "/" already has
    // one.
    const QString prefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
    return cleanPath.startsWith(prefix);
}

bool OnlineArchiveExtractor::extractZip(const QString &archivePath, const QString &targetDirectory,
                                        QList<QString> *extractedFiles, QString *error)
{
    return extractZip(archivePath, targetDirectory, extractedFiles, error, Options());
}

bool OnlineArchiveExtractor::extractZip(const QString &archivePath, const QString &targetDirectory,
                                        QList<QString> *extractedFiles, QString *error,
                                        const Options &options)
{
    ZipHandle zip(archivePath);
    // Zeroed so that an archive without entries, for which there is no handle, shows a count of 0.
    // It then passes the first pass and ends with "contains no files" instead of being called
    // corrupt.
    unz_global_info64 global {};
    if (!zip.get()) {
        if (!isEmptyArchive(archivePath))
            return fail(error, corruptText);
    } else if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) {
        return fail(error, corruptText);
    }
    if (global.number_entry > ZPOS64_T(maxEntries))
        return fail(error, "The ZIP archive contains too many entries.");

    // Everything is checked from the central directory before a byte is
    // written.
    QList<Entry> entries;
    qint64 declaredTotal = 0;
    int status = global.number_entry == 0 ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(zip.get());
    while (status == UNZ_OK) {
        // The count in the header is just a claim, so the entries actually walked are counted as
        // well.
        if (entries.size() >= maxEntries)
            return fail(error, "The ZIP archive contains too many entries.");
        unz_file_info64 info;
        char nameBuffer[4096];
        // A name that does not fit the buffer with its terminator is refused, since a shortened
        // name would be a different path.
        if (unzGetCurrentFileInfo64(zip.get(), &info, nameBuffer, sizeof nameBuffer, nullptr, 0, nullptr, 0)
                != UNZ_OK
            || info.size_filename >= sizeof nameBuffer)
            return fail(error, corruptText);
        if (info.flag & 1) // encrypted: there is no key to read it with
            return fail(error, corruptText);

        Entry entry;
        entry.name = QString::fromUtf8(nameBuffer, int(info.size_filename));
        entry.crc = info.crc;
        // The upper 16 bits of external_fa hold a Unix mode only if the archive was made on Unix.
        // A mode of 0 means the type is unknown, and the type checks below let it through.
        const unsigned long mode = (info.version >> 8) == unixMadeBy ? (info.external_fa >> 16) & typeMask : 0;
        entry.folder = entry.name.endsWith(QLatin1Char('/'));
        if (entry.folder) {
            // A folder never carries data, and is created only for its files.
            if (info.uncompressed_size != 0
                || (mode != 0 && mode != typeDirectory) || !isSafeName(entry.name.chopped(1)))
                return fail(error, unsafeText);
            entries.append(entry);
            status = unzGoToNextFile(zip.get());
            continue;
        }
        if (mode != 0 && mode != typeRegular)
            return fail(error, unsafeText); // a link, a device, a folder without "/"
        if (!isSafeName(entry.name))
            return fail(error, unsafeText);
        // The entry's size is compared unsigned first. Only a value within maxEntryBytes reaches
        // the conversion to qint64, so a huge size cannot turn negative and slip under the total.
        if (info.uncompressed_size > ZPOS64_T(maxEntryBytes)
            || declaredTotal + qint64(info.uncompressed_size) > maxTotalBytes)
            return fail(error, "The ZIP archive exceeds its extraction size budget.");
        entry.size = qint64(info.uncompressed_size);
        declaredTotal += entry.size;
        entries.append(entry);
        status = unzGoToNextFile(zip.get());
    }
    if (status != UNZ_END_OF_LIST_OF_FILE)
        return fail(error, corruptText);

    const qint64 archiveSize = QFileInfo(archivePath).size();
    // Compares by division, so no product can overflow, and the remainder makes the limit exact.
    // With a limit of 10 and an archive of 100 bytes, 1000 declared bytes pass, while 1001 give
    // quotient 10, remainder 1 and are refused. The first test also keeps a size of 0 out of the
    // division.
    if (archiveSize < 1 || declaredTotal / archiveSize > maxExpansionRatio
        || (declaredTotal / archiveSize == maxExpansionRatio && declaredTotal % archiveSize != 0))
        return fail(error, "The ZIP archive exceeds its expansion ratio budget.");

    const QString root = normalised(targetDirectory);
    QString existing = root;
    QStringList missing;
    // Climbs to the nearest folder that exists, which is where free space can be asked for, and
    // notes the missing ones outermost first. For "/d/a/b" with just "/d" present, missing becomes
    // "/d/a", "/d/a/b", the order rollback needs.
    while (!QFileInfo(existing).isDir()) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        missing.prepend(existing);
        existing = parent;
    }
    const qint64 available = options.freeSpace ? options.freeSpace(existing) : volumeFreeSpace(existing);
    if (available >= 0 && available - freeSpaceReserveBytes < declaredTotal)
        return fail(error, "There is not enough free disk space to extract this ZIP archive.");

    Extraction work;
    work.error = error;
    if (!QDir().mkpath(root))
        return work.rollback(QStringLiteral("Cannot create the extracted asset directory."));
    work.createdFolders = missing;
    // Taken after mkpath because the canonical path of a folder that does not exist is empty.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();

    QStringList extracted;
    // Targets dealt with in this run, whether written or kept. A second entry with the same name
    // is refused even when its content is identical.
    QSet<QString> writtenHere;
    qint64 writtenTotal = 0;
    qint64 declaredDone = 0;
    QByteArray buffer(chunkBytes, Qt::Uninitialized);

    // Starts the second walk. Each branch that goes on to the next entry must call unzGoToNextFile
    // exactly once, or the data of one entry would land under the name of another.
    status = unzGoToFirstFile(zip.get());
    for (const Entry &entry : std::as_const(entries)) {
        if (status != UNZ_OK)
            return work.rollback(QString::fromLatin1(incompleteText));
        if (entry.folder) {
            status = unzGoToNextFile(zip.get());
            continue;
        }
        const QString target = QDir::cleanPath(root + QLatin1Char('/') + entry.name);
        if (!isInsideDirectory(root, target) || target == root)
            return work.rollback(QStringLiteral("The ZIP archive contains a path outside the managed directory."));

        // Parent folders, one piece at a time, each recorded when made here.
        const QString parentRelative = QFileInfo(entry.name).path();
        QString folder = root;
        // For "wood.png" the path is ".", so the file goes straight into root; "tex/wood.png"
        // gives "tex".
        if (parentRelative != QLatin1String(".")) {
            for (const QString &piece : parentRelative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
                folder += QLatin1Char('/') + piece;
                const QFileInfo info(folder);
                if (info.isDir())
                    continue;
                if (info.exists() || info.isSymLink() || !QDir().mkdir(folder))
                    return work.rollback(QStringLiteral("Cannot create an extracted asset subdirectory."));
                work.createdFolders.append(folder);
            }
        }
        // isDir above accepts a link to a folder. Resolving the links here, before the entry's
        // file is opened, catches a subfolder that leads out of the root.
        const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
        if (canonicalFolder.isEmpty() || canonicalRoot.isEmpty()
            || !isInsideDirectory(canonicalRoot, canonicalFolder))
            return work.rollback(QStringLiteral("The ZIP archive contains a path outside the managed directory."));

        const QFileInfo targetInfo(target);
        if (targetInfo.exists() || targetInfo.isSymLink()) {
            // A file from an earlier extraction of the same archive is kept
            // when it is exactly the entry; anything else is the user's.
            unsigned long crc = 0;
            // The cheap tests come first, so the file is read for its CRC only when its size
            // already matches.
            if (writtenHere.contains(target) || targetInfo.isSymLink() || !targetInfo.isFile()
                || targetInfo.size() != entry.size || !fileCrc(target, &crc) || crc != entry.crc)
                return work.rollback(QStringLiteral("The ZIP archive would overwrite an existing asset file."));
            // Reported as extracted and counted in the progress, but left out of work.writtenFiles
            // so that a later rollback does not delete it.
            extracted.append(entry.name);
            writtenHere.insert(target);
            declaredDone += entry.size;
            writtenTotal += entry.size;
            if (options.progress)
                options.progress(declaredDone, declaredTotal);
            status = unzGoToNextFile(zip.get());
            continue;
        }

        if (unzOpenCurrentFile(zip.get()) != UNZ_OK)
            return work.rollback(QString::fromLatin1(incompleteText));
        // The entry grows under a hidden name beside its target and takes its
        // real name only once complete, so an extraction cut short (a crash,
        // a full disk) never leaves a partial file that reads as an asset.
        const QString partial = partialNameOf(target);
        // A name this run wrote itself is not cleared: an archive may hold ".wood.png.part" and
        // then "wood.png". In that case NewOnly below fails and the extraction is rolled back.
        if (!writtenHere.contains(partial) && QFileInfo(partial).isFile() && !QFileInfo(partial).isSymLink())
            QFile::remove(partial); // left by an earlier run that was cut short
        QFile out(partial);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            unzCloseCurrentFile(zip.get());
            return work.rollback(QStringLiteral("Cannot write an extracted asset file."));
        }
        // Recorded before the first byte is written, so each failure from here on removes the
        // partial file.
        work.writtenFiles.append(partial);
        writtenHere.insert(target);

        qint64 entryBytes = 0;
        for (;;) {
            // Asked before each chunk, so a cancellation waits for at most 256 KiB of this entry.
            if (options.cancelled && options.cancelled->load(std::memory_order_relaxed)) {
                out.close();
                unzCloseCurrentFile(zip.get());
                return work.rollback(QStringLiteral("Cancelled."));
            }
            const int read = unzReadCurrentFile(zip.get(), buffer.data(), buffer.size());
            if (read == 0)
                break;
            // Counts the bytes that really come out, because the declared size may be wrong.
            // Unpacking stops at the first chunk that goes past the declared size or a budget,
            // before that chunk is written.
            entryBytes += read;
            if (read < 0 || entryBytes > entry.size || entryBytes > maxEntryBytes
                || writtenTotal + entryBytes > maxTotalBytes) {
                out.close();
                unzCloseCurrentFile(zip.get());
                return work.rollback(QString::fromLatin1(incompleteText));
            }
            if (out.write(buffer.constData(), read) != read) {
                out.close();
                unzCloseCurrentFile(zip.get());
                return work.rollback(QStringLiteral("Cannot completely write an extracted asset file."));
            }
            if (options.progress)
                options.progress(declaredDone + entryBytes, declaredTotal);
        }
        // Closing checks the CRC-32 of everything read.
        const int closed = unzCloseCurrentFile(zip.get());
        if (entryBytes != entry.size || closed != UNZ_OK) {
            out.close();
            return work.rollback(QString::fromLatin1(incompleteText));
        }
        // Pushes buffered data out now, so that a full disk shows up before the file gets its real
        // name.
        if (!out.flush() || out.error() != QFileDevice::NoError) {
            out.close();
            return work.rollback(QStringLiteral("Cannot completely write an extracted asset file."));
        }
        out.close();
        if (out.error() != QFileDevice::NoError)
            return work.rollback(QStringLiteral("Cannot finalize an extracted asset file."));
        if (!moveWithoutReplacing(partial, target))
            return work.rollback(QStringLiteral("Cannot finalize an extracted asset file."));
        // The last item is still this entry's partial name. From here on a rollback has to remove
        // the file under its real name.
        work.writtenFiles.last() = target;

        extracted.append(entry.name);
        writtenTotal += entryBytes;
        declaredDone += entry.size;
        status = unzGoToNextFile(zip.get());
    }

    // Reached by an archive that is empty or holds just folders; the rollback also removes a
    // target directory made for it.
    if (extracted.isEmpty())
        return work.rollback(QStringLiteral("The ZIP archive contains no files."));
    // The caller's list is filled only on success; after a failure it keeps what it held before.
    if (extractedFiles)
        *extractedFiles = extracted;
    if (error)
        *error = QString();
    return true;
}
