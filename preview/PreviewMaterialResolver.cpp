/*
 * Decides which texture files each material of an imported scene shows and digests that decision
 * into signatures. The index files are split into material files and textures; a material without
 * textures of its own looks for one material file by name, by being the sole one, or falls back to
 * the folder's textures, while a material that has some keeps them. Slots are then filled through
 * matchSlot, which refuses ambiguous channels. Each material's signature is written once its slots
 * are final, meshes that need tangents for a normal map get them next, and the scene digest comes
 * last. materialState reads those results, so it must run on a resolved scene.
 */
#include "preview/PreviewMaterialResolver.h"

#include "library/AssetAnalyzer.h"
#include "preview/PreviewShading.h"
#include "preview/PreviewTangentGenerator.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QSet>

#include <array>

namespace {

// The order is part of the signature format: slot texts are appended in this sequence, so
// reordering the entries changes the binding signature of otherwise unchanged materials.
constexpr std::array<PreviewTextureSemantic, previewTextureSemanticCount> kSlotOrder = {
    PreviewTextureSemantic::BaseColor, PreviewTextureSemantic::Normal,
    PreviewTextureSemantic::Roughness, PreviewTextureSemantic::Metallic,
    PreviewTextureSemantic::AmbientOcclusion};

// Compared with IndexedFile::type exactly, case included; index entries of another type take no
// part in the binding.
const QString kMaterialType = QStringLiteral("Material");
const QString kTextureType = QStringLiteral("Texture");

// Picks the branch in resolveInPlace: one filled slot out of the five is enough for the material
// to count as explicitly textured, and no material file is searched for it.
bool allSlotsEmpty(const PreviewMaterial &material)
{
    for (PreviewTextureSemantic semantic : kSlotOrder) {
        if (!PreviewMaterialResolver::slot(material, semantic).isEmpty())
            return false;
    }
    return true;
}

QString stateText(PreviewMaterialBindingState state)
{
    return state == PreviewMaterialBindingState::Trusted ? QStringLiteral("trusted")
                                                         : QStringLiteral("unresolved");
}

// Nine significant digits tell any two float values apart. The suffix keeps a default apart from
// the same value read from the file: 0.5 gives "0.5:untrusted" or "0.5:trusted".
QString factorText(float factor, bool isExplicit)
{
    return QString::number(double(factor), 'g', 9) + QLatin1Char(':')
        + (isExplicit ? QStringLiteral("trusted") : QStringLiteral("untrusted"));
}

// A slot's path as a file on disk. An embedded reference ("*N") names no
// file: looked up as one it would find whatever lies in the working folder.
QFileInfo slotFile(const QString &path)
{
    // An empty QFileInfo has an empty path and is not a file, so callers need no separate test for
    // embedded or empty references.
    if (path.isEmpty() || path.startsWith(QLatin1Char('*')))
        return QFileInfo();
    return QFileInfo(path);
}

// Strips the last suffix only, so "Wood.old.mat" compares as "Wood.old". The path stands in when
// the index entry has no name.
QString baseName(const IndexedFile &file)
{
    return QFileInfo(file.name.isEmpty() ? file.path : file.name).completeBaseName();
}

// Number of distinct materials the drawn instances reach; all materials when
// the scene has nothing to instance.
int usedMaterialCount(const PreviewScene &scene)
{
    if (scene.meshes.isEmpty() || scene.instances.isEmpty())
        return int(scene.materials.size());
    // Counts what is drawn, not what is declared: instances whose meshes use materials 0, 0 and 2
    // give 2, even if the scene holds five materials. Out-of-range mesh or material indices are
    // passed over rather than counted.
    QSet<int> used;
    for (const PreviewMeshInstance &instance : scene.instances) {
        if (instance.meshIndex < 0 || instance.meshIndex >= scene.meshes.size())
            continue;
        const int material = scene.meshes.at(instance.meshIndex).materialIndex;
        if (material >= 0 && material < scene.materials.size())
            used.insert(material);
    }
    return int(used.size());
}

// Fills the material's slots from the pool; slots that already hold embedded
// bytes or an existing file are kept. Each file bound adds its signature.
void bindSlots(PreviewMaterial &material, const QList<IndexedFile> &pool,
               const Settings &settings, QStringList &dependencyTexts)
{
    // The match is looked up before the slot is inspected, and a channel with no single candidate
    // leaves the slot as it was.
    for (PreviewTextureSemantic semantic : kSlotOrder) {
        const PreviewTextureMatch match = PreviewMaterialResolver::matchSlot(semantic, pool, settings);
        if (!match.file)
            continue;
        PreviewTextureRef &slot = PreviewMaterialResolver::slot(material, semantic);
        if (!slot.data.isEmpty())
            continue;
        // A path that no longer leads to a file on disk falls through and is replaced by the
        // match, as is a "*N" reference that carries no bytes.
        if (slotFile(slot.path).isFile())
            continue;
        // Starting from a fresh reference keeps the replaced slot's other fields, such as its UV
        // index, from being applied to the new file. The channel is -1 for a whole-file map and 0
        // to 2 for one channel of a packed map.
        PreviewTextureRef bound;
        bound.path = match.file->path;
        bound.channel = match.channel;
        slot = bound;
        dependencyTexts << PreviewMaterialResolver::textureFileSignature(*match.file,
                                                                          match.descriptor);
    }
}

} // namespace

