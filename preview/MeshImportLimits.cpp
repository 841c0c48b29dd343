/*
 * Loads the import caps from the settings store, with the struct's initial values as defaults, and
 * clamps each into a fixed range before returning them.
 */
#include "preview/MeshImportLimits.h"

#include <QSettings>

namespace {

constexpr qint64 kMiB = 1048576;
// Below this the worker cannot map its own libraries.
constexpr qint64 minimumMemoryMiB = 256;
constexpr qint64 maximumMemoryMiB = 64 * 1024;
constexpr int maximumSeconds = 3600;

} // namespace

MeshImportLimits MeshImportLimits::fromSettings()
{
    const QSettings store;
    MeshImportLimits limits;
    limits.memoryBytes =
        store.value(QStringLiteral("preview/meshImportMemoryMiB"), limits.memoryBytes / kMiB).toLongLong()
        * kMiB;
    // A stored value that is not a number converts to 0, so sanitized() turns it into 1 second and
    // the default of 60 is not used.
    limits.cpuSeconds = store.value(QStringLiteral("preview/meshImportCpuSeconds"), limits.cpuSeconds).toInt();
    limits.wallSeconds =
        store.value(QStringLiteral("preview/meshImportWallSeconds"), limits.wallSeconds).toInt();
    return limits.sanitized();
}

MeshImportLimits MeshImportLimits::sanitized() const
{
    MeshImportLimits result = *this;
    result.memoryBytes = qBound(minimumMemoryMiB * kMiB, memoryBytes, maximumMemoryMiB * kMiB);
    result.cpuSeconds = qBound(1, cpuSeconds, maximumSeconds);
    result.wallSeconds = qBound(1, wallSeconds, maximumSeconds);
    return result;
}
