// Search wiring: the search inputs of the QML reach the SearchCoordinator,
// and its results fill the three unified result models.
#include "app/AppController.h"

#include "app/SearchInputRules.h"
#include "search/SearchQuery.h"

namespace {

const QString AiSearchIndexKind = QStringLiteral("aiSearchIndex");
const QString OnlineWorkspace = QStringLiteral("online");

} // namespace

// Both result models share one lookup that asks the grid's model at the moment of the call, so a
// thumbnail made later is found without wiring again. The main and Quick Search signals come in
// two stages, fast results and then full ones, while the online search has a single stage.
void AppController::wireSearch()
{
    // A library result shows the picture its grid tile shows.
    const auto cardImage = [this](const AssetSummary &asset) {
        // An asset without a mesh, or one that keeps a non-empty explicit preview, gets an empty
        // string here, meaning no generated thumbnail stands in for it.
        if (!asset.hasMesh || (keepsExplicitPreview(asset) && !asset.preview.isEmpty()))
            return QString();
        return m_assetsModel.generatedThumbnailUrl(asset.id).toString();
    };
    m_unifiedSearchModel.setLocalImageLookup(cardImage);
    m_quickSearchModel.setLocalImageLookup(cardImage);
    connect(&m_searchCoordinator, &SearchCoordinator::globalFastResultsReady, this,
            &AppController::onGlobalFastResults);
    connect(&m_searchCoordinator, &SearchCoordinator::globalResultsReady, this,
            &AppController::onGlobalResults);
    connect(&m_searchCoordinator, &SearchCoordinator::onlineResultsReady, this,
            &AppController::onOnlineResults);
    connect(&m_searchCoordinator, &SearchCoordinator::quickSearchFastResultsReady, this,
            &AppController::onQuickSearchFastResults);
    connect(&m_searchCoordinator, &SearchCoordinator::quickSearchResultsReady, this,
            &AppController::onQuickSearchResults);
}

// Returned by value, but a QList shares its data until one side is changed, so handing it to a
// worker costs no deep copy.
QList<OnlineCatalogAsset> AppController::catalogAssetsForIndex() const
{
    // Every catalog row, not just the ones the catalog's grid shows now.
    return m_catalog.model()->assets();
}

// Rebuilds the search index only when its catalog differs from the one loaded now. It is also the
// way out for a rebuild that was overtaken by a library load.
void AppController::ensureIndexHoldsCatalog()
{
    const SearchCoordinator::IndexPointer index = m_searchCoordinator.index();
    if (!index)
        return; // the start-up load brings the first one
    const QList<OnlineCatalogAsset> catalog = catalogAssetsForIndex();
    // The sharing test is cheap and settles the common case; only lists with separate storage are
    // compared row by row.
    if (index->catalog.isSharedWith(catalog) || index->catalog == catalog)
        return;
    rebuildAiSearchIndex();
}

// ---------------------------------------------------------------------------
// Main search inputs

void AppController::restartMainSearch()
{
    // Everything is emptied before the new query is submitted, so this reset cannot wipe an answer
    // to it. The lowered flag says that the fast results, which onGlobalFastResults puts in first,
    // are still to come.
    m_mainFastResultsDelivered = false;
    m_mainPendingRemoteRows.clear();
    m_unifiedSearchModel.clear();
    m_searchCoordinator.submitGlobal(m_searchText, m_searchTypeFilter, m_localSearchOnly);
    m_sketchfab.setQuery(mainSketchfabQuery());
}

QString AppController::mainSketchfabQuery() const
{
    return SearchInputRules::mainSketchfabQuery(m_searchText, m_searchTypeFilter, m_localSearchOnly);
}

// The signal goes out before the search restarts, so a directly connected slot still sees the old
// rows; the type and local-only setters restart first.
void AppController::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged();
    restartMainSearch();
}

// One property stands for two stored filters: the online workspace translates its asset type into
// a filter word, the others read the main filter. Neither value is lost when the workspace
// changes.
QString AppController::searchTypeFilter() const
{
    if (m_currentWorkspace == OnlineWorkspace)
        return SearchInputRules::wordForOnlineAssetType(m_onlineAssetType);
    return m_searchTypeFilter;
}

void AppController::setSearchTypeFilter(const QString &filter)
{
    if (!SearchInputRules::isTypeFilterWord(filter))
        return;
    // The online branch leaves the main filter and the main search alone, and setOnlineAssetType
    // emits searchTypeFilterChanged itself.
    if (m_currentWorkspace == OnlineWorkspace) {
        setOnlineAssetType(SearchInputRules::onlineAssetTypeForWord(filter));
        return;
    }
    if (filter == m_searchTypeFilter)
        return;
    m_searchTypeFilter = filter;
    restartMainSearch();
    emit searchTypeFilterChanged();
}

