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

QList<TagValue> TaxonomySynchronization::derivedTags(const AssetSummary &asset,
                                                     const QList<IndexedFile> &files,
                                                     const Taxonomy &taxonomy)
{
    QList<TagValue> tags;
    if (asset.hasMesh)
        tags.append({QStringLiteral("Mesh"), Analyzer});
    // An HDRI's images are textures too, but it is never a material.
    if (asset.hasHdri)
        tags.append({QStringLiteral("HDRI"), Analyzer});
    else if (asset.hasMaterial || (asset.textures > 0 && !asset.hasMesh))
        tags.append({QStringLiteral("Material"), Analyzer});

    for (const IndexedFile &file : files) {
        const QStringList semantic = AssetAnalyzer::semanticTags(file.name, taxonomy);
        for (const QString &tag : semantic)
            tags.append({tag, FileName});
        if (!file.channel.isEmpty())
            tags.append({file.channel, Analyzer});
        if (!file.packed.isEmpty())
            tags.append({file.packed, Analyzer});
        if (file.lod >= 0)
            tags.append({QStringLiteral("LOD%1").arg(file.lod), Analyzer});
    }
    return tags;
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
    return database.replaceClassificationsForAsset(
        asset.key, classificationsForTags(names, taxonomy), taxonomy.signature, error);
}

namespace {

// The derived tags and classifications of every asset of `inputs`, one entry
// per listed asset in the listing's order. Tags are worked out on several
// threads; the display name a classification reads for a tag is the stored
// one, or for a name new to the library the form it first takes in this
// order, as writing the assets one after the other would leave it.
QList<DerivedMetadataStore::Derived> derive(const DerivedMetadataStore::Inputs &inputs,
                                            const Taxonomy &taxonomy)
{
    const qsizetype count = inputs.assets.size();
    QList<DerivedMetadataStore::Derived> results(count);
    static const QList<IndexedFile> NoFiles;
    parallelRanges(
        size_t(count),
        [&](size_t begin, size_t end) {
            DerivedMetadataStore::NameCache names;
            for (size_t i = begin; i < end; ++i) {
                const AssetSummary &asset = inputs.assets.at(qsizetype(i));
                const auto files = inputs.files.constFind(asset.id);
                results[qsizetype(i)].key = asset.key;
                results[qsizetype(i)].tags = DerivedMetadataStore::storedTags(
                    TaxonomySynchronization::derivedTags(
                        asset, files == inputs.files.cend() ? NoFiles : *files, taxonomy),
                    names);
            }
        },
        1024, 8);

    // The names a classification reads: the stored display name of each
    // tag, or for a name new to the library the form it first takes in this
    // order.
    QHash<QString, QString> displayNames = inputs.tagDisplayNames;
    QList<QStringList> names(count);
    for (qsizetype i = 0; i < count; ++i) {
        QStringList &assetNames = names[i];
        assetNames = inputs.keptTagNames.value(results.at(i).key);
        for (const DerivedMetadataStore::Tag &tag : std::as_const(results.at(i).tags)) {
            auto display = displayNames.constFind(tag.normalized);
            if (display == displayNames.cend())
                display = displayNames.insert(tag.normalized, tag.display);
            assetNames.append(*display);
        }
    }

    // Assets of one kind carry the same few names: the classifications of a
    // set of names are worked out once per thread.
    parallelRanges(
        size_t(count),
        [&](size_t begin, size_t end) {
            QHash<QStringList, QList<AssetClassification>> known;
            for (size_t i = begin; i < end; ++i) {
                QStringList set = names.at(qsizetype(i));
                set.sort();
                set.removeDuplicates();
                auto found = known.constFind(set);
                if (found == known.cend())
                    found = known.insert(set, TaxonomySynchronization::classificationsForTags(set, taxonomy));
                results[qsizetype(i)].classifications = *found;
            }
        },
        2048, 8);
    return results;
}

} // namespace

bool synchronizeTaxonomyForKeys(Database &database, const Taxonomy &taxonomy,
                                const QSet<QString> &keys, QStringList *messages,
                                const std::function<bool()> &cancelled,
                                const std::function<void(const char *)> &reached)
{
    if (!taxonomy.loaded || keys.isEmpty())
        return true;
    const auto fail = [messages](const QString &text) {
        if (messages)
            messages->append(text);
        return false;
    };
    const auto stopped = [&cancelled] { return cancelled && cancelled(); };
    const auto step = [&reached](const char *name) {
        if (reached)
            reached(name);
    };
    // Not a success: nothing of the pass was written, and the keys stay
    // unmarked for the next start.
    const QString notDone =
        QStringLiteral("Deriving tags was stopped before it was saved; it resumes at the next start.");

    DerivedMetadataStore store(database);
    DerivedMetadataStore::Inputs inputs;
    QString error;
    if (!store.read(keys, &inputs, &error))
        return fail(error);
    step("derivation-read");
    if (stopped())
        return fail(notDone);
    QList<DerivedMetadataStore::Derived> results = derive(inputs, taxonomy);
    if (stopped())
        return fail(notDone);

    bool changed = false;
    if (!store.beginWrite(kDerivationLockWaitMs, &changed, &error))
        return fail(error);
    if (changed) {
        // Another connection wrote since the read (a user's tag edit, a scan
        // of another folder): read again, now that nothing else can write
        // before this transaction ends.
        if (!store.read(keys, &inputs, &error))
            return fail(error);
        results = derive(inputs, taxonomy);
    }
    if (!store.write(results, taxonomy.signature, &error))
        return fail(error);
    step("derivation-written");
    if (stopped()) {
        store.rollback();
        return fail(notDone);
    }
    if (!store.commit(&error))
        return fail(error);
    step("derivation-committed");
    return true;
}
