/*
 * Keeps one small binary file for each failed thumbnail request, named by the request's signature.
 * remember writes a header, the error, the limits and then the stamps; recall reads them back in
 * the same order and returns the error only when every check passes. Any doubt counts as nothing
 * remembered, which costs another import but never repeats an outdated failure knowingly.
 */
#include "preview/PreviewThumbnailFailureMemory.h"

#include "preview/PreviewThumbnailCache.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr quint32 Magic = 0x4b585446; // "KXTF"
// Raise this whenever the fields or their order change; recall then ignores the older entries.
constexpr qint32 FormatVersion = 1;

// Hex turns arbitrary signature bytes into a valid file name: 0x0a 0xff becomes "0aff.failed".
QString entryPath(const QByteArray &requestSignature)
{
    const QString base = PreviewThumbnailFailureMemory::folder();
    if (base.isEmpty() || requestSignature.isEmpty())
        return {};
    return base + QLatin1Char('/') + QString::fromLatin1(requestSignature.toHex())
        + QStringLiteral(".failed");
}

} // namespace

QString PreviewThumbnailFailureMemory::folder()
{
    const QString thumbnails = PreviewThumbnailCache::cacheDirectory();
    return thumbnails.isEmpty() ? QString() : thumbnails + QStringLiteral("/failures");
}

std::optional<QString> PreviewThumbnailFailureMemory::recall(const QByteArray &requestSignature,
                                                             const MeshImportLimits &limits)
{
    const QString path = entryPath(requestSignature);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxEntryBytes)
        return std::nullopt;
    QDataStream stream(&file);
    // Reader and writer fix the same stream version, so a newer Qt still reads existing entries.
    stream.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    qint32 version = 0;
    QByteArray signature;
    Entry entry;
    quint32 stampCount = 0;
    stream >> magic >> version >> signature >> entry.error >> entry.limits.memoryBytes
        >> entry.limits.cpuSeconds >> entry.limits.wallSeconds >> stampCount;
    // The signature inside must match the one asked for, so a renamed entry is not believed. Zero
    // stamps are refused because nothing could then show that the files changed.
    if (stream.status() != QDataStream::Ok || magic != Magic || version != FormatVersion
        || signature != requestSignature || entry.error.isEmpty()
        || entry.error.size() > MaxErrorChars || stampCount == 0 || stampCount > MaxStamps)
        return std::nullopt;
    for (quint32 i = 0; i < stampCount; ++i) {
        PreviewThumbnailKeyMemory::Stamp stamp;
        stream >> stamp.path >> stamp.size >> stamp.mtime;
        if (stream.status() != QDataStream::Ok || stamp.path.isEmpty())
            return std::nullopt;
        entry.stamps.append(stamp);
    }
    if (stream.status() != QDataStream::Ok || !stream.atEnd())
        return std::nullopt;
    // Larger limits may let the import through now.
    if (!(entry.limits == limits))
        return std::nullopt;
    // This comes last because it looks at the disk for each stamp; one differing file is enough to
    // drop the failure.
    for (const PreviewThumbnailKeyMemory::Stamp &stamp : std::as_const(entry.stamps)) {
        if (!(PreviewThumbnailKeyMemory::stampOf(stamp.path) == stamp))
            return std::nullopt;
    }
    return entry.error;
}

bool PreviewThumbnailFailureMemory::remember(const QByteArray &requestSignature,
                                             const Entry &entry)
{
    const QString path = entryPath(requestSignature);
    if (path.isEmpty() || entry.error.isEmpty() || entry.stamps.isEmpty()
        || entry.stamps.size() > MaxStamps || !QDir().mkpath(folder()))
        return false;
    // The data goes to a temporary file that takes the entry's place at commit, so an older entry
    // survives a failed write.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream stream(&file);
    stream.setVersion(QDataStream::Qt_6_4);
    // The error is cut to the length recall accepts: of 5000 characters the first 4096 are kept.
    stream << Magic << FormatVersion << requestSignature << entry.error.left(MaxErrorChars)
           << entry.limits.memoryBytes << entry.limits.cpuSeconds << entry.limits.wallSeconds
           << quint32(entry.stamps.size());
    for (const PreviewThumbnailKeyMemory::Stamp &stamp : entry.stamps)
        stream << stamp.path << stamp.size << stamp.mtime;
    // A full disk can leave the stream sound and the file short: check the
    // device too before the file replaces the old one.
    if (stream.status() != QDataStream::Ok || !file.flush() || file.error() != QFileDevice::NoError) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool PreviewThumbnailFailureMemory::forget(const QByteArray &requestSignature)
{
    const QString path = entryPath(requestSignature);
    if (path.isEmpty())
        return true;
    // Removing a missing file reports false, so the second test turns "already gone" into success.
    return QFile::remove(path) || !QFileInfo::exists(path);
}
