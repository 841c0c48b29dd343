#include "preview/PreviewTextureLoader.h"

#include "preview/PreviewImageDecoder.h"

#include <QColorSpace>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

PreviewImageDecoder::Limits limitsFor(const PreviewTextureLoader::Preparation &preparation)
{
    PreviewImageDecoder::Limits limits;
    limits.maxSide = preparation.maxSide();
    return limits;
}

QImage loadFile(const QString &path, const PreviewImageDecoder::Limits &limits)
{
    return PreviewImageDecoder::decodeFile(path, limits).image;
}

QImage loadCompressed(const PreviewTextureRef &ref, const PreviewImageDecoder::Limits &limits)
{
    const PreviewImageDecoder::Result decoded = PreviewImageDecoder::decodeBytes(ref.data, limits);
    if (decoded.image.isNull())
        return {};
    // The stored size describes the picture itself, not its preview.
    const int width = ref.embeddedSize.width();
    const int height = ref.embeddedSize.height();
    if (width < 0 || height < 0 || decoded.sourceSize == QSize(width, height))
        return decoded.image;
    return {};
}

QImage loadRaw(const PreviewTextureRef &ref, const PreviewImageDecoder::Limits &limits)
{
    const qint64 width = ref.embeddedSize.width();
    const qint64 height = ref.embeddedSize.height();
    if (width < 1 || height < 1)
        return {};
    const qint64 texels = width * height;  // both below 2^31, so no overflow
    if (texels >= (qint64(1) << 61) || qint64(ref.data.size()) != texels * 4)
        return {};
    QImage image(int(width), int(height), QImage::Format_RGBA8888);
    if (image.isNull())
        return {};
    const auto *source = reinterpret_cast<const uchar *>(ref.data.constData());
    for (int y = 0; y < int(height); ++y) {
        const uchar *in = source + qint64(y) * width * 4;
        uchar *out = image.scanLine(y);
        for (int x = 0; x < int(width); ++x, in += 4, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = in[3];
        }
    }
    return PreviewImageDecoder::downscale(image, limits.maxSide);
}

// "" for a slot that names nothing readable. An embedded reference whose bytes the mesh
// file did not carry names no file: reading it would pick up whatever "*0" happens to be
// in the working folder.
QString sourceKeyFor(const PreviewTextureRef &ref)
{
    if (ref.path.isEmpty() && ref.data.isEmpty())
        return {};
    if (!ref.data.isEmpty()) {
        return QStringLiteral("embedded:%1:%2:%3:%4")
            .arg(QString::fromLatin1(QCryptographicHash::hash(ref.data, QCryptographicHash::Sha1).toHex()))
            .arg(ref.embeddedSize.width())
            .arg(ref.embeddedSize.height())
            .arg(ref.compressed ? 1 : 0);
    }
    if (ref.path.startsWith(QLatin1Char('*')))
        return {};
    return QStringLiteral("file:") + QDir::cleanPath(QFileInfo(ref.path).absoluteFilePath());
}

// The source picture of a slot at preview size, RGBA8888; null on any failure.
QImage loadSource(const PreviewTextureRef &ref, const PreviewImageDecoder::Limits &limits)
{
    QImage loaded;
    if (ref.data.isEmpty())
        loaded = loadFile(ref.path, limits);
    else if (ref.compressed)
        loaded = loadCompressed(ref, limits);
    else
        loaded = loadRaw(ref, limits);
    if (loaded.isNull())
        return {};
    return std::move(loaded).convertToFormat(QImage::Format_RGBA8888);
}

// One-byte grey pictures of the source's channels `wanted` (0-3, each at most once), made
// in one pass over the source: a quarter of the memory of RGBA, and a renderer uploads
// them as single-channel textures. Null for any that could not be made.
std::vector<QImage> splitChannels(const QImage &source, const std::vector<int> &wanted)
{
    std::vector<QImage> images;
    for (size_t i = 0; i < wanted.size(); ++i) {
        images.emplace_back(source.size(), QImage::Format_Grayscale8);
        if (images.back().isNull())
            return std::vector<QImage>(wanted.size());
    }
    for (int y = 0; y < source.height(); ++y) {
        for (size_t i = 0; i < wanted.size(); ++i) {
            const uchar *in = source.constScanLine(y) + wanted[i];
            uchar *out = images[i].scanLine(y);
            for (int x = 0; x < source.width(); ++x, in += 4)
                out[x] = *in;
        }
    }
    return images;
}

QImage splitChannel(const QImage &source, int channel)
{
    return splitChannels(source, {channel}).front();
}

QString splitKeyFor(const QString &sourceKey, int channel)
{
    return sourceKey + QStringLiteral(":channel:") + QString::number(channel);
}

// Only base colour is stored gamma-encoded; every other slot holds linear data.
QColorSpace colorSpaceFor(PreviewTextureSemantic semantic)
{
    return QColorSpace(semantic == PreviewTextureSemantic::BaseColor ? QColorSpace::SRgb
                                                                     : QColorSpace::SRgbLinear);
}

} // namespace

PreviewTextureLoader::Preparation::Preparation(int maxSide, qint64 budgetBytes)
    : m_maxSide(std::clamp(maxSide, 1, PreviewTextureLoader::MaxSide)),
      m_budgetBytes(std::max<qint64>(0, budgetBytes))
{
}

