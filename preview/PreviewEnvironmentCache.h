#pragma once

#include "preview/PreviewEnvironmentData.h"

#include <QByteArray>
#include <QString>

// Keeps finished environments (radiance, irradiance, the prefiltered chain) on disk, so
// that a fresh process reads the default environment's ~0.6 s of prefiltering back in a
// few milliseconds. Files are named by the SHA-256 of the source's bytes and the code's
// version; a file that does not read back whole and valid is ignored. Stateless; any thread.
class PreviewEnvironmentCache
{
public:
    // "<cache location>/environment", or empty when the platform gives no cache location.
    static QString defaultFolder();
    // The name a finished environment of these source bytes is stored under.
    static QString fileName(const QByteArray &sourceBytes);

    // Null when the folder holds no usable entry for these source bytes.
    static PreviewEnvironmentPointer load(const QString &folder, const QByteArray &sourceBytes);
    // Written through an atomic save; false when it could not be.
    static bool store(const QString &folder, const QByteArray &sourceBytes,
                      const PreviewEnvironmentData &data);

    // Raised whenever the loader's filtering or this file format changes.
    static constexpr int CodeVersion = 1;
    static constexpr qint64 MaxFileBytes = qint64(64) << 20;
};
