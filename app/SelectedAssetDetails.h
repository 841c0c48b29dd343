#pragma once

#include "library/AssetSummary.h"
#include "library/IndexedFile.h"
#include "library/TagValue.h"

#include <QList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// The selected local asset as the inspector, Quick Search and the 3D preview
// read it: one map with fixed keys and value types. The views and the
// preview viewport (which turns "materialFiles" back into IndexedFile values)
// depend on those names and types, so they are built in one place only.
class SelectedAssetDetails
{
public:
    // Tags merged by trimmed, case-folded name: one entry per tag with its
    // first display name, its sources joined by ", " and whether the user
    // gave it. Blank names are left out.
    static QVariantList mergedTags(const QList<TagValue> &tags);

    // One file of the inspector's list (14 keys).
    static QVariantMap fileEntry(const IndexedFile &file);

    // One texture or material file for the preview's material binding: the
    // whole IndexedFile except its preview flag (17 keys).
    static QVariantMap materialFileEntry(const IndexedFile &file);

    // The whole map (18 keys). `previewMesh` is the file the 3D preview
    // shows, if the asset has one.
    static QVariantMap build(const AssetSummary &asset, const QList<TagValue> &tags,
                             const QList<IndexedFile> &files,
                             const QList<IndexedFile> &materialFiles,
                             const std::optional<IndexedFile> &previewMesh);
};