void PreviewTextureLoader::prefetch(const QList<Slot> &requested, Preparation &preparation)
{
    struct Load
    {
        QString key;
        PreviewTextureRef ref;
        PreviewTextureSemantic semantic;
        QImage image;
        // The channels slots take from this picture, with the meaning of the first such
        // slot; split beside the decode, in one pass.
        std::vector<int> channels;
        std::vector<PreviewTextureSemantic> channelSemantics;
        std::vector<QImage> splits;
    };
    std::vector<Load> loads;
    {
        QMutexLocker locker(&preparation.mutex);
        QHash<QString, size_t> seen;
        for (const Slot &slot : requested) {
            QString key = sourceKeyFor(slot.ref);
            if (key.isEmpty() || preparation.sources.contains(key))
                continue;
            auto found = seen.constFind(key);
            if (found == seen.cend()) {
                found = seen.insert(key, loads.size());
                loads.push_back({key, slot.ref, slot.semantic, QImage(), {}, {}, {}});
            }
            Load &load = loads[found.value()];
            const int channel = slot.ref.channel;
            if (channel >= 0 && channel <= 3
                && std::find(load.channels.cbegin(), load.channels.cend(), channel) == load.channels.cend()
                && !preparation.splits.contains(splitKeyFor(key, channel))) {
                load.channels.push_back(channel);
                load.channelSemantics.push_back(slot.semantic);
            }
        }
    }
    if (loads.empty())
        return;
    const PreviewImageDecoder::Limits limits = limitsFor(preparation);
    QtConcurrent::blockingMap(loads, [&limits](Load &load) {
        load.image = loadSource(load.ref, limits);
        if (!load.image.isNull() && !load.channels.empty())
            load.splits = splitChannels(load.image, load.channels);
    });

    QMutexLocker locker(&preparation.mutex);
    for (Load &load : loads) {
        if (load.image.isNull() || preparation.sources.contains(load.key)
            || preparation.held + load.image.sizeInBytes() > preparation.m_budgetBytes)
            continue;
        load.image.setColorSpace(colorSpaceFor(load.semantic));
        preparation.sources.insert(load.key, load.image);
        preparation.held += load.image.sizeInBytes();
        for (size_t i = 0; i < load.splits.size(); ++i) {
            QImage &split = load.splits[i];
            if (split.isNull() || preparation.held + split.sizeInBytes() > preparation.m_budgetBytes)
                continue;
            split.setColorSpace(colorSpaceFor(load.channelSemantics[i]));
            preparation.splits.insert(splitKeyFor(load.key, load.channels[i]), split);
            preparation.held += split.sizeInBytes();
        }
    }
}

qint64 PreviewTextureLoader::Preparation::heldBytes() const
{
    QMutexLocker locker(&mutex);
    return held;
}

qsizetype PreviewTextureLoader::Preparation::sourceCount() const
{
    QMutexLocker locker(&mutex);
    return sources.size();
}

qsizetype PreviewTextureLoader::Preparation::decodedCount() const
{
    QMutexLocker locker(&mutex);
    return decoded.size();
}

PreviewTextureLoader::DecodedTexture PreviewTextureLoader::decode(const PreviewTextureRef &ref,
                                                                  PreviewTextureSemantic semantic,
                                                                  Preparation &preparation)
{
    if (ref.path.isEmpty() && ref.data.isEmpty())
        return {};

    const QString sourceKey = sourceKeyFor(ref);
    if (sourceKey.isEmpty())
        return {};
    // Concatenated, not arg()-chained: a "%2" in a file name would take the
    // next argument and give two files one key.
    const QString decodeKey = sourceKey + QLatin1Char(':') + QString::number(int(semantic))
        + QLatin1Char(':') + QString::number(ref.channel);

    QMutexLocker locker(&preparation.mutex);
    if (const auto found = preparation.decoded.constFind(decodeKey); found != preparation.decoded.cend())
        return found.value();

    QImage source;
    if (const auto found = preparation.sources.constFind(sourceKey); found != preparation.sources.cend()) {
        source = found.value();
    } else {
        source = loadSource(ref, limitsFor(preparation));
        if (source.isNull() || preparation.held + source.sizeInBytes() > preparation.m_budgetBytes)
            return {};
        // Relabelling a shared QImage copies its pixels; labelling the source for the
        // slot that asked first lets that slot's whole-image result share them.
        source.setColorSpace(colorSpaceFor(semantic));
        preparation.sources.insert(sourceKey, source);
        preparation.held += source.sizeInBytes();
    }

    QImage selected;
    // Pixels the budget already counts.
    const uchar *counted = source.constBits();
    if (ref.channel < 0) {
        selected = source;
    } else if (ref.channel <= 3) {
        const auto split = preparation.splits.constFind(splitKeyFor(sourceKey, ref.channel));
        if (split != preparation.splits.cend()) {
            selected = split.value();
            counted = selected.constBits();
        } else {
            selected = splitChannel(source, ref.channel);
        }
    }
    if (selected.isNull())
        return {};

    DecodedTexture result;
    result.srgb = semantic == PreviewTextureSemantic::BaseColor;
    selected.setColorSpace(colorSpaceFor(semantic));
    // A split channel or a relabelled copy holds pixels of its own.
    if (selected.constBits() != counted) {
        if (preparation.held + selected.sizeInBytes() > preparation.m_budgetBytes)
            return {};
        preparation.held += selected.sizeInBytes();
    }
    result.image = selected;
    preparation.decoded.insert(decodeKey, result);
    return result;
}