// These labels are matching keys as well as text: matchSlot compares them with
// IndexedFile::channel and with AssetAnalyzer::channelLabel, so a changed spelling here stops
// textures from binding.
QString PreviewMaterialResolver::slotLabel(PreviewTextureSemantic semantic)
{
    switch (semantic) {
    case PreviewTextureSemantic::BaseColor:
        return QStringLiteral("Base Color");
    case PreviewTextureSemantic::Normal:
        return QStringLiteral("Normal");
    case PreviewTextureSemantic::Roughness:
        return QStringLiteral("Roughness");
    case PreviewTextureSemantic::Metallic:
        return QStringLiteral("Metallic");
    case PreviewTextureSemantic::AmbientOcclusion:
        return QStringLiteral("Ambient Occlusion");
    }
    return {};
}

// Written into the material signature as "key=slot signature"; renaming a key changes the
// resulting digests.
QString PreviewMaterialResolver::slotKey(PreviewTextureSemantic semantic)
{
    switch (semantic) {
    case PreviewTextureSemantic::BaseColor:
        return QStringLiteral("base_color");
    case PreviewTextureSemantic::Normal:
        return QStringLiteral("normal");
    case PreviewTextureSemantic::Roughness:
        return QStringLiteral("roughness");
    case PreviewTextureSemantic::Metallic:
        return QStringLiteral("metallic");
    case PreviewTextureSemantic::AmbientOcclusion:
        return QStringLiteral("ambient_occlusion");
    }
    return {};
}

PreviewTextureRef &PreviewMaterialResolver::slot(PreviewMaterial &material,
                                                 PreviewTextureSemantic semantic)
{
    // Casting const away is valid because the material passed in is itself not const; the const
    // overload below has to keep returning a const reference.
    return const_cast<PreviewTextureRef &>(previewPbrTextureRef(material, semantic));
}

const PreviewTextureRef &PreviewMaterialResolver::slot(const PreviewMaterial &material,
                                                       PreviewTextureSemantic semantic)
{
    return previewPbrTextureRef(material, semantic);
}

