#pragma once

#include <QString>

// Checks that a mesh file's first bytes match its extension before any Assimp reader
// sees it. Assimp hands a file its extension's reader refuses to whichever other reader
// claims the content, and some of those allocate without bound on a few hostile bytes;
// a file whose content does not match is refused instead. Stateless; any thread.
class MeshContentSniffer
{
public:
    MeshContentSniffer() = delete;

    // Empty when the content fits the lower-case `extension`, otherwise why not. Opens
    // regular files only and never blocks on opening.
    static QString mismatch(const QString &path, const QString &extension);

    // The same check on bytes already read from the start of a file.
    static QString mismatch(const QByteArray &head, const QString &extension);

    static constexpr qsizetype headBytes = 4096;
};
