#include "search/SearchIndexBuilder.h"

#include "library/AssetAnalyzer.h"

#include <QThread>

#include <algorithm>
#include <numeric>
#include <thread>

namespace {

using EntryTokens = SearchIndex::EntryTokens;

// Plain UTF-16 code-unit order (no code-point or locale adjustment), so that
// ranking is the same on every platform and Qt version.
bool lessByCodeUnits(const QString &a, const QString &b)
{
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
}

// The library folders as prefixes of the folders below them ("/" ended),
// innermost first, so the first that holds a folder is its own.
QStringList folderPrefixes(const QStringList &libraryFolders)
{
    QStringList prefixes;
    for (QString folder : libraryFolders) {
        while (folder.endsWith(u'/'))
            folder.chop(1);
        prefixes.append(folder + u'/');
    }
    std::stable_sort(prefixes.begin(), prefixes.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return prefixes;
}

// The part of `folder` below its library folder; empty for the library
// folder itself and for a folder outside all of them, whose words would be
// those of the user's own disk layout.
QStringView pathBelow(const QString &folder, const QStringList &prefixes)
{
    for (const QString &prefix : prefixes) {
        if (folder.size() > prefix.size() && folder.startsWith(prefix))
            return QStringView(folder).sliced(prefix.size());
    }
    return {};
}

// The tokens of one run of consecutive entries, numbered in the run's own
// vocabulary, and the run's prefix keys.
class Run
{
public:
    Run(const SearchIndex &index, const QHash<qint64, QStringList> &tagsByAssetId, const QStringList &folderPrefixes,
        int begin, int end)
        : m_index(index), m_tagsByAssetId(tagsByAssetId), m_folderPrefixes(folderPrefixes), m_begin(begin), m_end(end)
    {
    }

    void tokenize()
    {
        const int count = m_end - m_begin;
        entries.reserve(size_t(count));
        foldedNames.reserve(size_t(count));
        flags.reserve(size_t(count));
        for (int p = m_begin; p < m_end; ++p) {
            prefixes.beginEntry(p);
            if (p < m_index.localCount)
                addLocal(m_index.assets.at(p));
            else
                addOnline(m_index.catalog.at(p - m_index.localCount));
        }
    }

    QStringList vocabulary;
    std::vector<int> tokenIds;        // into vocabulary
    std::vector<int> fieldTokenCounts;
    std::vector<EntryTokens> entries; // offsets within this run
    std::vector<QString> foldedNames;
    std::vector<quint8> flags;
    std::vector<quint8> resolutionBits; // catalog entries only
    SearchPrefixIndex::Builder prefixes;

private:
    struct TokenizedField
    {
        std::vector<int> ids;
        QString text;
    };

    TokenizedField tokenizeField(const QString &source)
    {
        TokenizedField field;
        const QStringList tokens = AssetAnalyzer::tokens(source);
        field.ids.reserve(size_t(tokens.size()));
        for (const QString &token : tokens) {
            auto it = m_ids.constFind(token);
            if (it == m_ids.constEnd()) {
                it = m_ids.insert(token, int(vocabulary.size()));
                vocabulary.append(token);
            }
            field.ids.push_back(*it);
        }
        field.text = tokens.size() == 1 ? vocabulary.at(field.ids.front()) : tokens.join(QString());
        return field;
    }

    // Fields whose source strings repeat across a library (tags, creators,
    // types) are tokenised once per run.
    const TokenizedField &sharedField(const QString &source)
    {
        auto it = m_shared.constFind(source);
        if (it == m_shared.constEnd())
            it = m_shared.insert(source, tokenizeField(source));
        return *it;
    }

    void append(const TokenizedField &field, bool keyed)
    {
        tokenIds.insert(tokenIds.end(), field.ids.begin(), field.ids.end());
        fieldTokenCounts.push_back(int(field.ids.size()));
        if (!keyed)
            return;
        prefixes.addPrefixes(field.text);
        for (const int id : field.ids)
            prefixes.addPrefixes(vocabulary.at(id));
    }

    void appendOwned(const QString &source, bool keyed)
    {
        TokenizedField field = tokenizeField(source);
        append(field, keyed);
        // The prefix keys view the text; keep it alive until the index is built.
        if (keyed && field.ids.size() > 1)
            m_texts.push_back(std::move(field.text));
    }

    // An asset's folder words: tokenised once per folder of the run (the
    // rows of one folder share its text and mostly come together).
    const TokenizedField &folderField(const QString &folder)
    {
        if (m_lastFolder.isSharedWith(folder) && m_lastFolderField)
            return *m_lastFolderField;
        auto it = m_folderFields.constFind(folder);
        if (it == m_folderFields.constEnd())
            it = m_folderFields.insert(folder, tokenizeField(pathBelow(folder, m_folderPrefixes).toString()));
        m_lastFolder = folder;
        m_lastFolderField = &*it;
        return *it;
    }

    void beginEntry(int fileCount, int tagCount)
    {
        entries.push_back({qsizetype(tokenIds.size()), qsizetype(fieldTokenCounts.size()), fileCount, tagCount});
    }

    void addLocal(const AssetSummary &asset)
    {
        const auto tags = m_tagsByAssetId.constFind(asset.id);
        const QStringList *tagList = tags != m_tagsByAssetId.constEnd() ? &*tags : nullptr;
        beginEntry(int(asset.fileNames.size()), tagList ? int(tagList->size()) : 0);
        appendOwned(asset.name, true);
        fieldTokenCounts.push_back(0); // creator
        for (const QString &fileName : asset.fileNames)
            appendOwned(fileName, false);
        if (tagList) {
            for (const QString &tag : *tagList)
                append(sharedField(tag), true);
        }
        // The folder words in the type's place (unkeyed, as the type's).
        append(folderField(asset.folder), false);
        fieldTokenCounts.push_back(0); // description
        foldedNames.push_back(asset.name.toCaseFolded());

        quint8 bits = asset.hasMesh                              ? SearchIndex::MeshType
            : (asset.hasMaterial || asset.textures > 0)          ? SearchIndex::MaterialType
            : asset.hasHdri                                      ? SearchIndex::HdriType
                                                                 : SearchIndex::AssetType;
        if (asset.hasLod)
            bits |= SearchIndex::HasLod;
        if (asset.hasPacked)
            bits |= SearchIndex::HasPacked;
        flags.push_back(bits);
    }

    void addOnline(const OnlineCatalogAsset &asset)
    {
        beginEntry(0, int(asset.tags.size()));
        const size_t nameStart = tokenIds.size();
        appendOwned(asset.assetName, true);
        const size_t nameEnd = tokenIds.size();
        append(sharedField(asset.creatorName + u' ' + asset.creatorSlug), true);
        const size_t tagsStart = tokenIds.size();
        for (const QString &tag : asset.tags)
            append(sharedField(tag), true);
        const size_t tagsEnd = tokenIds.size();
        append(sharedField(asset.assetTypeName + u' ' + asset.assetTypeSlug), false);
        appendOwned(asset.description, false);
        foldedNames.push_back(asset.assetName.toCaseFolded());

        quint8 resolutions = 0;
        auto collect = [&](size_t from, size_t to) {
            for (size_t i = from; i < to; ++i) {
                const qsizetype label = SearchIndex::resolutionLabels().indexOf(vocabulary.at(tokenIds[i]));
                if (label >= 0)
                    resolutions |= quint8(1u << label);
            }
        };
        collect(nameStart, nameEnd);
        collect(tagsStart, tagsEnd);
        resolutionBits.push_back(resolutions);

        const QString &slug = asset.assetTypeSlug;
        quint8 bits = slug == u"hdri"                                ? SearchIndex::HdriType
            : slug == u"3d-model"                                    ? SearchIndex::MeshType
            : (slug == u"pbr-material" || slug == u"sbsar")          ? SearchIndex::MaterialType
                                                                     : SearchIndex::OtherType;
        // The catalog has no file analysis; guess the flags from the words
        // (deliberately loose: "normal" holds "orm").
        const QString words =
            AssetAnalyzer::tokens(asset.assetName + u' ' + asset.description + u' ' + asset.tags.join(u' '))
                .join(QString());
        if (words.contains(QLatin1String("lod")))
            bits |= SearchIndex::HasLod;
        if (words.contains(QLatin1String("packed")) || words.contains(QLatin1String("orm"))
            || words.contains(QLatin1String("arm")))
            bits |= SearchIndex::HasPacked;
        flags.push_back(bits);
    }

    const SearchIndex &m_index;
    const QHash<qint64, QStringList> &m_tagsByAssetId;
    const QStringList &m_folderPrefixes;
    int m_begin;
    int m_end;
    QHash<QString, int> m_ids;
    QHash<QString, TokenizedField> m_shared;
    QHash<QString, TokenizedField> m_folderFields;
    QString m_lastFolder;
    const TokenizedField *m_lastFolderField = nullptr;
    std::vector<QString> m_texts;
};

template<typename Work>
void runParallel(size_t count, Work work)
{
    std::vector<std::thread> threads;
    threads.reserve(count > 0 ? count - 1 : 0);
    for (size_t i = 1; i < count; ++i)
        threads.emplace_back(work, i);
    if (count > 0)
        work(size_t(0));
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace

std::shared_ptr<const SearchIndex> SearchIndexBuilder::build(const QList<AssetSummary> &assets,
                                                            const QHash<qint64, QStringList> &tagsByAssetId,
                                                            const QList<OnlineCatalogAsset> &catalogAssets,
                                                            int threadCount, const QStringList &libraryFolders)
{
    auto index = std::make_shared<SearchIndex>();
    // The library rows are the grid's own list, shared: the grid keeps its
    // favourite changes beside the rows, so only removing an asset copies it.
    // The catalog list is never edited in place.
    index->assets = assets;
    index->catalog = catalogAssets;
    index->sourceTagsDigest = SearchIndex::tagsDigest(assets, tagsByAssetId);
    index->libraryFolders = libraryFolders;
    const QStringList prefixes = folderPrefixes(libraryFolders);
    index->localCount = int(assets.size());
    const int total = int(assets.size() + catalogAssets.size());
    index->onlineEntries.resize(catalogAssets.size());
    std::iota(index->onlineEntries.begin(), index->onlineEntries.end(), index->localCount);

    // Runs of a few thousand entries at least, so that small indexes stay on one thread.
    if (threadCount <= 0)
        threadCount = std::max(1, QThread::idealThreadCount());
    const int runCount = std::clamp(total / 4096, 1, threadCount);
    std::vector<std::unique_ptr<Run>> runs;
    for (int r = 0; r < runCount; ++r)
        runs.push_back(std::make_unique<Run>(*index, tagsByAssetId, prefixes, int(qint64(total) * r / runCount),
                                             int(qint64(total) * (r + 1) / runCount)));
    runParallel(runs.size(), [&runs](size_t r) { runs[r]->tokenize(); });

    // One vocabulary: each run's tokens in its own order of first appearance
    // keep the order of first appearance over all entries.
    QHash<QString, int> ids;
    std::vector<std::vector<int>> toGlobal(runs.size());
    for (size_t r = 0; r < runs.size(); ++r) {
        toGlobal[r].reserve(size_t(runs[r]->vocabulary.size()));
        for (const QString &token : std::as_const(runs[r]->vocabulary)) {
            auto it = ids.constFind(token);
            if (it == ids.constEnd()) {
                it = ids.insert(token, int(index->vocabulary.size()));
                index->vocabulary.append(token);
            }
            toGlobal[r].push_back(*it);
        }
    }

    qsizetype tokenTotal = 0;
    qsizetype fieldTotal = 0;
    std::vector<qsizetype> tokenBase(runs.size());
    std::vector<qsizetype> fieldBase(runs.size());
    for (size_t r = 0; r < runs.size(); ++r) {
        tokenBase[r] = tokenTotal;
        fieldBase[r] = fieldTotal;
        tokenTotal += qsizetype(runs[r]->tokenIds.size());
        fieldTotal += qsizetype(runs[r]->fieldTokenCounts.size());
    }
    index->tokenIds.resize(tokenTotal);
    index->fieldTokenCounts.resize(fieldTotal);
    index->entryTokens.resize(total);
    index->flags.resize(size_t(total));
    std::vector<QString> foldedNames(static_cast<size_t>(total));
    runParallel(runs.size(), [&](size_t r) {
        Run &run = *runs[r];
        const std::vector<int> &map = toGlobal[r];
        int *ids = index->tokenIds.data() + tokenBase[r];
        for (const int id : run.tokenIds)
            *ids++ = map[size_t(id)];
        std::copy(run.fieldTokenCounts.begin(), run.fieldTokenCounts.end(),
                  index->fieldTokenCounts.data() + fieldBase[r]);
        const int begin = int(qint64(total) * qint64(r) / qint64(runs.size()));
        for (size_t i = 0; i < run.entries.size(); ++i) {
            EntryTokens entry = run.entries[i];
            entry.firstToken += tokenBase[r];
            entry.firstField += fieldBase[r];
            index->entryTokens[begin + qsizetype(i)] = entry;
            index->flags[size_t(begin) + i] = run.flags[i];
            foldedNames[size_t(begin) + i] = std::move(run.foldedNames[i]);
        }
    });
    for (const auto &run : runs)
        index->catalogResolutionBits.insert(index->catalogResolutionBits.end(), run->resolutionBits.begin(),
                                            run->resolutionBits.end());

    // Per token, the ascending positions holding it and the kinds of field
    // it is found in there: counted, then filled.
    const size_t vocabularySize = size_t(index->vocabulary.size());
    std::vector<quint32> starts(vocabularySize + 1, 0);
    std::vector<int> last(vocabularySize, -1);
    std::vector<quint32> slot(vocabularySize, 0); // the posting filled for the current entry
    // Calls visit(token, position, field bit, first) once per token of each
    // entry, in position order; first tells the entry's first occurrence.
    const auto forEachToken = [&](auto &&visit) {
        std::fill(last.begin(), last.end(), -1);
        for (int p = 0; p < total; ++p) {
            const EntryTokens &layout = index->entryTokens.at(p);
            const int fieldCount = 4 + layout.fileCount + layout.tagCount;
            const int *counts = index->fieldTokenCounts.constData() + layout.firstField;
            const int *ids = index->tokenIds.constData() + layout.firstToken;
            for (int f = 0; f < fieldCount; ++f) {
                // Fields are stored as name, creator, file names, tags, type, description.
                const quint8 bit = f == 0                                       ? quint8(SearchIndex::NameField)
                    : f == 1                                                    ? quint8(SearchIndex::CreatorField)
                    : f < 2 + layout.fileCount                                  ? quint8(SearchIndex::FileNameField)
                    : f < 2 + layout.fileCount + layout.tagCount                ? quint8(SearchIndex::TagField)
                    : f == 2 + layout.fileCount + layout.tagCount               ? quint8(SearchIndex::TypeField)
                                                                                : quint8(0);
                for (int i = 0; i < counts[f]; ++i) {
                    const size_t v = size_t(*ids++);
                    const bool first = last[v] != p;
                    last[v] = p;
                    quint8 bits = bit;
                    if (f == 0 && counts[f] == 1)
                        bits |= SearchIndex::WholeName;
                    if (f > 0 && bit && i == 0)
                        bits |= SearchIndex::FirstPastName;
                    if (f > 0 && bit && i == counts[f] - 1)
                        bits |= SearchIndex::LastPastName;
                    visit(v, p, bits, first);
                }
            }
        }
    };
    forEachToken([&](size_t v, int, quint8, bool first) {
        if (first)
            ++starts[v + 1];
    });
    for (size_t v = 0; v < vocabularySize; ++v)
        starts[v + 1] += starts[v];
    std::vector<qint32> postings(starts[vocabularySize]);
    std::vector<quint8> postingFields(starts[vocabularySize], 0);
    std::vector<quint32> fill(starts.begin(), starts.end() - 1);
    forEachToken([&](size_t v, int p, quint8 bit, bool first) {
        if (first) {
            slot[v] = fill[v]++;
            postings[slot[v]] = p;
        }
        postingFields[slot[v]] |= bit;
    });
    index->setTokenPostings(std::move(starts), std::move(postings), std::move(postingFields));

    std::vector<SearchPrefixIndex::Builder> prefixBuilders;
    prefixBuilders.reserve(runs.size());
    for (auto &run : runs)
        prefixBuilders.push_back(std::move(run->prefixes));
    index->prefixIndex = SearchPrefixIndex::build(prefixBuilders);
    prefixBuilders.clear();

    std::vector<int> byName(static_cast<size_t>(total));
    std::iota(byName.begin(), byName.end(), 0);
    std::sort(byName.begin(), byName.end(),
              [&foldedNames](int a, int b) { return lessByCodeUnits(foldedNames[size_t(a)], foldedNames[size_t(b)]); });
    index->nameRanks.resize(total);
    int rank = 0;
    for (size_t i = 0; i < byName.size(); ++i) {
        if (i > 0 && foldedNames[size_t(byName[i])] != foldedNames[size_t(byName[i - 1])])
            ++rank;
        index->nameRanks[byName[i]] = rank;
    }
    return index;
}
