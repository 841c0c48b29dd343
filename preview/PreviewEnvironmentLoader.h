#pragma once

#include "preview/PreviewEnvironmentData.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVector2D>
#include <QVector3D>

#include <atomic>

// Turns equirectangular radiance images (Radiance RGBE files or any image Qt
// reads) into lighting environments, and keeps the process-wide default one.
// Stateless apart from the default environment; every function may run on any
// thread.
class PreviewEnvironmentLoader
{
public:
    // Built once per process on first use, from any thread; never null.
    static PreviewEnvironmentPointer defaultEnvironment();
    // The fallback chain: bundled Radiance file, bundled PPM, built-in gradient.
    static PreviewEnvironmentPointer loadDefault();
    // loadDefault, read back from the environment cache in `folder` when it holds the
    // finished record of the same source and code, and stored there otherwise.
    static PreviewEnvironmentPointer loadDefaultCached(const QString &folder);
    // Why a picture was refused for its size: its declared size, or (when
    // the file alone is past its limit) only the file's.
    struct Oversize
    {
        qint64 width = 0;
        qint64 height = 0;
        qint64 fileBytes = 0;
    };

    // Null on any failure; never a partial record. A file past the size
    // limits fills `oversize` when given.
    static PreviewEnvironmentPointer loadRadiance(const QString &path, Oversize *oversize = nullptr);
    // Whether a picture of that size is past the side, pixel or memory limits.
    static bool exceedsLimits(qint64 width, qint64 height);
    // Bounded like the Radiance reader: a picture past its side, pixel or memory
    // limits gives null.
    static PreviewEnvironmentPointer fromImage(const QImage &image);

    // Lets a long load on the calling thread end early: once `flag` reads true, the
    // loaders give null at their next row. Per thread; null switches it off.
    static void setCancelFlag(const std::atomic<bool> *flag);
    static bool cancelRequested();

    static bool isValid(const PreviewEnvironmentData &data);
    // Fills irradianceSh, meanRadiance and prefiltered from width, height and
    // radiance.
    static void finalize(PreviewEnvironmentData &data);

    // Decodes one scanline at position into planar R, G, B, E bytes (4 x width
    // bytes) and moves position past it. False for a damaged scanline.
    static bool readScanline(const QByteArray &bytes, qsizetype &position, int width,
                             QByteArray &planes);
    static void prefilter(PreviewEnvironmentData &data, int width, int height, int samples);
    // Bilinear lookup of the record's own radiance grid in a direction.
    static QVector3D sample(const PreviewEnvironmentData &data, const QVector3D &direction);
    static QVector3D importanceSampleGgx(const QVector3D &normal, const QVector2D &xi,
                                         float roughness);

    // Bounds of the Radiance reader.
    static constexpr qint64 MaxRadianceFileBytes = 268435456; // 256 MiB
    static constexpr qint64 MaxRadiancePixels = 41943040;     // 40 Mi pixels
    static constexpr int MaxRadianceSide = 16384;
    static constexpr qsizetype HeaderWindow = 4095;
    static constexpr qint64 MemoryBudgetBytes = 805306368; // 768 MiB
    static constexpr int PrefilterLevelCount = 10;
};
