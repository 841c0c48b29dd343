// The download manager's persistent side: the download index, the manifests
// written on success, and the question whether a variant is downloaded.
#include "online/DownloadManager.h"

#include "library/AtomicFile.h"
#include "online/FileDigest.h"
#include "online/RegularFileReader.h"
#include "online/SafePathComponent.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtConcurrent>

namespace {

// Far beyond what thousands of downloads write; anything larger is not ours.
constexpr qint64 maxIndexBytes = 64LL * 1024 * 1024;
// A manifest is small; anything beyond a few MiB is not one of ours.
constexpr qint64 maxManifestBytes = 16LL * 1024 * 1024;

// loadState and saveState both take the path from here, so the index is read from the same place
// it is written to.
QString indexPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/online-downloads.json");
}

// One manifest per identity, so several variants can share an output folder. writeManifest and
// isDownloaded must build the same name, or a finished download would not be recognised.
QString manifestName(const QString &identity)
{
    return QStringLiteral("manifest-%1.json").arg(safePathComponent(identity));
}

// The stamp of a placed file: what it looked like when it was verified.
void stamp(QJsonObject &entry, const QString &path)
{
    // Both values go in as doubles, the number type of JSON. Whole numbers up to 2^53 survive that
    // exactly, which lets isDownloaded compare them for equality.
    const QFileInfo info(path);
    entry.insert(QStringLiteral("placedSize"), double(info.size()));
    entry.insert(QStringLiteral("placedModifiedMs"), double(info.lastModified().toMSecsSinceEpoch()));
}

} // namespace

// Adds the stored entries to downloadIndex. A file that cannot be read, or whose text is not a
// JSON object, adds nothing and leaves the index as it was.
void DownloadManager::loadState()
{
    // Read without waiting: a pipe at the index's path would stop the start.
    QByteArray bytes;
    if (RegularFileReader::read(indexPath(), maxIndexBytes, &bytes) != RegularFileReader::Result::Read)
        return;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonObject object = document.object();
    // A value that is not text keeps its key but gets an empty folder, which isDownloaded treats
    // as not downloaded.
    for (auto it = object.begin(); it != object.end(); ++it)
        downloadIndex.insert(it.key(), it.value().isString() ? it.value().toString() : QString());
}

void DownloadManager::saveState() const
{
    // The data directory may not exist yet when the first index is saved.
    QDir().mkpath(QFileInfo(indexPath()).absolutePath());
    QJsonObject object;
    for (auto it = downloadIndex.cbegin(); it != downloadIndex.cend(); ++it)
        object.insert(it.key(), it.value());
    QString error;
    // A failed save is only logged; the index in memory stays in use for this session.
    if (!AtomicFile::write(indexPath(), QJsonDocument(object).toJson(QJsonDocument::Compact), &error))
        qWarning().noquote() << "Download index not saved:" << error;
}

