// Quick Search inputs: the Quick Search window writes its query and its
// local-only switch here; the results fill `m_quickSearchModel` through the
// handlers in AppControllerSearch.cpp.
#include "app/AppController.h"

#include "app/SearchInputRules.h"

void AppController::restartQuickSearch()
{
    m_quickSearchFastResultsDelivered = false;
    m_quickSearchPendingRemoteRows.clear();
    m_quickSearchModel.clear();
    m_searchCoordinator.submitQuickSearch(m_quickSearchText, m_quickSearchLocalOnly);
    // A failure stays said until Sketchfab is asked something else: a text
    // that gives the same query (a negated word, a trailing blank) runs no
    // new search, and the online rows stay missing.
    const QString sketchfabQuery = quickSketchfabQuery();
    if (sketchfabQuery != m_quickSketchfab.query())
        setQuickSearchOnlineError(QString());
    m_quickSketchfab.setQuery(sketchfabQuery);
}

void AppController::setQuickSearchOnlineError(const QString &error)
{
    if (error == m_quickSearchOnlineError)
        return;
    m_quickSearchOnlineError = error;
    emit quickSearchOnlineErrorChanged();
}

QString AppController::quickSketchfabQuery() const
{
    if (m_quickSearchLocalOnly)
        return QString();
    return SearchInputRules::sketchfabQuery(m_quickSearchText);
}

void AppController::setQuickSearchText(const QString &text)
{
    if (text == m_quickSearchText)
        return;
    m_quickSearchText = text;
    restartQuickSearch();
    emit quickSearchTextChanged();
}

void AppController::setQuickSearchLocalOnly(bool localOnly)
{
    if (localOnly == m_quickSearchLocalOnly)
        return;
    m_quickSearchLocalOnly = localOnly;
    restartQuickSearch();
    emit quickSearchLocalOnlyChanged();
}

void AppController::activateQuickSearchResult(int row)
{
    const QModelIndex index = m_quickSearchModel.index(row, 0);
    if (!index.isValid())
        return;
    // Read before hiding: the hide empties the text, and with it the model.
    const QString type = index.data(UnifiedSearchModel::ResultTypeRole).toString();
    const qint64 localAssetId = index.data(UnifiedSearchModel::LocalAssetIdRole).toLongLong();
    const QString providerId = index.data(UnifiedSearchModel::ProviderIdRole).toString();
    const qint64 catalogAssetId = index.data(UnifiedSearchModel::CatalogAssetIdRole).toLongLong();
    const QString providerAssetId = index.data(UnifiedSearchModel::ProviderAssetIdRole).toString();
    const bool sketchfabRow = type == QLatin1String("remote") && providerId == QLatin1String("sketchfab");

    // Selected in the Quick Search's own provider before the windows change:
    // hiding empties the text, and with it that provider's list.
    if (sketchfabRow)
        selectQuickSketchfabAsset(providerAssetId);
    hideQuickSearch();
    bringMainWindowForward();
    if (type == QLatin1String("local")) {
        setCurrentWorkspace(QStringLiteral("library"));
        selectAsset(localAssetId);
    } else if (type == QLatin1String("online")) {
        setCurrentWorkspace(QStringLiteral("online"));
        // A catalog row is selected in the catalog, whichever source the
        // online workspace showed last.
        setOnlineSource(QStringLiteral("catalog"));
        selectOnlineAsset(QString::number(catalogAssetId));
    } else if (sketchfabRow) {
        setCurrentWorkspace(QStringLiteral("online"));
    }
}
