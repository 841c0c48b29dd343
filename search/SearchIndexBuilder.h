#pragma once

#include "search/SearchIndex.h"

#include <QHash>

#include <memory>

// Builds a SearchIndex: the entries are tokenised and their prefix keys
// collected on several threads, each over a run of consecutive entries, and
// the runs are then merged in order, so the index is the same whatever the
// number of threads (tokens numbered in order of first appearance, postings
// ascending). Runs on the caller's thread, which it blocks until done.
class SearchIndexBuilder
{
public:
    static std::shared_ptr<const SearchIndex> build(const QList<AssetSummary> &assets,
                                                    const QHash<qint64, QStringList> &tagsByAssetId,
                                                    const QList<OnlineCatalogAsset> &catalogAssets,
                                                    int threadCount = 0, const QStringList &libraryFolders = {});
};