// Counts every candidate in the pool but remembers just the first, since the result is used only
// if the count ends at exactly one.
PreviewTextureMatch PreviewMaterialResolver::matchSlot(PreviewTextureSemantic semantic,
                                                       const QList<IndexedFile> &pool,
                                                       const Settings &settings)
{
    const QString label = slotLabel(semantic);
    PreviewTextureMatch found;
    int candidates = 0;
    for (const IndexedFile &file : pool) {
        if (file.type != kTextureType)
            continue;
        if (file.channel == label) {
            if (++candidates == 1)
                found = {file, -1, QStringLiteral("direct:") + label};
            // A file labelled with the wanted channel counts once; its packed rule is not
            // consulted as well.
            continue;
        }
        if (file.packed.isEmpty())
            continue;
        // A packed layout the settings have no rule for cannot say which channel holds what, so
        // the file is passed over.
        const auto rule = settings.packedMaps.constFind(file.packed);
        if (rule == settings.packedMaps.constEnd())
            continue;
        const std::array<QString, 3> keys = {rule->red, rule->green, rule->blue};
        // The loop runs on after a hit, so a rule that names the same label for red and green
        // counts twice and leaves the slot unbound. The index becomes the channel: a hit in green
        // of a layout called "ORM" gives channel 1 and the descriptor "packed:ORM:1".
        for (int channel = 0; channel < 3; ++channel) {
            if (AssetAnalyzer::channelLabel(keys[channel]) != label)
                continue;
            if (++candidates == 1) {
                found = {file, channel,
                         QStringLiteral("packed:") + file.packed + QLatin1Char(':')
                             + QString::number(channel)};
            }
        }
    }
    // Two files, or a file and a packed map, for one channel: binding either
    // would be a guess, so nothing is bound.
    if (candidates != 1)
        return {};
    return found;
}

QString PreviewMaterialResolver::textureSlotSignature(const PreviewTextureRef &slot)
{
    const QString colon = QStringLiteral(":");
    // Embedded textures are identified by content, as there is no file time to compare. Dimensions
    // and the raw or compressed flag are added because the same bytes read as 2x8 or 4x4 make
    // different pictures.
    if (!slot.data.isEmpty()) {
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(slot.data, QCryptographicHash::Sha256).toHex());
        return QStringLiteral("embedded:") + hash + colon
            + QString::number(slot.embeddedSize.width()) + QLatin1Char('x')
            + QString::number(slot.embeddedSize.height()) + colon
            + (slot.compressed ? QStringLiteral("compressed") : QStringLiteral("raw")) + colon
            + QString::number(slot.uvIndex) + colon + QString::number(slot.channel);
    }
    const QFileInfo info = slotFile(slot.path);
    // A missing file is signed with its path as written and zeros: "wood.png" with UV index 0 and
    // channel -1 gives "path:wood.png:0:0:0:-1". If the file turns up later, its size and time
    // change the signature.
    const bool exists = !info.filePath().isEmpty() && info.exists();
    qint64 mtime = 0;
    if (exists) {
        const QDateTime modified = info.lastModified();
        mtime = modified.isValid() ? modified.toMSecsSinceEpoch() : 0;
    }
    return QStringLiteral("path:") + (exists ? info.absoluteFilePath() : slot.path) + colon
        + QString::number(exists ? info.size() : 0) + colon + QString::number(mtime) + colon
        + QString::number(slot.uvIndex) + colon + QString::number(slot.channel);
}

// Uses the size and time recorded in the index and does not touch the disk. The descriptor adds
// the role the file was chosen for, so the same file bound directly or through a packed channel
// signs differently.
QString PreviewMaterialResolver::textureFileSignature(const IndexedFile &file,
                                                      const QString &descriptor)
{
    const QString colon = QStringLiteral(":");
    return file.path + colon + QString::number(file.size) + colon
        + QString::number(file.modified) + colon + file.channel + colon + file.packed + colon
        + file.packedChannels + colon + descriptor;
}

// The separator keeps the boundaries between texts significant: "ab", "c" and "a", "bc" would
// otherwise hash alike.
QString PreviewMaterialResolver::digest(const QStringList &texts)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(texts.join(QChar(0x1E)).toUtf8(), QCryptographicHash::Sha256)
            .toHex());
}

