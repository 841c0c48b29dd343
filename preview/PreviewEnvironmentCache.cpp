/*
 * Turns a finished environment into one binary file and back through a QDataStream: magic number,
 * digest, picture size, radiance, nine irradiance coefficients, mean radiance, then the levels.
 * The digest of the source bytes names the file and is stored again inside it. Reading checks
 * sizes before memory is taken for them and ends with the loader's own validity test, so a caller
 * gets either a complete environment or null. The writing and reading sides must keep the same
 * field order, types and stream settings.
 */
#include "preview/PreviewEnvironmentCache.h"

#include "preview/PreviewEnvironmentLoader.h"
#include "library/AtomicFile.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtEndian>

#include <cmath>

namespace {

constexpr quint32 Magic = 0x4b58454e;  // "KXEN"

// Writes a 64-bit count, then three floats per texel. The 12 bytes a texel that readTexels()
// counts on hold because store() sets the stream to single precision.
void writeTexels(QDataStream &stream, const QList<QVector3D> &texels)
{
    stream << quint64(texels.size());
    for (const QVector3D &t : texels)
        stream << t.x() << t.y() << t.z();
}

// Succeeds if the stored count equals `expected`, which the caller derives from sizes it has
// already checked. On false the list may be partly filled, so the caller must drop it.
bool readTexels(QDataStream &stream, QList<QVector3D> &texels, qint64 expected)
{
    quint64 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok || count != quint64(expected) || expected < 0)
        return false;
    // A damaged count must not allocate past what the file still holds.
    const qint64 bytes = expected * 12;
    QIODevice *device = stream.device();
    if (!device || bytes > device->bytesAvailable())
        return false;
    // Read whole and converted here: a stream read per float is ten times slower
    // for the texels of a large environment.
    QByteArray raw(bytes, Qt::Uninitialized);
    // The narrowing to int holds because `bytes` is at most what is left of a file that load()
    // limits to MaxFileBytes, 64 MiB.
    if (stream.readRawData(raw.data(), int(bytes)) != int(bytes))
        return false;
    texels.resize(qsizetype(count));
    const char *at = raw.constData();
    for (QVector3D &t : texels) {
        const float x = qFromBigEndian<float>(at);
        const float y = qFromBigEndian<float>(at + 4);
        const float z = qFromBigEndian<float>(at + 8);
        at += 12;
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
            return false;
        t = QVector3D(x, y, z);
    }
    return stream.status() == QDataStream::Ok;
}

QByteArray digest(const QByteArray &sourceBytes)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The code version and level count are hashed along with the source, so changing either gives
    // new names and older files are no longer found.
    hash.addData(QByteArrayLiteral("preview-environment;version="));
    hash.addData(QByteArray::number(PreviewEnvironmentCache::CodeVersion));
    hash.addData(QByteArrayLiteral(";levels="));
    hash.addData(QByteArray::number(PreviewEnvironmentLoader::PrefilterLevelCount));
    hash.addData(QByteArrayLiteral(";source="));
    hash.addData(sourceBytes);
    return hash.result();
}

} // namespace

QString PreviewEnvironmentCache::defaultFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/environment");
}

QString PreviewEnvironmentCache::fileName(const QByteArray &sourceBytes)
{
    return QString::fromLatin1(digest(sourceBytes).toHex()) + QStringLiteral(".environment");
}

PreviewEnvironmentPointer PreviewEnvironmentCache::load(const QString &folder,
                                                        const QByteArray &sourceBytes)
{
    if (folder.isEmpty())
        return {};
    const QString path = QDir(folder).filePath(fileName(sourceBytes));
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxFileBytes)
        return {};
    QDataStream stream(&file);
    // Version and precision must equal those set in store(), or the floats would be read with
    // another layout.
    stream.setVersion(QDataStream::Qt_6_4);
    stream.setFloatingPointPrecision(QDataStream::SinglePrecision);
    quint32 magic = 0;
    QByteArray key;
    stream >> magic >> key;
    // The name already carries the digest; comparing the stored one also rejects a file that was
    // renamed to this name.
    if (stream.status() != QDataStream::Ok || magic != Magic || key != digest(sourceBytes))
        return {};

    auto data = std::make_shared<PreviewEnvironmentData>();
    stream >> data->width >> data->height;
    if (data->width <= 0 || data->height <= 0 || data->width > PreviewEnvironmentLoader::MaxRadianceSide
        || data->height > PreviewEnvironmentLoader::MaxRadianceSide
        || qint64(data->width) * data->height > PreviewEnvironmentLoader::MaxRadiancePixels)
        return {};
    if (!readTexels(stream, data->radiance, qint64(data->width) * data->height)
        || !readTexels(stream, data->irradianceSh, 9))
        return {};
    float mean[3] = {};
    stream >> mean[0] >> mean[1] >> mean[2];
    data->meanRadiance = QVector3D(mean[0], mean[1], mean[2]);
    qint32 levelCount = 0;
    stream >> levelCount;
    if (stream.status() != QDataStream::Ok || levelCount != PreviewEnvironmentLoader::PrefilterLevelCount)
        return {};
    for (qint32 i = 0; i < levelCount; ++i) {
        PreviewEnvironmentLevel level;
        stream >> level.width >> level.height >> level.roughness >> level.sampleCount;
        // No level may exceed the 512x256 of the first, which limits one read to 131072 texels.
        // The exact halving from level to level is left to isValid().
        if (stream.status() != QDataStream::Ok || level.width <= 0 || level.height <= 0
            || level.width > 512 || level.height > 256
            || !readTexels(stream, level.radiance, qint64(level.width) * level.height))
            return {};
        data->prefiltered.append(level);
    }
    if (!stream.atEnd() || !PreviewEnvironmentLoader::isValid(*data))
        return {};
    return data;
}

bool PreviewEnvironmentCache::store(const QString &folder, const QByteArray &sourceBytes,
                                    const PreviewEnvironmentData &data)
{
    // An environment whose filtering was cancelled lacks its full chain, so isValid() keeps it out
    // of the cache.
    if (folder.isEmpty() || !PreviewEnvironmentLoader::isValid(data) || !QDir().mkpath(folder))
        return false;
    return AtomicFile::write(QDir(folder).filePath(fileName(sourceBytes)), [&](QIODevice &device) {
        QDataStream stream(&device);
        stream.setVersion(QDataStream::Qt_6_4);
        stream.setFloatingPointPrecision(QDataStream::SinglePrecision);
        stream << Magic << digest(sourceBytes) << data.width << data.height;
        writeTexels(stream, data.radiance);
        writeTexels(stream, data.irradianceSh);
        stream << data.meanRadiance.x() << data.meanRadiance.y() << data.meanRadiance.z();
        // Cast to the 32-bit type load() reads; a 64-bit qsizetype would take eight bytes here and
        // shift all that follows.
        stream << qint32(data.prefiltered.size());
        for (const PreviewEnvironmentLevel &level : data.prefiltered) {
            stream << level.width << level.height << level.roughness << level.sampleCount;
            writeTexels(stream, level.radiance);
        }
        return stream.status() == QDataStream::Ok;
    });
}