// Call this once the files are in their final places: stamp reads size and modification time from
// disk, and isDownloaded later relies on those stamps to avoid hashing.
bool DownloadManager::writeManifest(const Task &task) const
{
    const OnlineAssetVariant &variant = task.variant;
    // A missing metadata value becomes JSON null, so the manifest has the same keys for every
    // variant.
    auto metadata = [&](const char *name) {
        const QVariant value = variant.metadata.value(QString::fromLatin1(name));
        return value.isValid() ? QJsonValue::fromVariant(value) : QJsonValue(QJsonValue::Null);
    };

    QJsonArray files;
    // An archive deleted after extraction must not be listed, because isDownloaded answers false
    // as soon as one listed file is missing.
    for (const OnlineAssetFile &file : filesFor(variant)) {
        if (task.deletedArchives.contains(file.path))
            continue;
        QJsonObject entry{{QStringLiteral("path"), file.path},
                          {QStringLiteral("md5"), file.checksum},
                          {QStringLiteral("size"), double(file.size)}};
        stamp(entry, finalPath(task.outputPath, file.path));
        files.append(entry);
    }
    // Extracted files carry no "md5", so for them isDownloaded checks just that the file is
    // present and readable.
    for (const QString &path : task.extractedFiles) {
        const QString placed = finalPath(task.outputPath, path);
        QJsonObject entry{{QStringLiteral("path"), path},
                          {QStringLiteral("size"), double(QFileInfo(placed).size())}};
        stamp(entry, placed);
        files.append(entry);
    }

    const QJsonObject manifest{
        {QStringLiteral("provider"), providerIdOf(variant)},
        {QStringLiteral("assetId"), variant.assetId},
        {QStringLiteral("identity"), variant.identity},
        {QStringLiteral("sourceUrl"), metadata("sourceUrl")},
        {QStringLiteral("license"), metadata("license")},
        {QStringLiteral("licenseUrl"), metadata("licenseUrl")},
        {QStringLiteral("creator"), metadata("creator")},
        {QStringLiteral("creatorUrl"), metadata("creatorUrl")},
        {QStringLiteral("resolution"), variant.resolution},
        {QStringLiteral("format"), variant.format},
        {QStringLiteral("archive"), metadata("archive")},
        {QStringLiteral("downloadedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("files"), files},
        {QStringLiteral("archiveFile"), variant.path},
        {QStringLiteral("archiveDeleted"), task.archiveDeleted},
    };

    return AtomicFile::write(task.outputPath + QLatin1Char('/') + manifestName(variant.identity),
                             QJsonDocument(manifest).toJson(QJsonDocument::Compact));
}

// Looks up "provider|assetId|identity" and gives an empty text when nothing is known. With an
// empty providerId, asset "rock" and identity "4k", it tries "polyhaven|rock|4k" and then the key
// without a provider, "rock|4k". Other providers get no such second try, since the short key does
// not say whose asset it is.
QString DownloadManager::indexedFolder(const QString &assetId, const QString &identity,
                                       const QString &providerId) const
{
    QString provider = providerId.trimmed().toCaseFolded();
    if (provider.isEmpty())
        provider = QStringLiteral("polyhaven");
    QString folder = downloadIndex.value(provider + QLatin1Char('|') + assetId + QLatin1Char('|') + identity);
    if (folder.isEmpty() && provider == QLatin1String("polyhaven"))
        folder = downloadIndex.value(assetId + QLatin1Char('|') + identity);
    return folder;
}

// False can mean "not known yet": a file whose stamp no longer matches is handed to verifyLater,
// and stateChanged tells callers to ask again once its checksum proves right.
bool DownloadManager::isDownloaded(const QString &assetId, const QString &identity,
                                   const QString &providerId) const
{
    const QString folder = indexedFolder(assetId, identity, providerId);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;

    // Asked on the GUI thread at every change of the download list: read
    // without waiting, so a pipe in the folder cannot hold it.
    QByteArray manifest;
    RegularFileReader::Result read =
        RegularFileReader::read(folder + QLatin1Char('/') + manifestName(identity), maxManifestBytes, &manifest);
    // The common "manifest.json" is tried when the identity's own manifest cannot be read. One
    // that is there but too large gets no substitute, and the next check answers false.
    if (read != RegularFileReader::Result::Read && read != RegularFileReader::Result::TooLarge)
        read = RegularFileReader::read(folder + QStringLiteral("/manifest.json"), maxManifestBytes, &manifest);
    if (read != RegularFileReader::Result::Read)
        return false;
    // Damaged JSON or a missing "files" list ends up as an empty array, which counts as not
    // downloaded.
    const QJsonArray files =
        QJsonDocument::fromJson(manifest).object().value(QStringLiteral("files")).toArray();
    if (files.isEmpty())
        return false;

    // Turns false while a file awaits its checksum. The loop still goes on, so one call queues the
    // other files that need hashing too, instead of one per call.
    bool intact = true;
    for (const QJsonValue &value : files) {
        const QJsonObject entry = value.toObject();
        const QString path = finalPath(folder, entry.value(QStringLiteral("path")).toString());
        const QFileInfo info(path);
        if (path.isEmpty() || !info.isFile() || !info.isReadable())
            return false;
        const QString md5 = entry.value(QStringLiteral("md5")).toString();
        if (md5.isEmpty())
            continue;
        const qint64 modifiedMs = info.lastModified().toMSecsSinceEpoch();
        const QJsonValue placedSize = entry.value(QStringLiteral("placedSize"));
        const QJsonValue placedModified = entry.value(QStringLiteral("placedModifiedMs"));
        // Same size and time as when the manifest was written, so no hashing is needed. A file of
        // 2048 bytes whose time differs by one millisecond fails this test and goes on to the
        // checksum; so does an entry without stamps.
        if (placedSize.isDouble() && placedModified.isDouble() && qint64(placedSize.toDouble()) == info.size()
            && qint64(placedModified.toDouble()) == modifiedMs)
            continue;
        // An earlier checksum result counts only for the same size, time and expected MD5. A
        // result marked with size -1 matches no real file, so that file is hashed again.
        const auto known = verifiedFiles.constFind(path);
        if (known != verifiedFiles.cend() && known->size == info.size() && known->modifiedMs == modifiedMs
            && known->md5.compare(md5, Qt::CaseInsensitive) == 0) {
            if (!known->intact)
                return false;
            continue;
        }
        verifyLater(path, md5);
        intact = false;
    }
    return intact;
}

// Asks isDownloaded first, so it too can start a background check and gives an empty text until
// that check succeeds.
QString DownloadManager::downloadedPath(const QString &assetId, const QString &identity,
                                        const QString &providerId) const
{
    return isDownloaded(assetId, identity, providerId) ? indexedFolder(assetId, identity, providerId) : QString();
}

void DownloadManager::verifyLater(const QString &path, const QString &md5) const
{
    // At most one hash per path runs at a time, however often the download list asks.
    if (verifying.contains(path))
        return;
    verifying.insert(path);
    auto *self = const_cast<DownloadManager *>(this);
    auto *watcher = new QFutureWatcher<Verified>(self);
    // Connected before setFuture so that the finished signal cannot be missed. With self as
    // context the handler runs in the manager's thread, so verifying and verifiedFiles are not
    // touched by the worker.
    connect(watcher, &QFutureWatcher<Verified>::finished, self, [self, watcher, path] {
        const Verified result = watcher->result();
        watcher->deleteLater();
        self->verifying.remove(path);
        self->verifiedFiles.insert(path, result);
        // A mismatch leaves the answer at false, so there is nothing to announce.
        if (result.intact)
            emit self->stateChanged();
    });
    // The worker gets copies of path and MD5 and does not use the manager. An unreadable file
    // yields a null digest, which differs from the non-empty MD5 that isDownloaded passes in.
    watcher->setFuture(QtConcurrent::run([path, md5] {
        Verified result;
        const QFileInfo info(path);
        result.size = info.size();
        result.modifiedMs = info.lastModified().toMSecsSinceEpoch();
        result.md5 = md5;
        result.intact = md5HexOfFile(path).compare(md5, Qt::CaseInsensitive) == 0;
        // Changed while it was read: the answer describes neither version.
        const QFileInfo after(path);
        if (after.size() != result.size || after.lastModified().toMSecsSinceEpoch() != result.modifiedMs)
            result.size = -1;
        return result;
    }));
}
