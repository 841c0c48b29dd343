#include "app/DerivationPass.h"

#include "app/TaxonomySynchronization.h"

#include "library/Database.h"
#include "library/ParallelRanges.h"
#include "library/Taxonomy.h"

#include <algorithm>
#include <utility>

namespace {

// Not a success: nothing of the pass was written, and the keys stay unmarked
// for the next start.
const QString NotDone =
    QStringLiteral("Deriving tags was stopped before it was saved; it resumes at the next start.");

// An asset's files in the order the store's read gives them: by name as
// QString compares names (the library's read sorted them by their UTF-8
// bytes, which order a few characters past U+FFFF differently).
QList<MemberFileParts> inNameOrder(const QList<MemberFileParts> &files)
{
    const auto byName = [](const MemberFileParts &a, const MemberFileParts &b) { return a.name < b.name; };
    if (std::is_sorted(files.cbegin(), files.cend(), byName))
        return files;
    QList<MemberFileParts> sorted = files;
    std::stable_sort(sorted.begin(), sorted.end(), byName);
    return sorted;
}

// The derived tags and classifications of every asset of `inputs`, one entry
// per listed asset in the listing's order; `displayNames` gets each tag's
// display name once the results are written. Tags are worked out on several
// threads; the display name a classification reads for a tag is the stored
// one, or for a name new to the library the form it first takes in this
// order, as writing the assets one after the other would leave it.
// `parts`, when given, holds the assets' files instead of `inputs.files`.
QList<DerivedMetadataStore::Derived> derive(const DerivedMetadataStore::Inputs &inputs,
                                            const MemberFilePartsById *parts, const Taxonomy &taxonomy,
                                            QHash<QString, QString> &displayNames)
{
    const qsizetype count = inputs.assets.size();
    QList<DerivedMetadataStore::Derived> results(count);
    static const QList<IndexedFile> NoFiles;
    static const QList<MemberFileParts> NoParts;
    parallelRanges(
        size_t(count),
        [&](size_t begin, size_t end) {
            DerivedMetadataStore::NameCache names;
            for (size_t i = begin; i < end; ++i) {
                const AssetSummary &asset = inputs.assets.at(qsizetype(i));
                results[qsizetype(i)].key = asset.key;
                QList<TagValue> tags;
                if (parts) {
                    const auto files = parts->constFind(asset.id);
                    tags = TaxonomySynchronization::derivedTags(
                        asset, files == parts->cend() ? NoParts : inNameOrder(*files), taxonomy);
                } else {
                    const auto files = inputs.files.constFind(asset.id);
                    tags = TaxonomySynchronization::derivedTags(
                        asset, files == inputs.files.cend() ? NoFiles : *files, taxonomy);
                }
                results[qsizetype(i)].tags = DerivedMetadataStore::storedTags(tags, names);
            }
        },
        1024, 8);

    displayNames = inputs.tagDisplayNames;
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

// The library's tag read orders names by SQLite's lower(), which folds only
// ASCII letters, comparing the UTF-8 bytes.
QByteArray tagOrderKey(const QString &name)
{
    QByteArray key = name.toUtf8();
    for (char &c : key) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return key;
}

} // namespace

DerivationPass::DerivationPass(Database &database, const Taxonomy &taxonomy, QSet<QString> keys)
    : m_database(database), m_taxonomy(taxonomy), m_keys(std::move(keys)), m_store(database)
{
}

bool DerivationPass::skipped() const
{
    return !m_taxonomy.loaded || m_keys.isEmpty();
}

bool DerivationPass::prepare(QStringList *messages, const Cancelled &cancelled, const Reached &reached)
{
    m_results.clear();
    if (skipped())
        return true;
    QString error;
    if (!m_store.read(m_keys, &m_inputs, &error)) {
        if (messages)
            messages->append(error);
        return false;
    }
    return deriveRead(nullptr, messages, cancelled, reached);
}

bool DerivationPass::deriveRead(const MemberFilePartsById *parts, QStringList *messages,
                                const Cancelled &cancelled, const Reached &reached)
{
    if (reached)
        reached("derivation-read");
    if (cancelled && cancelled()) {
        if (messages)
            messages->append(NotDone);
        return false;
    }
    m_results = derive(m_inputs, parts, m_taxonomy, m_displayNames);
    return true;
}

void DerivationPass::noteReadStart()
{
    m_results.clear();
    m_tagsRead = false;
    if (!skipped())
        m_store.noteReadStart();
}

bool DerivationPass::readTags(QStringList *messages)
{
    if (skipped())
        return true;
    QString error;
    m_tagsRead = m_store.readTagsOnly(m_keys, &m_inputs, &error);
    if (!m_tagsRead && messages)
        messages->append(error);
    return m_tagsRead;
}

bool DerivationPass::prepareFrom(const QList<AssetSummary> &rows, const MemberFilePartsById &parts,
                                 QStringList *messages, const Cancelled &cancelled, const Reached &reached)
{
    m_results.clear();
    if (skipped())
        return true;
    if (!m_tagsRead)
        return false;
    DerivedMetadataStore::takeAssets(m_keys, rows, &m_inputs);
    return deriveRead(&parts, messages, cancelled, reached);
}

void DerivationPass::overlay(QHash<QString, QStringList> &tagsByKey,
                             QHash<QString, QList<AssetClassification>> &classificationsByKey) const
{
    // A key listed twice keeps its last entry, as the write does.
    QHash<QString, qsizetype> lastEntry;
    for (qsizetype i = 0; i < m_results.size(); ++i)
        lastEntry.insert(m_results.at(i).key, i);

    for (auto entry = lastEntry.cbegin(); entry != lastEntry.cend(); ++entry) {
        const DerivedMetadataStore::Derived &result = m_results.at(entry.value());
        QList<std::pair<QByteArray, QString>> tags;
        for (const QString &name : m_inputs.keptTagNames.value(result.key))
            tags.append({tagOrderKey(name), name});
        for (const DerivedMetadataStore::Tag &tag : result.tags) {
            const QString display = m_displayNames.value(tag.normalized);
            tags.append({tagOrderKey(display), display});
        }
        std::stable_sort(tags.begin(), tags.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        if (tags.isEmpty()) {
            tagsByKey.remove(result.key);
        } else {
            QStringList names;
            names.reserve(tags.size());
            for (const auto &tag : std::as_const(tags))
                names.append(tag.second);
            tagsByKey.insert(result.key, names);
        }

        // One row per path and facet, trimmed, ordered as the table's key.
        QList<AssetClassification> rows;
        for (const AssetClassification &row : result.classifications) {
            const QString path = row.taxonomyPath.trimmed();
            if (!path.isEmpty())
                rows.append({path, row.facet.trimmed(), m_taxonomy.signature});
        }
        const auto byKey = [](const AssetClassification &a, const AssetClassification &b) {
            return std::pair(a.taxonomyPath.toUtf8(), a.facet.toUtf8())
                   < std::pair(b.taxonomyPath.toUtf8(), b.facet.toUtf8());
        };
        std::sort(rows.begin(), rows.end(), byKey);
        rows.erase(std::unique(rows.begin(), rows.end(),
                               [](const AssetClassification &a, const AssetClassification &b) {
                                   return a.taxonomyPath == b.taxonomyPath && a.facet == b.facet;
                               }),
                   rows.end());
        if (rows.isEmpty())
            classificationsByKey.remove(result.key);
        else
            classificationsByKey.insert(result.key, rows);
    }
}

bool DerivationPass::commit(QStringList *messages, bool *rederived, const Cancelled &cancelled,
                            const Reached &reached)
{
    if (rederived)
        *rederived = false;
    if (skipped())
        return true;
    const auto fail = [messages](const QString &text) {
        if (messages)
            messages->append(text);
        return false;
    };
    if (cancelled && cancelled())
        return fail(NotDone);

    QString error;
    bool changed = false;
    if (!m_store.beginWrite(kDerivationLockWaitMs, &changed, &error))
        return fail(error);
    if (changed) {
        // Another connection wrote since the read (a user's tag edit, a scan
        // of another folder): read again, now that nothing else can write
        // before this transaction ends.
        if (!m_store.read(m_keys, &m_inputs, &error))
            return fail(error);
        m_results = derive(m_inputs, nullptr, m_taxonomy, m_displayNames);
        if (rederived)
            *rederived = true;
    }
    if (!m_store.write(m_results, m_taxonomy.signature, &error))
        return fail(error);
    if (reached)
        reached("derivation-written");
    if (cancelled && cancelled()) {
        m_store.rollback();
        return fail(NotDone);
    }
    if (!m_store.commit(&error))
        return fail(error);
    if (reached)
        reached("derivation-committed");
    return true;
}

bool synchronizeTaxonomyForKeys(Database &database, const Taxonomy &taxonomy,
                                const QSet<QString> &keys, QStringList *messages,
                                const std::function<bool()> &cancelled,
                                const std::function<void(const char *)> &reached)
{
    DerivationPass pass(database, taxonomy, keys);
    return pass.prepare(messages, cancelled, reached) && pass.commit(messages, nullptr, cancelled, reached);
}
