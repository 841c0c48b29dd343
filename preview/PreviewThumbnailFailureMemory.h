#pragma once

#include "preview/MeshImportLimits.h"
#include "preview/PreviewThumbnailKeyMemory.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Remembers thumbnail requests whose mesh import failed, with the stamps (path, size,
// modification time) of the mesh and of the asset's texture files and the limits the
// import ran under. While every stamp still matches and the limits are the same, a
// later run reports the same failure without importing the file again: a library with
// a thousand meshes no importer reads would otherwise spend minutes of every start on
// them. Keyed like the remembered thumbnail keys (PreviewThumbnailKeyMemory's request
// signature); entries are cache files in a "failures" sub-folder of the thumbnail cache,
// checked whole on every read, and go with the thumbnails. Stateless; any thread.
class PreviewThumbnailFailureMemory
{
public:
    struct Entry
    {
        QString error; // the import's error text, reported again as it was
        MeshImportLimits limits;
        QList<PreviewThumbnailKeyMemory::Stamp> stamps; // the mesh first
    };

    static QString folder();

    // The remembered error text when the entry is sound, every stamp still matches the
    // file on disk and `limits` are the ones it failed under; nothing otherwise.
    static std::optional<QString> recall(const QByteArray &requestSignature,
                                         const MeshImportLimits &limits);
    static bool remember(const QByteArray &requestSignature, const Entry &entry);
    // Drops the entry (a success, or a retry the user asked for); true when none is left.
    static bool forget(const QByteArray &requestSignature);

    static constexpr qint64 MaxEntryBytes = qint64(1) << 20;
    static constexpr int MaxStamps = 4096;
    static constexpr int MaxErrorChars = 4096;
};
