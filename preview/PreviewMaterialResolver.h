#pragma once

#include "library/IndexedFile.h"
#include "library/Settings.h"
#include "preview/PreviewScene.h"
#include "preview/PreviewTextureMatch.h"
#include "preview/PreviewTextureSemantic.h"
#include "preview/PreviewThumbnailCache.h"

#include <QList>
#include <QString>
#include <QStringList>

// Binds the texture files of an asset to the materials of an imported scene and
// records how each binding was reached, so a thumbnail is rendered again exactly
// when what it shows could have changed. Stateless; runs on any thread.
class PreviewMaterialResolver
{
public:
    // A copy of `scene` with its materials resolved; the input stays as it is
    // (it is usually a cached scene shared with other threads).
    static PreviewScene resolve(const QString &sourcePath, const PreviewScene &scene,
                                const QList<IndexedFile> &files, const Settings &settings);
    static void resolveInPlace(const QString &sourcePath, PreviewScene &scene,
                               const QList<IndexedFile> &files, const Settings &settings);

    // The one texture file that carries `semantic` in `pool`, or no file when
    // none or several do.
    static PreviewTextureMatch matchSlot(PreviewTextureSemantic semantic,
                                         const QList<IndexedFile> &pool, const Settings &settings);

    // Signature texts of a binding.
    static QString textureSlotSignature(const PreviewTextureRef &slot);
    static QString textureFileSignature(const IndexedFile &file, const QString &descriptor);
    static QString materialBindingSignature(const PreviewMaterial &material,
                                            const QStringList &dependencyTexts);
    // Lower-case hex SHA-256 of the texts joined with U+001E.
    static QString digest(const QStringList &texts);

    // What a thumbnail of a resolved scene depends on: its binding and one entry
    // per material slot that names a file (size and time are filled in by the key).
    static PreviewThumbnailCache::MaterialState materialState(const PreviewScene &scene);

    static QString slotLabel(PreviewTextureSemantic semantic);
    // "explicit", "exact", "single" or "unresolved": the binding's source as
    // signatures and the Blender payload write it.
    static QString sourceText(PreviewMaterialBindingSource source);
    static QString slotKey(PreviewTextureSemantic semantic);
    static PreviewTextureRef &slot(PreviewMaterial &material, PreviewTextureSemantic semantic);
    static const PreviewTextureRef &slot(const PreviewMaterial &material,
                                         PreviewTextureSemantic semantic);
};