// Needs the final state, source and slots, because it reads them from the material; a slot changed
// after this call is not reflected in the signature.
QString PreviewMaterialResolver::materialBindingSignature(const PreviewMaterial &material,
                                                          const QStringList &dependencyTexts)
{
    QStringList texts;
    // Ten is the five texts below plus one for each of the five slots.
    texts.reserve(10 + dependencyTexts.size());
    texts << material.name << stateText(material.bindingState)
          << sourceText(material.bindingSource)
          << QStringLiteral("roughness_factor=")
                 + factorText(material.roughnessFactor, material.roughnessFactorExplicit)
          << QStringLiteral("metallic_factor=")
                 + factorText(material.metallicFactor, material.metallicFactorExplicit);
    for (PreviewTextureSemantic semantic : kSlotOrder)
        texts << slotKey(semantic) + QLatin1Char('=') + textureSlotSignature(slot(material, semantic));
    texts << dependencyTexts;
    return digest(texts);
}

PreviewThumbnailCache::MaterialState PreviewMaterialResolver::materialState(const PreviewScene &scene)
{
    PreviewThumbnailCache::MaterialState state;
    state.binding = scene.materialBinding;
    for (const PreviewMaterial &material : scene.materials) {
        for (PreviewTextureSemantic semantic : kSlotOrder) {
            const PreviewTextureRef &ref = slot(material, semantic);
            // Embedded textures keep their "*N" reference or name in `path`,
            // but their bytes live in the mesh file, which the key covers.
            if (!ref.path.isEmpty() && ref.data.isEmpty())
                state.dependencies.append({ref.path, -1, -1, material.bindingSignature});
        }
    }
    return state;
}

PreviewScene PreviewMaterialResolver::resolve(const QString &sourcePath, const PreviewScene &scene,
                                              const QList<IndexedFile> &files,
                                              const Settings &settings)
{
    PreviewScene resolved = scene;
    resolveInPlace(sourcePath, resolved, files, settings);
    return resolved;
}

