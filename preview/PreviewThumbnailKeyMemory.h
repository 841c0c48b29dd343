#pragma once

#include "library/IndexedFile.h"
#include "preview/PreviewThumbnailCache.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Remembers, per thumbnail request, which thumbnail file the request led to and the
// stamps (path, size, modification time) of every file the answer depends on: the mesh,
// the textures bound to it and the texture files the mesh names. While every stamp still
// matches, a later run finds the thumbnail without importing the mesh again to rebuild
// its key. Entries live beside the thumbnails (a "keys" sub-folder of the thumbnail cache)
// and go with them. Stateless; any thread.
class PreviewThumbnailKeyMemory
{
public:
    struct Stamp
    {
        QString path;      // absolute, clean, forward slashes
        qint64 size = -1;  // -1 and -1: the file did not exist
        qint64 mtime = -1;

        bool operator==(const Stamp &other) const = default;
    };

    struct Entry
    {
        QString thumbnailFile;  // the thumbnail's file name in the thumbnail cache
        bool materialAppearanceResolved = false;
        PreviewThumbnailCache::MaterialState materialState;
        QList<Stamp> stamps;
    };

    // An entry waiting for its thumbnail to be written.
    struct Pending
    {
        QByteArray requestSignature;
        Entry entry;
    };

    // Everything of a request besides the files on disk that decides its thumbnail:
    // the mesh path, the analysis settings and the library's record of the asset's files
    // (their order does not matter, as it does not to the binding).
    static QByteArray requestSignature(const QString &sourcePath, const QString &settingsSignature,
                                       const QList<IndexedFile> &files);

    static Stamp stampOf(const QString &path);

    static QString folder();

    // The remembered entry when every stamp still matches and its thumbnail file still
    // decodes; nothing otherwise.
    static std::optional<Entry> recall(const QByteArray &requestSignature);
    static bool remember(const QByteArray &requestSignature, const Entry &entry);

    static constexpr qint64 MaxEntryBytes = qint64(1) << 20;
};
