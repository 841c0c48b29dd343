#include "app/BlenderMaterialBinding.h"

#include "preview/MeshImporter.h"
#include "preview/PreviewMaterialResolver.h"

#include <assimp/material.h>

#include <QSet>

#include <array>

namespace {

// The channels Blender is sent; the resolver's occlusion slot has no input
// on Blender's Principled BSDF.
constexpr std::array<PreviewTextureSemantic, 4> kSentSlots = {
    PreviewTextureSemantic::BaseColor, PreviewTextureSemantic::Normal,
    PreviewTextureSemantic::Roughness, PreviewTextureSemantic::Metallic};

} // namespace

QList<Integration::AssetImportMaterial>
BlenderMaterialBinding::bind(const QString &meshPath, const QList<IndexedFile> &files,
                             const Settings &settings)
{
    const PreviewScene imported = MeshImporter::load(meshPath);
    if (!imported.isDrawable())
        return {};
    return boundSlots(imported, PreviewMaterialResolver::resolve(meshPath, imported, files, settings),
                      files);
}

QList<Integration::AssetImportMaterial>
BlenderMaterialBinding::boundSlots(const PreviewScene &imported, const PreviewScene &resolved,
                                   const QList<IndexedFile> &files)
{
    QList<Integration::AssetImportMaterial> found;
    if (imported.materials.size() != resolved.materials.size())
        return found;
    // Only what the preview draws: the importer lists a stand-in material
    // that no mesh uses beside the file's own.
    QSet<qint32> used;
    for (const PreviewMeshResource &mesh : resolved.meshes)
        used.insert(mesh.materialIndex);
    QSet<QString> names;
    for (qsizetype i = 0; i < resolved.materials.size(); ++i) {
        if (!used.contains(qint32(i)))
            continue;
        const PreviewMaterial &before = imported.materials.at(i);
        const PreviewMaterial &after = resolved.materials.at(i);
        if (after.bindingState != PreviewMaterialBindingState::Trusted)
            continue;
        Integration::AssetImportMaterial material;
        material.name = after.name == QLatin1String(AI_DEFAULT_MATERIAL_NAME) ? QString()
                                                                               : after.name;
        material.bindingState = PreviewMaterialResolver::sourceText(after.bindingSource);
        material.confidence = 1.0;
        for (PreviewTextureSemantic semantic : kSentSlots) {
            const PreviewTextureRef &slot = PreviewMaterialResolver::slot(after, semantic);
            if (slot.path.isEmpty() || !slot.data.isEmpty()
                || slot.path == PreviewMaterialResolver::slot(before, semantic).path)
                continue;
            // One channel of a packed map: Blender is sent whole pictures only.
            if (slot.channel >= 0)
                continue;
            const auto file = std::find_if(files.cbegin(), files.cend(), [&](const IndexedFile &f) {
                return f.path == slot.path;
            });
            if (file == files.cend())
                continue;
            material.textures.append({PreviewMaterialResolver::slotLabel(semantic), file->path,
                                      file->normalVariant});
        }
        // Two materials of one name cannot be told apart in Blender.
        if (material.textures.isEmpty() || names.contains(material.name))
            continue;
        names.insert(material.name);
        found.append(material);
    }
    return found;
}
