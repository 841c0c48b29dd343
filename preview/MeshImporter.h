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
    // Parses in a confined worker process (MeshImportWorkerPool): a file that crashes,
    // hangs or exhausts the parser ends with an error text, never with this process.
    static PreviewScene load(const QString &path);

    // Parses in the calling process: what the worker runs, and the in-process baseline
    // of the import benchmark. Checks the content against the extension first, and lets
    // Assimp open regular files only.
    static PreviewScene loadInProcess(const QString &path);

    // The file's materials and which meshes use them, as load() gives them, for
    // binding textures to them; the geometry is a placeholder. An OBJ is read
    // through its outline (ObjMaterialOutline), a fraction of a whole import;
    // other files are imported whole. Parses in a confined worker, as load().
    static PreviewScene loadMaterials(const QString &path);
    static PreviewScene loadMaterialsInProcess(const QString &path);

    // Builds the scene from an already parsed Assimp scene; `absolutePath` is the mesh
    // file's path, whose extension and folder steer material reading. The scene's
    // bounds are normalised. Split out of load() so that malformed data Assimp's own
    // importers would never produce can be checked too.
    static PreviewScene fromAssimpScene(const aiScene &source, const QString &absolutePath);

    // Files of this size or more are refused before parsing.
    static constexpr qint64 maxFileBytes = 104857600;
};
