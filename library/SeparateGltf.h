#pragma once

#include "library/FolderWalker.h"

#include <QString>
#include <QtGlobal>

#include <vector>

// A glTF file written "separate" (Blender's default export) is a few KB of
// JSON whose geometry lives in buffer files beside it: alone it looks like
// any small file below the size threshold. Here such a file's size is made
// to count its buffers, so that the threshold weighs the mesh, not its
// index. Runs on the scan's walker thread; reads only the folder scanned.
class SeparateGltf
{
public:
    // The bytes of the buffers the glTF file at `path` references: the
    // relative URIs of its "buffers" that stay inside its folder, each file
    // once; when the file names none (or cannot be read as JSON), the
    // same-named ".bin" beside it. Reads at most `MaximumJsonBytes` of it.
    static qint64 bufferBytes(const QString &path);

    // For each walked ".gltf" file no larger than `sizeThreshold`, adds its
    // buffers' bytes to its size.
    static void countBuffers(std::vector<FolderWalker::Entry> &entries, qint64 sizeThreshold);

    static constexpr qint64 MaximumJsonBytes = 4 * 1024 * 1024;
    // Buffers looked at per file; a real file has one or a few.
    static constexpr int MaximumBuffers = 256;
};
