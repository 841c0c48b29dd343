#pragma once

#include <QByteArray>
#include <QHash>
#include <Qt>

// The roles every catalog-style grid row answers (the online catalog and a
// Sketchfab search), so one QML delegate shows both. Delegates bind to these
// numbers and names: a model adds its own roles from CatalogRoleEnd on, and
// nothing here is ever renumbered.
struct CatalogRowRoles
{
    enum CatalogRole {
        CatalogAssetIdRole = Qt::UserRole + 1, // 257
        CreatorSlugRole,
        CreatorNameRole,
        AssetNameRole,
        AssetTypeSlugRole,
        AssetTypeNameRole,
        LicenseRole,
        OriginalUrlRole,
        ThumbnailUrlRole,
        DescriptionRole,
        TagsRole,
        SourceRole, // 268
        CatalogRoleEnd, // 269: the first role a model may add
    };

    // The QML names of the roles above.
    static QHash<int, QByteArray> catalogRoleNames();
};
