#pragma once

#include "preview/PreviewScene.h"

#include <QSet>
#include <QString>

struct aiScene;

// The accepted mesh extensions, lower case; built once, on first use.
const QSet<QString> &meshImportExtensions();

// Parses one mesh file through Assimp into a PreviewScene. Every failure is reported
// in the scene's error text; safe to call from several threads at once.
class MeshImporter
{
public:
    static PreviewScene load(const QString &path);

    // Builds the scene from an already parsed Assimp scene; `absolutePath` is the mesh
    // file's path, whose extension and folder steer material reading. The scene's
    // bounds are normalised. Split out of load() so that malformed data Assimp's own
    // importers would never produce can be checked too.
    static PreviewScene fromAssimpScene(const aiScene &source, const QString &absolutePath);

    // Files of this size or more are refused before parsing.
    static constexpr qint64 maxFileBytes = 104857600;
};
