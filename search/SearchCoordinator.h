#pragma once

#include "library/AssetSummary.h"
#include "online/OnlineCatalogAsset.h"
#include "search/SearchIndex.h"
#include "search/SearchQuery.h"
#include "search/UnifiedSearchResultSnapshot.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <limits>
#include <memory>

// Runs the global search, the online catalog search and Quick Search off the
// GUI thread: each has its own 45 ms debounce, stored parameters and request
// generation; passes run one at a time on a private one-thread pool over the
// index current when their timer fired, and their results are emitted on the
// coordinator's thread only while their generation is still current.
//
// The index is an immutable snapshot shared by pointer to const; the passes
// and scorings below are pure functions over it and may run on any thread.
class SearchCoordinator : public QObject
{
    Q_OBJECT

public:
    using SearchIndex = ::SearchIndex;
    using IndexPointer = std::shared_ptr<const SearchIndex>;

    // A result candidate: its score and its position in the index's entries.
    struct RankedPair
    {
        int score = 0;
        int position = 0;
    };

    static constexpr int NoMatch = std::numeric_limits<int>::max();

    // Never null; an index without entries when both lists are empty. A
    // library asset's folder words are those of its folder's path below the
    // innermost of `libraryFolders` holding it (none outside them).
    static IndexPointer buildIndex(const QList<AssetSummary> &assets, const QHash<qint64, QStringList> &tagsByAssetId,
                                   const QList<OnlineCatalogAsset> &catalogAssets,
                                   const QStringList &libraryFolders = {});
    // `previous` itself when it was built from sources equal to these (the
    // build is deterministic, so a new one would be the same index), else a
    // new build: a reload of an unchanged library builds no second index
    // beside the one in use.
    static IndexPointer buildIndex(const QList<AssetSummary> &assets, const QHash<qint64, QStringList> &tagsByAssetId,
                                   const QList<OnlineCatalogAsset> &catalogAssets, const IndexPointer &previous,
                                   const QStringList &libraryFolders = {});

    // Passes. A null index answers as an index without entries.
    static QList<UnifiedSearchResultSnapshot> runFastPass(const IndexPointer &index, const SearchQuery &preparedQuery,
                                                          int limit, const QString &typeFilter, bool localOnly);
    static QList<UnifiedSearchResultSnapshot> runFullPass(const IndexPointer &index, const SearchQuery &preparedQuery,
                                                          int limit, const QString &typeFilter, bool localOnly,
                                                          int *totalMatchCount);
    static QList<UnifiedSearchResultSnapshot> mergeResults(const QList<UnifiedSearchResultSnapshot> &fastRows,
                                                           const QList<UnifiedSearchResultSnapshot> &fullRows,
                                                           int limit);
    static QList<OnlineCatalogAsset> runOnline(const IndexPointer &index, const QString &text, const QString &creator,
                                               const QString &assetType, int *totalMatchCount);
    static QString resultKey(const UnifiedSearchResultSnapshot &snapshot);
    static bool compareRanked(const RankedPair &a, const RankedPair &b, const SearchIndex &index);

    // Scoring. Lower is better; NoMatch rejects and is never added to.
    // The prepared query has every term and phrase replaced by its compact text.
    static SearchQuery prepareQuery(const SearchQuery &query);
    static int fieldScore(bool phrase, const QString &s, const SearchIndex::Field &field);
    static int entryScore(bool phrase, const QString &s, const SearchIndex::Entry &entry);
    static int queryScore(const SearchIndex::Entry &entry, const SearchQuery &preparedQuery);
    static int fastTermScore(const SearchIndex::Entry &entry, const QString &term);
    static bool fastPhraseMatch(const SearchIndex::Entry &entry, const QString &phrase);
    static bool matchesFilter(const SearchIndex::Entry &entry, const SearchFilter &filter);
    // The type filter's name of an entry; the index's typeName() gives the
    // same without spelling the entry out.
    static QString entryTypeName(const SearchIndex::Entry &entry);

    explicit SearchCoordinator(QObject *parent = nullptr);
    // Discards searches not yet started and waits for the running one.
    ~SearchCoordinator() override;

    // Installs an index in place of the current one and invalidates every
    // search in flight; starts no search (callers submit again). Returns the
    // index it replaced, which a caller may free off its own thread (a large
    // index takes a while to free).
    IndexPointer setIndex(IndexPointer index);
    const IndexPointer &index() const { return m_index; }
    void setSources(const QList<AssetSummary> &assets, const QHash<qint64, QStringList> &tagsByAssetId,
                    const QList<OnlineCatalogAsset> &catalogAssets);

    // A blank text stops the global and Quick Search timers (nothing is
    // emitted); the online search runs for any text.
    void submitGlobal(const QString &text, const QString &typeFilter, bool localOnly);
    void submitOnline(const QString &text, const QString &creator, const QString &assetType);
    void submitQuickSearch(const QString &text, bool localOnly);

signals:
    void globalFastResultsReady(const QList<UnifiedSearchResultSnapshot> &results);
    void globalResultsReady(const QList<UnifiedSearchResultSnapshot> &results, int totalMatchCount);
    void onlineResultsReady(const QList<OnlineCatalogAsset> &results, int totalMatchCount);
    void quickSearchFastResultsReady(const QList<UnifiedSearchResultSnapshot> &results);
    void quickSearchResultsReady(const QList<UnifiedSearchResultSnapshot> &results, int totalMatchCount);

private:
    friend class TestSearchCoordinator; // reaches the pool to hold it busy

    // What a global or Quick Search runnable needs besides its parameters.
    struct LocalSearch
    {
        int fastLimit;
        int fullLimit;
        qint64 SearchCoordinator::*generation;
        void (SearchCoordinator::*fastReady)(const QList<UnifiedSearchResultSnapshot> &);
        void (SearchCoordinator::*ready)(const QList<UnifiedSearchResultSnapshot> &, int);
    };

    void startGlobalWork();
    void startOnlineWork();
    void startQuickSearchWork();
    void startLocalSearch(const LocalSearch &search, const QString &text, const QString &typeFilter, bool localOnly,
                          int priority);

    QTimer m_globalTimer;
    QTimer m_onlineTimer;
    QTimer m_quickTimer;
    QThreadPool m_pool;
    IndexPointer m_index;
    QString m_globalText;
    QString m_globalTypeFilter;
    bool m_globalLocalOnly = false;
    QString m_onlineText;
    QString m_onlineCreator;
    QString m_onlineAssetType;
    QString m_quickText;
    bool m_quickLocalOnly = false;
    qint64 m_globalGeneration = 0;
    qint64 m_onlineGeneration = 0;
    qint64 m_quickGeneration = 0;
};
