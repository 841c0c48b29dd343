#pragma once

#include <QtGlobal>

// The caps every mesh import worker runs under. Read from the settings store under
// "preview/meshImportMemoryMiB", "preview/meshImportCpuSeconds" and
// "preview/meshImportWallSeconds"; values outside the sane range are clamped.
struct MeshImportLimits
{
    qint64 memoryBytes = qint64(2048) * 1048576; // address space of one worker
    int cpuSeconds = 60;                          // processor time of one import
    int wallSeconds = 60;                         // clock time of one import, start-up included

    static MeshImportLimits fromSettings();
    // Clamped into the range a worker can start and do useful work in.
    MeshImportLimits sanitized() const;

    friend bool operator==(const MeshImportLimits &, const MeshImportLimits &) = default;
};