void AppController::setLocalSearchOnly(bool localOnly)
{
    if (localOnly == m_localSearchOnly)
        return;
    m_localSearchOnly = localOnly;
    restartMainSearch();
    emit localSearchOnlyChanged();
}

bool AppController::favoritesOnly() const
{
    return m_assetsModel.favoritesOnly();
}

void AppController::setFavoritesOnly(bool favoritesOnly)
{
    if (favoritesOnly == m_assetsModel.favoritesOnly())
        return;
    m_assetsModel.setFavoritesOnly(favoritesOnly);
    emit favoritesOnlyChanged();
}

void AppController::setCurrentWorkspace(const QString &name)
{
    const QString workspace = SearchInputRules::normalizedWorkspace(name);
    if (workspace.isEmpty() || workspace == m_currentWorkspace)
        return;
    // Stored before the signals, because searchTypeFilter() reads it to choose which filter to
    // report.
    m_currentWorkspace = workspace;
    // Entering "favorites" turns the favorites filter on, and a change to another workspace turns
    // it off again.
    setFavoritesOnly(workspace == QLatin1String("favorites"));
    emit currentWorkspaceChanged();
    // The type filter reads differently in the online workspace.
    emit searchTypeFilterChanged();
}

// The filter has no state of its own: it is written into the search text, and setSearchText
// restarts the search only if that text changed. The leading :: is needed because this member
// hides the free function of the same name.
void AppController::setSearchFilterState(const QString &key, const QString &value, int state)
{
    setSearchText(::setSearchFilterState(m_searchText, key, value, state));
}

int AppController::searchFilterState(const QString &key, const QString &value) const
{
    return ::searchFilterState(m_searchText, key, value);
}

void AppController::setOnlineSearchFilterState(const QString &key, const QString &value, int state)
{
    setOnlineSearchText(::setSearchFilterState(m_onlineSearchText, key, value, state));
}

int AppController::onlineSearchFilterState(const QString &key, const QString &value) const
{
    return ::searchFilterState(m_onlineSearchText, key, value);
}

// ---------------------------------------------------------------------------
// Online search inputs

void AppController::resetOnlineResults()
{
    // Same order as in restartMainSearch: flag, held rows and model are reset before the query
    // goes out.
    m_onlineFastResultsDelivered = false;
    m_onlinePendingRemoteRows.clear();
    m_onlineResultsModel.clear();
    m_searchCoordinator.submitOnline(m_onlineSearchText, m_onlineCreator, m_onlineAssetType);
    applyOnlineSketchfabQuery();
}

void AppController::setOnlineSearchText(const QString &text)
{
    if (text == m_onlineSearchText)
        return;
    m_onlineSearchText = text;
    resetOnlineResults();
    emit onlineSearchTextChanged();
    emit onlineModelChanged();
}

void AppController::setOnlineAssetType(const QString &type)
{
    if (type == m_onlineAssetType)
        return;
    m_onlineAssetType = type;
    resetOnlineResults();
    emit searchTypeFilterChanged();
    emit onlineModelChanged();
}

void AppController::setOnlineCreator(const QString &creator)
{
    // Stored without an equality test and without clearing the results: the
    // new results replace the old ones when they come.
    const bool changed = creator != m_onlineCreator;
    // The comparison above has to come before this assignment. It only guards the signal; the
    // query is submitted again even for the same creator.
    m_onlineCreator = creator;
    m_searchCoordinator.submitOnline(m_onlineSearchText, m_onlineCreator, m_onlineAssetType);
    applyOnlineSketchfabQuery();
    if (changed)
        emit onlineCreatorChanged();
}

// A category is stored as the creator, so it replaces a creator set before, and both reach the
// coordinator through the same argument.
void AppController::setOnlineCategory(const QString &category)
{
    setOnlineCreator(category);
}

// ---------------------------------------------------------------------------
// Result handlers (the coordinator drops superseded results before emitting)

void AppController::onGlobalFastResults(const QList<UnifiedSearchResultSnapshot> &results)
{
    // The provisional snapshot goes in first and the remote rows held back until now follow it.
    // The held list is then cleared so that no later delivery adds them twice.
    m_unifiedSearchModel.setProvisionalSnapshot(results);
    m_mainFastResultsDelivered = true;
    if (!m_mainPendingRemoteRows.isEmpty())
        m_unifiedSearchModel.appendRemoteResults(m_mainPendingRemoteRows);
    m_mainPendingRemoteRows.clear();
}

// The second stage extends what the fast results put in the model instead of replacing it, and
// brings the total match count.
void AppController::onGlobalResults(const QList<UnifiedSearchResultSnapshot> &results,
                                    int totalMatchCount)
{
    m_unifiedSearchModel.appendSnapshot(results, totalMatchCount);
}

