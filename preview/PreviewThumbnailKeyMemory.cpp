/*
 * Keeps one small file per thumbnail request, so that a later run can go straight to the finished
 * thumbnail. requestSignature() hashes the request into the entry's name, remember() writes the
 * entry, and recall() hands it back once its header, its stamps and the thumbnail itself have
 * passed their checks. Nothing is held in memory between calls; the files in folder() link the
 * two. Stamps have to come from stampOf(), because recall() compares the stored ones with fresh
 * results of it.
 */
#include "preview/PreviewThumbnailKeyMemory.h"

#include "library/AtomicFile.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

constexpr quint32 Magic = 0x4b58544b;  // "KXTK"
// recall() treats an entry with another number as absent, so this must change together with the
// fields or their order in remember().
constexpr qint32 FormatVersion = 1;

// The hex form turns the raw digest into plain file name characters: 32 SHA-256 bytes become 64
// digits. An empty result means there is no cache folder or no signature, and both callers give up
// on it.
QString entryPath(const QByteArray &requestSignature)
{
    const QString base = PreviewThumbnailKeyMemory::folder();
    if (base.isEmpty() || requestSignature.isEmpty())
        return {};
    return base + QLatin1Char('/') + QString::fromLatin1(requestSignature.toHex())
        + QStringLiteral(".key");
}

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

} // namespace

QByteArray PreviewThumbnailKeyMemory::requestSignature(const QString &sourcePath,
                                                        const QString &settingsSignature,
                                                        const QList<IndexedFile> &files)
{
    const QChar unit(0x1f);
    QStringList fileTexts;
    fileTexts.reserve(files.size());
    for (const IndexedFile &f : files) {
        fileTexts << QStringList{f.path, f.name, f.folder, f.extension, f.type, f.channel, f.alias,
                                 f.previewAlias, f.packed, f.packedChannels, f.normalVariant,
                                 f.assetKey, f.settingsSignature, QString::number(f.size),
                                 QString::number(f.modified), QString::number(f.lod),
                                 QString::number(f.udim), f.isPreview ? QStringLiteral("1") : QStringLiteral("0")}
                         .join(unit);
    }
    // Sorting the joined texts makes the digest the same whatever order the files arrive in.
    fileTexts.sort();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayLiteral("thumbnail-request\x1e"));
    // A new renderer version gives each request a new digest, so entries written under the old one
    // are no longer found.
    hash.addData(QByteArray::number(PreviewThumbnailCache::kRendererVersion) + '\x1e');
    hash.addData(cleanAbsolute(sourcePath).toUtf8() + '\x1e');
    hash.addData(settingsSignature.toUtf8() + '\x1e');
    hash.addData(QByteArray::number(fileTexts.size()));
    for (const QString &text : std::as_const(fileTexts))
        hash.addData('\x1e' + text.toUtf8());
    return hash.result();
}

PreviewThumbnailKeyMemory::Stamp PreviewThumbnailKeyMemory::stampOf(const QString &path)
{
    Stamp stamp;
    stamp.path = cleanAbsolute(path);
    const QFileInfo info(stamp.path);
    // A path that is missing or is a folder keeps -1 and -1. Such a stamp matches while nothing is
    // there and stops matching once a file appears.
    if (info.isFile()) {
        stamp.size = info.size();
        const QDateTime modified = info.lastModified();
        stamp.mtime = modified.isValid() ? modified.toMSecsSinceEpoch() : -1;
    }
    return stamp;
}

QString PreviewThumbnailKeyMemory::folder()
{
    const QString thumbnails = PreviewThumbnailCache::cacheDirectory();
    return thumbnails.isEmpty() ? QString() : thumbnails + QStringLiteral("/keys");
}

std::optional<PreviewThumbnailKeyMemory::Entry>
PreviewThumbnailKeyMemory::recall(const QByteArray &requestSignature)
{
    const QString path = entryPath(requestSignature);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxEntryBytes)
        return std::nullopt;
    QDataStream stream(&file);
    stream.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    qint32 version = 0;
    QByteArray signature;
    Entry entry;
    quint32 dependencyCount = 0;
    stream >> magic >> version >> signature >> entry.thumbnailFile >> entry.materialAppearanceResolved
        >> entry.materialState.binding >> dependencyCount;
    if (stream.status() != QDataStream::Ok || magic != Magic || version != FormatVersion
        || signature != requestSignature || dependencyCount > 4096)
        return std::nullopt;
    // A read past the end yields default values and does not stop the loop. The count is already
    // held to 4096, and a later status test rejects the result.
    for (quint32 i = 0; i < dependencyCount; ++i) {
        PreviewThumbnailCache::Dependency dependency;
        stream >> dependency.path >> dependency.size >> dependency.mtime >> dependency.signature;
        entry.materialState.dependencies.append(dependency);
    }
    quint32 stampCount = 0;
    stream >> stampCount;
    // Without stamps nothing could show that an entry is out of date, so zero is refused here as
    // it is in remember().
    if (stream.status() != QDataStream::Ok || stampCount == 0 || stampCount > 4096)
        return std::nullopt;
    for (quint32 i = 0; i < stampCount; ++i) {
        Stamp stamp;
        stream >> stamp.path >> stamp.size >> stamp.mtime;
        entry.stamps.append(stamp);
    }
    if (stream.status() != QDataStream::Ok || !stream.atEnd())
        return std::nullopt;
    // A name that is not a bare file name could point anywhere.
    if (entry.thumbnailFile.isEmpty() || entry.thumbnailFile.contains(QLatin1Char('/'))
        || entry.thumbnailFile.startsWith(QLatin1Char('.')))
        return std::nullopt;

    for (const Stamp &stamp : std::as_const(entry.stamps)) {
        // The comparison includes the path, so a stored path must already have the form stampOf()
        // gives it.
        if (!(stampOf(stamp.path) == stamp))
            return std::nullopt;
    }
    const QString thumbnail =
        PreviewThumbnailCache::cacheDirectory() + QLatin1Char('/') + entry.thumbnailFile;
    if (PreviewThumbnailCache::loadFile(thumbnail).isNull())
        return std::nullopt;
    return entry;
}

bool PreviewThumbnailKeyMemory::remember(const QByteArray &requestSignature, const Entry &entry)
{
    const QString path = entryPath(requestSignature);
    if (path.isEmpty() || entry.stamps.isEmpty() || !QDir().mkpath(folder()))
        return false;
    // The fields go out in the order recall() reads them, with the same stream version fixed on
    // both sides.
    return AtomicFile::write(path, [&](QIODevice &device) {
        QDataStream stream(&device);
        stream.setVersion(QDataStream::Qt_6_4);
        stream << Magic << FormatVersion << requestSignature << entry.thumbnailFile
               << entry.materialAppearanceResolved << entry.materialState.binding
               << quint32(entry.materialState.dependencies.size());
        for (const PreviewThumbnailCache::Dependency &dependency : entry.materialState.dependencies)
            stream << dependency.path << dependency.size << dependency.mtime << dependency.signature;
        stream << quint32(entry.stamps.size());
        for (const Stamp &stamp : entry.stamps)
            stream << stamp.path << stamp.size << stamp.mtime;
        return stream.status() == QDataStream::Ok;
    });
}
