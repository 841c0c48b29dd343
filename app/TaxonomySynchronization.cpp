/*
 * Works out an asset's tags from its summary and files, and turns tag names into taxonomy
 * classifications. Both derivedTags overloads run through one template, so either file type gives
 * tags by the same rules. Each writer hands the database a complete new list for one asset.
 * writeClassifications reads the tags back from the database, so new derived tags count only if
 * writeDerivedTags ran first.
 */
#include "app/TaxonomySynchronization.h"

#include "library/AssetAnalyzer.h"
#include "library/Database.h"
#include "library/DerivedMetadataStore.h"
#include "library/ParallelRanges.h"
#include "library/Taxonomy.h"

namespace {

const QString Analyzer = QStringLiteral("analyzer");
const QString FileName = QStringLiteral("filename");

} // namespace

namespace {

// One file kind or the other: only the name, channel, packed map and LOD are read.
template<typename File>
QList<TagValue> tagsOf(const AssetSummary &asset, const QList<File> &files, const Taxonomy &taxonomy)
{
    QList<TagValue> tags;
    // Mesh is independent of the HDRI/Material choice, so an asset can carry "Mesh" and "Material"
    // together. Textures alone mean a material only without a mesh: 3 textures give "Material",
    // but 3 textures beside a mesh, with hasMaterial false, give just "Mesh".
    if (asset.hasMesh)
        tags.append({QStringLiteral("Mesh"), Analyzer});
    // An HDRI's images are textures too, but it is never a material.
    if (asset.hasHdri)
        tags.append({QStringLiteral("HDRI"), Analyzer});
    else if (asset.hasMaterial || (asset.textures > 0 && !asset.hasMesh))
        tags.append({QStringLiteral("Material"), Analyzer});

    // Repeats are kept: two files with the same channel add that tag twice.
    for (const File &file : files) {
        const QStringList semantic = AssetAnalyzer::semanticTags(file.name, taxonomy);
        for (const QString &tag : semantic)
            tags.append({tag, FileName});
        if (!file.channel.isEmpty())
            tags.append({file.channel, Analyzer});
        if (!file.packed.isEmpty())
            tags.append({file.packed, Analyzer});
        // Zero is a real level and gives "LOD0"; a negative value adds no tag.
        if (file.lod >= 0)
            tags.append({QStringLiteral("LOD%1").arg(file.lod), Analyzer});
    }
    return tags;
}

} // namespace

QList<TagValue> TaxonomySynchronization::derivedTags(const AssetSummary &asset,
                                                     const QList<IndexedFile> &files,
                                                     const Taxonomy &taxonomy)
{
    return tagsOf(asset, files, taxonomy);
}

QList<TagValue> TaxonomySynchronization::derivedTags(const AssetSummary &asset,
                                                     const QList<MemberFileParts> &files,
                                                     const Taxonomy &taxonomy)
{
    return tagsOf(asset, files, taxonomy);
}

QList<AssetClassification> TaxonomySynchronization::classificationsForTags(const QStringList &tagNames,
                                                                           const Taxonomy &taxonomy)
{
    QList<AssetClassification> classifications;
    const QStringList ids = taxonomy.classificationsForTags(tagNames);
    classifications.reserve(ids.size());
    for (const QString &id : ids)
        classifications.append({id, taxonomy.node(id).kind, QString()});
    return classifications;
}

bool TaxonomySynchronization::writeDerivedTags(Database &database, const AssetSummary &asset,
                                               const Taxonomy &taxonomy, QString *error)
{
    // Files are looked up by the asset's id, while its tags are stored under its key.
    return database.replaceDerivedTagsForAsset(
        asset.key, derivedTags(asset, database.files(asset.id), taxonomy), error);
}

bool TaxonomySynchronization::writeClassifications(Database &database, const AssetSummary &asset,
                                                   const Taxonomy &taxonomy, QString *error)
{
    QStringList names;
    const QList<TagValue> tags = database.tagsForAsset(asset.key);
    names.reserve(tags.size());
    for (const TagValue &tag : tags)
        names.append(tag.name);
    // Also called when no name matches, passing an empty list with the current signature.
    return database.replaceClassificationsForAsset(
        asset.key, classificationsForTags(names, taxonomy), taxonomy.signature, error);
}
