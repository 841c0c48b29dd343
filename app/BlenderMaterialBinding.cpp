#include "app/BlenderMaterialBinding.h"

#include "preview/MeshImporter.h"
#include "preview/PreviewMaterialResolver.h"

#include <QFileInfo>
#include <QSet>

#include <array>

namespace {

// The channels Blender is sent; the resolver's occlusion slot has no input
// on Blender's Principled BSDF.
constexpr std::array<PreviewTextureSemantic, 4> kSentSlots = {
    PreviewTextureSemantic::BaseColor, PreviewTextureSemantic::Normal,
    PreviewTextureSemantic::Roughness, PreviewTextureSemantic::Metallic};

// A mesh of one material the importer stands in for "no material": what a
// file without materials is to the binding, whose set Blender's import puts
// on the meshes it gives no material.
PreviewScene withoutMaterials()
{
    PreviewScene scene;
    PreviewMaterial material;
    material.name = QStringLiteral("DefaultMaterial");
    material.standsIn = true;
    material.namedByFile = false;
    scene.materials.append(material);
    PreviewMeshResource mesh;
    mesh.materialIndex = 0;
    scene.meshes.append(mesh);
    PreviewMeshInstance instance;
    instance.meshIndex = 0;
    scene.instances.append(instance);
    scene.radius = 1.0f;
    return scene;
}

} // namespace

QList<Integration::AssetImportMaterial>
BlenderMaterialBinding::bind(const QString &meshPath, const QList<IndexedFile> &files,
                             const Settings &settings, PreviewSceneCache *kept)
{
    // The materials and which meshes use them are all the binding needs: an
    // OBJ's geometry is not read (the send would wait seconds for a large
    // one), nor a file the preview has read as it is now. An OBJ's outline
    // also tells a material the file names "DefaultMaterial" from Assimp's
    // stand-in, which a whole import cannot.
    const bool obj = QFileInfo(meshPath).suffix().compare(QLatin1String("obj"), Qt::CaseInsensitive) == 0;
    const PreviewSceneCache::ScenePointer known = kept && !obj ? kept->find(meshPath) : nullptr;
    PreviewScene imported = known ? *known : MeshImporter::loadMaterials(meshPath);
    // A mesh past the preview's size limit is not read: its set is bound as
    // for a mesh without materials, which Blender's import gives the meshes
    // without one (and names in its warnings when there are none).
    if (!imported.isDrawable() && QFileInfo(meshPath).size() >= MeshImporter::maxFileBytes)
        imported = withoutMaterials();
    if (!imported.isDrawable())
        return {};
    // Only which material each mesh uses counts here; the resolver would
    // otherwise make tangents for a whole mesh.
    for (PreviewMeshResource &mesh : imported.meshes) {
        mesh.vertices.clear();
        mesh.indices.clear();
    }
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
        if (material.textures.isEmpty())
            continue;
        // Blender's import makes a material of the one the file names; the
        // meshes the importer's stand-in serves get none there.
        QStringList sentNames;
        if (after.namedByFile)
            sentNames.append(after.name);
        if (after.standsIn)
            sentNames.append(QString());
        for (const QString &name : std::as_const(sentNames)) {
            // Two materials of one name cannot be told apart in Blender.
            if (names.contains(name))
                continue;
            names.insert(name);
            material.name = name;
            found.append(material);
        }
    }
    return found;
}
