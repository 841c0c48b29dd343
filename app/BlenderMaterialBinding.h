#pragma once

#include "integration/AssetImportMaterial.h"
#include "library/IndexedFile.h"
#include "library/Settings.h"
#include "preview/PreviewScene.h"
#include "preview/PreviewSceneCache.h"

#include <QList>
#include <QString>

// What a mesh sent to Blender gets from its asset's texture files: exactly
// the materials and slots that the app's own preview binds them to (the
// material resolver's explicit, exact and single matches), one payload
// material per material of the mesh file, named as the file names it. A
// material the resolver leaves alone, or a slot the file fills itself, is
// not sent: Blender's own import of the file keeps it as the file has it.
class BlenderMaterialBinding
{
public:
    // Reads the mesh's materials (in the confined worker; an OBJ's geometry
    // is not read) and binds `files` to them, as the preview does; the slots
    // bound, per material. Empty when the app cannot read the mesh or binds
    // nothing. Runs on a worker thread: it reads the library.
    // An FBX the preview has read already (in `kept`, when given) is not
    // read again. A mesh too large for the preview is bound as one without
    // materials: the set goes, unnamed, to the meshes Blender's import gives
    // no material.
    static QList<Integration::AssetImportMaterial> bind(const QString &meshPath,
                                                        const QList<IndexedFile> &files,
                                                        const Settings &settings,
                                                        PreviewSceneCache *kept = nullptr);

    // The slots that `resolved` fills from `files` where `imported` (the same
    // scene before binding) had none. The importer's stand-in for meshes
    // without a material of the file's is sent with an empty name (Blender's
    // import has no material there); one the file names, "DefaultMaterial"
    // too, by its name; a material that is both, both ways.
    static QList<Integration::AssetImportMaterial> boundSlots(const PreviewScene &imported,
                                                              const PreviewScene &resolved,
                                                              const QList<IndexedFile> &files);
};
