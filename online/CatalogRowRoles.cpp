#include "online/CatalogRowRoles.h"

QHash<int, QByteArray> CatalogRowRoles::catalogRoleNames()
{
    return {
        {CatalogAssetIdRole, "catalogAssetId"},
        {CreatorSlugRole, "creatorSlug"},
        {CreatorNameRole, "creatorName"},
        {AssetNameRole, "assetName"},
        {AssetTypeSlugRole, "assetTypeSlug"},
        {AssetTypeNameRole, "assetTypeName"},
        {LicenseRole, "license"},
        {OriginalUrlRole, "originalUrl"},
        {ThumbnailUrlRole, "thumbnailUrl"},
        {DescriptionRole, "description"},
        {TagsRole, "tags"},
        {SourceRole, "source"},
    };
}