void AppController::onOnlineResults(const QList<OnlineCatalogAsset> &results, int totalMatchCount)
{
    Q_UNUSED(totalMatchCount)
    m_catalog.model()->setSearchSnapshot(results);
    // With a blank text and neither type nor creator, only the catalog's own snapshot is updated.
    // The return comes before the flag is raised, so held remote rows stay held; a text of two
    // spaces counts as blank here.
    if (m_onlineSearchText.trimmed().isEmpty() && m_onlineAssetType.isEmpty()
        && m_onlineCreator.isEmpty())
        return;
    m_onlineResultsModel.setResults({}, results, m_onlineSearchText);
    m_onlineFastResultsDelivered = true;
    if (!m_onlinePendingRemoteRows.isEmpty())
        m_onlineResultsModel.appendRemoteResults(m_onlinePendingRemoteRows);
    m_onlinePendingRemoteRows.clear();
}

void AppController::onQuickSearchFastResults(const QList<UnifiedSearchResultSnapshot> &results)
{
    // The same hand-over as in onGlobalFastResults, with the flag and held rows that
    // restartQuickSearch resets.
    m_quickSearchModel.setProvisionalSnapshot(results);
    m_quickSearchFastResultsDelivered = true;
    if (!m_quickSearchPendingRemoteRows.isEmpty())
        m_quickSearchModel.appendRemoteResults(m_quickSearchPendingRemoteRows);
    m_quickSearchPendingRemoteRows.clear();
}

void AppController::onQuickSearchResults(const QList<UnifiedSearchResultSnapshot> &results,
                                         int totalMatchCount)
{
    m_quickSearchModel.appendSnapshot(results, totalMatchCount);
}

// ---------------------------------------------------------------------------
// Index rebuild from the controller's copies (after AI tags are stored)

void AppController::rebuildAiSearchIndex()
{
    // Counted up even when a rebuild is already running, which is how that one learns its sources
    // are old. If generation 4 is running and two more calls raise the count to 6, its result is
    // dropped and a single new rebuild starts as 7.
    const quint64 generation = ++m_aiSearchIndexGeneration;
    if (m_workers.isRunning(AiSearchIndexKind))
        return;
    // Shares the grid's list for the rebuild: an edit meanwhile copies it once.
    const QList<AssetSummary> assets = m_assetsModel.assets();
    // These copies are taken here so that the worker reads them and not the controller's members,
    // which may change meanwhile.
    const QHash<qint64, QStringList> tags = m_tagsByAssetId;
    const QList<OnlineCatalogAsset> catalog = catalogAssetsForIndex();
    const quint64 libraryTicket = m_appliedLibraryTicket;
    // Sources equal to the index in use's keep it (the catalog that opens
    // after the start-up load is often the one the index already holds).
    SearchCoordinator::IndexPointer current = m_searchCoordinator.index();
    // The library folders as the last library read found them.
    const QStringList folders = current ? current->libraryFolders : QStringList();
    const bool started = m_workers.start(
        AiSearchIndexKind, [this, assets, tags, catalog, folders, generation, libraryTicket,
                            current = std::move(current)](const WorkerRunner::Context &) mutable
                               -> WorkerRunner::GuiCall {
            SearchCoordinator::IndexPointer index =
                SearchCoordinator::buildIndex(assets, tags, catalog, current, folders);
            // Identity, not equality: buildIndex may hand back the very index it was given. This
            // must be tested before the worker drops its own reference on the next line.
            const bool kept = index && index == current;
            current.reset();
            return [this, index = std::move(index), generation, libraryTicket, kept]() mutable {
                // Lowered before the branches, since a new rebuild started in one of them raises
                // it again.
                m_aiSearchIndexRebuilding = false;
                if (kept && generation == m_aiSearchIndexGeneration) {
                    // The index in use already holds these sources.
                    m_backgroundRelease.release(std::move(index));
                    return;
                }
                // Superseded while it was built: the result is let go in the background and the
                // build is repeated from the present sources.
                if (generation != m_aiSearchIndexGeneration) {
                    m_backgroundRelease.release(std::move(index));
                    rebuildAiSearchIndex();
                    return;
                }
                // A library load applied meanwhile installed a newer index;
                // it may have read the catalog before this change.
                if (libraryTicket != m_appliedLibraryTicket) {
                    m_backgroundRelease.release(std::move(index));
                    ensureIndexHoldsCatalog();
                    return;
                }
                // What setIndex returns is passed on for background release, and the current
                // queries are then submitted again so that they run against the new index.
                m_backgroundRelease.release(m_searchCoordinator.setIndex(std::move(index)));
                submitSearchQueries();
            };
        });
    // Set after start() returns, so this relies on the closing call running later and not inside
    // start(), where its reset would be overwritten.
    m_aiSearchIndexRebuilding = started;
    if (started)
        ++m_aiSearchIndexRebuildsStarted;
}