// The order of the steps matters: slots are bound before signatures are taken, and before the
// tangent pass, which looks at the normal slot that binding may just have filled.
void PreviewMaterialResolver::resolveInPlace(const QString &sourcePath, PreviewScene &scene,
                                             const QList<IndexedFile> &files,
                                             const Settings &settings)
{
    QList<IndexedFile> materialFiles;
    QList<IndexedFile> textures;
    for (const IndexedFile &file : files) {
        if (file.type == kMaterialType)
            materialFiles << file;
        else if (file.type == kTextureType)
            textures << file;
    }
    // Taken once for the scene. Loose textures in a folder carry no hint of which material they
    // belong to, so they are used without a material file only when a single material is drawn.
    const int usedCount = usedMaterialCount(scene);
    // Starting with the source path gives two sources with identical bindings different scene
    // digests.
    QStringList sceneTexts{sourcePath};

    for (PreviewMaterial &material : scene.materials) {
        QStringList dependencyTexts;
        std::optional<IndexedFile> chosen;
        bool folderFallback = false;

        if (allSlotsEmpty(material)) {
            QList<IndexedFile> nameMatches;
            // Names are compared trimmed and without regard to case, so " Oak " finds "oak". A
            // blank name matches nothing, and such a material can still reach the two fallbacks
            // below.
            const QString wanted = material.name.trimmed().toCaseFolded();
            if (!wanted.isEmpty()) {
                for (const IndexedFile &file : materialFiles) {
                    if (baseName(file).trimmed().toCaseFolded() == wanted)
                        nameMatches << file;
                }
            }
            // Clears whatever an earlier resolve left behind, so that a material for which no rule
            // below applies ends up unresolved.
            material.bindingState = PreviewMaterialBindingState::Unresolved;
            material.bindingSource = PreviewMaterialBindingSource::None;
            // Tried from strongest to weakest evidence. Two files with the material's name are
            // ambiguous and satisfy none of the branches. With no name match, a sole material file
            // serves whatever it is called, and several scene materials may share it; with three
            // files and no match the material stays unresolved.
            if (nameMatches.size() == 1) {
                chosen = nameMatches.first();
                material.bindingState = PreviewMaterialBindingState::Trusted;
                material.bindingSource = PreviewMaterialBindingSource::Exact;
            } else if (nameMatches.isEmpty() && materialFiles.size() == 1) {
                chosen = materialFiles.first();
                material.bindingState = PreviewMaterialBindingState::Trusted;
                material.bindingSource = PreviewMaterialBindingSource::Single;
            } else if (nameMatches.isEmpty() && materialFiles.isEmpty() && usedCount == 1) {
                for (PreviewTextureSemantic semantic : kSlotOrder) {
                    // One slot with an unambiguous texture is enough to accept the folder; the
                    // slots themselves are filled by bindSlots below.
                    if (matchSlot(semantic, textures, settings).file) {
                        folderFallback = true;
                        break;
                    }
                }
                if (folderFallback) {
                    material.bindingState = PreviewMaterialBindingState::Trusted;
                    material.bindingSource = PreviewMaterialBindingSource::Single;
                }
            }

            if (material.bindingState == PreviewMaterialBindingState::Trusted) {
                QList<IndexedFile> pool = textures;
                // Textures that belong to another asset are dropped, while those without an asset
                // key stay eligible. A chosen file without a key gives no basis for narrowing, so
                // the whole list is used.
                if (chosen && !chosen->assetKey.isEmpty()) {
                    pool.clear();
                    for (const IndexedFile &texture : textures) {
                        if (texture.assetKey.isEmpty() || texture.assetKey == chosen->assetKey)
                            pool << texture;
                    }
                }
                bindSlots(material, pool, settings, dependencyTexts);
            }
        } else {
            material.bindingState = PreviewMaterialBindingState::Trusted;
            material.bindingSource = PreviewMaterialBindingSource::Explicit;
            // Signed before bindSlots runs, so the references the file came with stay in the
            // signature even where a dead path is then replaced.
            for (PreviewTextureSemantic semantic : kSlotOrder)
                dependencyTexts << textureSlotSignature(slot(material, semantic));
            // Fills gaps beside the material's own textures, under the same condition as the
            // folder fallback: no material files and one material in use.
            if (materialFiles.isEmpty() && usedCount == 1)
                bindSlots(material, textures, settings, dependencyTexts);
        }

        material.bindingSignature = materialBindingSignature(material, dependencyTexts);
        sceneTexts << material.name << stateText(material.bindingState)
                   << sourceText(material.bindingSource) << material.bindingSignature;
        // The material file's own size and time go into the scene digest, so editing it changes
        // the digest even if the same textures stay bound.
        if (chosen)
            sceneTexts << textureFileSignature(*chosen, QStringLiteral("material"));
        else if (folderFallback)
            sceneTexts << QStringLiteral("package-texture-fallback");
    }

    for (qsizetype i = 0; i < scene.meshes.size(); ++i) {
        // Read through at() so that a shared mesh list is not copied for meshes that need no work.
        const PreviewMeshResource &mesh = scene.meshes.at(i);
        if (mesh.tangentSource != PreviewTangentSource::None)
            continue;
        if (mesh.materialIndex < 0 || mesh.materialIndex >= scene.materials.size())
            continue;
        const PreviewMaterial &material = scene.materials.at(mesh.materialIndex);
        // Tangents are generated only for a trusted material whose normal map uses UV set 0; other
        // meshes keep none.
        if (material.bindingState != PreviewMaterialBindingState::Trusted
            || material.normalTexture.isEmpty() || material.normalTexture.uvIndex != 0)
            continue;
        // The non-const access may detach the list and leave `mesh` referring to the old copy, so
        // nothing may read `mesh` after this line.
        PreviewTangentGenerator::generate(scene.meshes[i]);
    }

    // Covers every material's name, state, source and signature in list order, so reordering
    // differing materials also changes it.
    scene.materialBinding = digest(sceneTexts);
}

QString PreviewMaterialResolver::sourceText(PreviewMaterialBindingSource source)
{
    switch (source) {
    case PreviewMaterialBindingSource::Explicit:
        return QStringLiteral("explicit");
    case PreviewMaterialBindingSource::Exact:
        return QStringLiteral("exact");
    case PreviewMaterialBindingSource::Single:
        return QStringLiteral("single");
    // Reached by None and by any value outside the enum.
    default:
        return QStringLiteral("unresolved");
    }
}
