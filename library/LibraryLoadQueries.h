#pragma once

#include <QString>

// The statements a whole-library load runs. One text each, so the refresh
// benchmark's floor reads exactly the rows the load reads.
namespace LibraryLoadQueries {

// Every listed asset with its file aggregates, favourite flag and its
// preview file's recorded size and time, by name (ties by id). The files are summed per asset first, walking the member
// table in asset order: grouping the joined rows instead sorted every
// asset's whole row once per member file, twice the time at 100,000 files.
inline QString assetRows()
{
    return QStringLiteral(
        "SELECT a.id,a.key,a.name,a.folder,a.preview,a.preview_alias,a.preview_source,"
        "g.meshes,g.textures,g.archives,g.has_mesh,g.has_material,g.has_hdri,g.has_lod,g.has_packed,"
        "EXISTS(SELECT 1 FROM favorites fav WHERE fav.asset_key=a.key),g.preview_size,g.preview_modified FROM ("
        "SELECT af.asset_id AS id,"
        "SUM(CASE WHEN f.type='Mesh' AND f.size>10240 THEN 1 ELSE 0 END) AS meshes,"
        "SUM(CASE WHEN f.type='Texture' AND COALESCE(f.preview_alias,'')='' AND "
        "f.size>10240 THEN 1 ELSE 0 END) AS textures,"
        "SUM(CASE WHEN f.type='Archive' AND f.size>10240 THEN 1 ELSE 0 END) AS archives,"
        "MAX(CASE WHEN f.type='Mesh' AND f.size>10240 THEN 1 ELSE 0 END) AS has_mesh,"
        "MAX(CASE WHEN f.type='Material' THEN 1 ELSE 0 END) AS has_material,"
        "MAX(CASE WHEN f.type='HDRI' THEN 1 ELSE 0 END) AS has_hdri,"
        "MAX(CASE WHEN f.lod>=0 THEN 1 ELSE 0 END) AS has_lod,"
        "MAX(CASE WHEN COALESCE(f.packed,'')<>'' AND COALESCE(f.preview_alias,'')='' THEN 1 "
        "ELSE 0 END) AS has_packed,"
        "MAX(CASE WHEN f.path=pa.preview THEN f.size END) AS preview_size,"
        "MAX(CASE WHEN f.path=pa.preview THEN f.modified END) AS preview_modified "
        "FROM asset_files af JOIN files f ON f.id=af.file_id JOIN assets pa ON pa.id=af.asset_id "
        "GROUP BY af.asset_id) g "
        "JOIN assets a ON a.id=g.id WHERE NOT EXISTS(SELECT 1 FROM asset_exclusions e WHERE "
        "e.asset_key=a.key) ORDER BY lower(a.name),a.id");
}

// Every asset's member files, grouped by asset; with `withParts`, also the
// parts of each name the tag derivation reads.
inline QString assetMembers(bool withParts = false)
{
    return QStringLiteral("SELECT af.asset_id,f.path,f.name,f.preview_alias,f.type%1 FROM asset_files af JOIN "
                          "files f ON f.id=af.file_id ORDER BY af.asset_id,f.name,f.path")
        .arg(withParts ? QStringLiteral(",f.channel,f.packed,f.lod") : QString());
}

// Ordered within a key exactly as Database::tagsForAsset orders it.
inline QString tags()
{
    return QStringLiteral("SELECT at.asset_key,t.display_name FROM asset_tags at JOIN tags t "
                          "ON t.id=at.tag_id ORDER BY at.asset_key,lower(t.display_name),at.source");
}

// Ordered within a key exactly as Database::classificationsForAsset orders it.
inline QString classifications()
{
    return QStringLiteral("SELECT asset_key,taxonomy_path,facet,taxonomy_signature FROM "
                          "asset_classifications ORDER BY asset_key,taxonomy_path,facet");
}

} // namespace LibraryLoadQueries
