// The online workspace: which source the online grid shows, the online search
// and its filters as the providers see them, thumbnails and paging of online
// rows, the Sketchfab sign-in buttons, catalog refresh and rebuild, and the
// online services' signals turned into the controller's own.
#include "app/AppController.h"

#include "app/OutsideText.h"
#include "app/SearchInputRules.h"
#include "library/EndpointSettings.h"

#include <QSettings>

namespace {

const QString Sketchfab = QStringLiteral("sketchfab");
const QString CatalogSource = QStringLiteral("catalog");

} // namespace

void AppController::wireOnline()
{
    // Said when the catalog has no address: where a user gives it one.
    m_catalog.setSetUpHint(QStringLiteral("Set its address as %1 in %2.")
                               .arg(QStringLiteral("endpoints/") + EndpointSettings::catalogApiBaseKey(),
                                    QSettings().fileName()));

    m_polyHaven.setApiBase(m_onlineBases.polyHavenApi);
    m_polyHaven.setSiteBase(m_onlineBases.polyHavenSite);

    // A blank download location means the default folder, which the
    // settings then hold, so the dialog shows where downloads go.
    if (m_settings.defaultDownloadLocation.trimmed().isEmpty())
        m_settings.defaultDownloadLocation = defaultDownloadRoot();
    m_downloads.setDownloadRoot(m_settings.defaultDownloadLocation);
    m_polyHaven.setPreferredImageFormat(m_settings.preferredImageFormat);
    m_ambientCg.setPreferredImageFormat(m_settings.preferredImageFormat);

    connect(&m_catalog, &TrovexCatalog::selectionChanged, this,
            &AppController::onlineSelectedChanged);
    connect(&m_catalog, &TrovexCatalog::catalogChanged, this, [this] {
        rebuildAiSearchIndex();
        submitSearchQueries();
        emit onlineCatalogStateChanged();
    });
    connect(&m_catalog, &TrovexCatalog::thumbnailSourceChanged, this,
            [this](qint64 catalogAssetId, const QString &source) {
                m_unifiedSearchModel.setOnlineThumbnailSource(catalogAssetId, source);
                m_onlineResultsModel.setOnlineThumbnailSource(catalogAssetId, source);
                m_quickSearchModel.setOnlineThumbnailSource(catalogAssetId, source);
            });
    connect(&m_catalog, &TrovexCatalog::metadataChanged, this, [this] {
        emit onlineCreatorsChanged();
        emit onlineTypesChanged();
        emit onlineCategoriesChanged();
    });
    connect(&m_catalog, &TrovexCatalog::statusChanged, this, [this] {
        setOnlineStatus(OutsideText::sanitized(m_catalog.status()));
        updateBackgroundActivity();
        emit onlineCatalogStateChanged();
    });

    // A failure is an event: the same failure twice is shown twice.
    const auto providerError = [this](const QString &message, bool) {
        reportOnlineStatus(OutsideText::sanitized(message));
    };
    connect(&m_polyHaven, &PolyHavenProvider::variantsChanged, this,
            &AppController::onlineVariantsChanged);
    connect(&m_polyHaven, &PolyHavenProvider::providerError, this, providerError);
    connect(&m_ambientCg, &AmbientCgProvider::variantsChanged, this,
            &AppController::onlineVariantsChanged);
    connect(&m_ambientCg, &AmbientCgProvider::providerError, this, providerError);

    connect(&m_sketchfab, &SketchfabProvider::selectionChanged, this,
            &AppController::onlineSelectedChanged);
    connect(&m_sketchfab, &SketchfabProvider::modelChanged, this,
            &AppController::onWorkspaceSketchfabModelChanged);
    connect(&m_sketchfab, &SketchfabProvider::thumbnailSourceChanged, this,
            [this](const QString &uid, const QString &source) {
                m_unifiedSearchModel.setRemoteThumbnailSource(Sketchfab, uid, source);
                m_onlineResultsModel.setRemoteThumbnailSource(Sketchfab, uid, source);
            });
    // Every status the provider sets, also a repeated one: a second "Connect"
    // or "Download" that ends as the first did must still show its outcome.
    connect(&m_sketchfab, &SketchfabProvider::statusReported, this, [this] {
        if (m_onlineSource == Sketchfab)
            reportOnlineStatus(OutsideText::sanitized(m_sketchfab.status()));
    });
    // Its searches also serve the main search and the catalog's online
    // search: a failure is shown whichever source the grid shows (with the
    // Sketchfab source the status above has shown it already).
    connect(&m_sketchfab, &SketchfabProvider::searchFailed, this, [this] {
        if (m_onlineSource != Sketchfab)
            reportOnlineStatus(OutsideText::sanitized(m_sketchfab.status()));
    });
    connect(&m_sketchfab, &SketchfabProvider::statusChanged, this,
            &AppController::sketchfabStatusChanged);
    connect(&m_sketchfab, &SketchfabProvider::authChanged, this, [this] {
        emit sketchfabAuthChanged();
        emit onlineVariantsChanged();
    });
    connect(&m_sketchfab, &SketchfabProvider::variantsChanged, this,
            &AppController::onlineVariantsChanged);

    connect(&m_quickSketchfab, &SketchfabProvider::modelChanged, this,
            &AppController::onQuickSketchfabModelChanged);
    // The Quick Search window has no status line of its own: its footer says
    // why the online results are missing, for the query still shown.
    connect(&m_quickSketchfab, &SketchfabProvider::searchFailed, this, [this] {
        const QString query = quickSketchfabQuery();
        if (!query.isEmpty() && query == m_quickSketchfab.query())
            setQuickSearchOnlineError(OutsideText::sanitized(m_quickSketchfab.status()));
    });
    connect(&m_quickSketchfab, &SketchfabProvider::thumbnailSourceChanged, this,
            [this](const QString &uid, const QString &source) {
                m_quickSearchModel.setRemoteThumbnailSource(Sketchfab, uid, source);
            });
}

// ---------------------------------------------------------------------------
// Source, model and the online Sketchfab query

QAbstractItemModel *AppController::onlineModel()
{
    if (!m_onlineSearchText.trimmed().isEmpty())
        return &m_onlineResultsModel;
    if (m_onlineSource == Sketchfab)
        return m_sketchfab.searchModel();
    if (!m_onlineAssetType.isEmpty() || !m_onlineCreator.isEmpty())
        return &m_onlineResultsModel;
    return m_catalog.model();
}

QVariantMap AppController::onlineSelectedDetails() const
{
    if (m_onlineSource == Sketchfab)
        return m_sketchfab.selectedDetails();
    return m_catalog.selectedDetails();
}

QString AppController::onlineCatalogStatus() const
{
    return OutsideText::sanitized(m_catalog.status());
}

QString AppController::sketchfabStatus() const
{
    return OutsideText::sanitized(m_sketchfab.status());
}

QString AppController::onlineSketchfabQuery() const
{
    const bool creatorAllows = m_onlineCreator.isEmpty() || m_onlineCreator == Sketchfab;
    const bool typeAllows =
        m_onlineAssetType.isEmpty() || m_onlineAssetType == QLatin1String("3d-model");
    if (!creatorAllows || !typeAllows)
        return {};
    return SearchInputRules::sketchfabQuery(m_onlineSearchText);
}

void AppController::applyOnlineSketchfabQuery()
{
    m_sketchfab.setQuery(onlineSketchfabQuery());
    emit sketchfabQueryChanged();
}

void AppController::setOnlineSource(const QString &source)
{
    const QString normalized = source == Sketchfab ? Sketchfab : CatalogSource;
    if (normalized == m_onlineSource)
        return;
    m_onlineSource = normalized;
    if (normalized == Sketchfab)
        applyOnlineSketchfabQuery();
    else
        m_searchCoordinator.submitOnline(m_onlineSearchText, m_onlineCreator, m_onlineAssetType);
    emit onlineModelChanged();
    emit onlineSourceChanged();
    emit onlineSelectedChanged();
    emit onlineVariantsChanged();
}

void AppController::showSketchfabSource()
{
    if (m_onlineSource == Sketchfab)
        return;
    m_onlineSource = Sketchfab;
    emit onlineModelChanged();
    emit onlineSourceChanged();
}

// ---------------------------------------------------------------------------
// Thumbnails, paging, sign-in and the catalog's upkeep

void AppController::requestOnlineThumbnail(const QString &catalogAssetId)
{
    // Routed by the row, not by the current source: a catalog row keeps
    // reaching the catalog after a Sketchfab model was chosen. Only an id the
    // catalog does not hold, asked while Sketchfab is the source, is a row of
    // the Sketchfab list (whose rows carry the model's uid in this role).
    bool ok = false;
    qint64 id = catalogAssetId.toLongLong(&ok, 10);
    if (!ok)
        id = 0;
    const OnlineCatalogAsset asset = m_catalog.model()->asset(id);
    if (asset.catalogAssetId == 0 && m_onlineSource == Sketchfab) {
        m_sketchfab.requestThumbnail(catalogAssetId);
        return;
    }
    if (asset.thumbnailUrl.startsWith(QLatin1String("image://"))) {
        m_unifiedSearchModel.setOnlineThumbnailSource(id, asset.thumbnailUrl);
        m_onlineResultsModel.setOnlineThumbnailSource(id, asset.thumbnailUrl);
        m_quickSearchModel.setOnlineThumbnailSource(id, asset.thumbnailUrl);
        return;
    }
    m_catalog.requestThumbnail(id);
}

void AppController::requestSketchfabThumbnail(const QString &assetId)
{
    m_sketchfab.requestThumbnail(assetId);
}

void AppController::requestQuickSketchfabThumbnail(const QString &assetId)
{
    m_quickSketchfab.requestThumbnail(assetId);
}

void AppController::requestNextOnlinePage()
{
    if (!m_onlineSearchText.trimmed().isEmpty() || m_onlineSource == Sketchfab)
        m_sketchfab.fetchNextPage();
}

void AppController::connectSketchfab()
{
    m_sketchfab.connectAccount();
}

void AppController::disconnectSketchfab()
{
    m_sketchfab.disconnectAccount();
}

void AppController::refreshOnline()
{
    m_catalog.refresh();
    updateBackgroundActivity();
}

void AppController::rebuildOnlineCatalog()
{
    m_catalog.rebuild();
    updateBackgroundActivity();
}

// ---------------------------------------------------------------------------
// Opening online results from the search grids

void AppController::activateGlobalOnlineResult(const QString &resultType,
                                               const QString &catalogAssetId,
                                               const QString &providerId,
                                               const QString &providerAssetId)
{
    if (resultType == QLatin1String("remote") && providerId == Sketchfab) {
        setOnlineSearchText(m_searchText);
        showSketchfabSource();
        selectOnlineAsset(providerAssetId);
    } else if (resultType == QLatin1String("online")) {
        setOnlineSearchText(m_searchText);
        setOnlineSource(CatalogSource);
        selectOnlineAsset(catalogAssetId);
    } else {
        return;
    }
    setCurrentWorkspace(QStringLiteral("online"));
}

void AppController::selectGlobalSketchfabAsset(const QString &assetId)
{
    showSketchfabSource();
    selectOnlineAsset(assetId);
}

void AppController::selectQuickSketchfabAsset(const QString &assetId)
{
    const SketchfabAsset asset = m_quickSketchfab.searchModel()->asset(assetId);
    if (asset.uid.isEmpty() || assetId.isEmpty())
        return;
    m_sketchfab.addSearchAsset(asset);
    showSketchfabSource();
    selectOnlineAsset(assetId);
}

// ---------------------------------------------------------------------------
// Sketchfab rows in the result models

QList<UnifiedSearchRemoteResult> AppController::sketchfabRows(const QList<SketchfabAsset> &assets)
{
    QList<UnifiedSearchRemoteResult> rows;
    for (const SketchfabAsset &asset : assets) {
        if (rows.size() >= kMaxSketchfabRows)
            break;
        if (!SketchfabProvider::acceptsAsset(asset))
            continue;
        UnifiedSearchRemoteResult row;
        row.providerId = Sketchfab;
        row.providerAssetId = asset.uid;
        row.assetName = asset.name;
        row.assetType = QStringLiteral("3D Model");
        row.thumbnailUrl = asset.thumbnailUrl;
        row.source = QStringLiteral("Sketchfab");
        row.creator = asset.creatorName;
        row.tags = asset.tags;
        rows.append(row);
    }
    return rows;
}

void AppController::offerRemoteRows(UnifiedSearchModel &model, bool fastResultsDelivered,
                                    QList<UnifiedSearchRemoteResult> &pending,
                                    const QList<UnifiedSearchRemoteResult> &rows)
{
    if (fastResultsDelivered)
        model.appendRemoteResults(rows);
    else
        pending = rows;
}

void AppController::onWorkspaceSketchfabModelChanged()
{
    const QList<UnifiedSearchRemoteResult> rows = sketchfabRows(m_sketchfab.searchModel()->assets());
    const QString providerQuery = m_sketchfab.query();
    const QString mainQuery = mainSketchfabQuery();
    if (!m_localSearchOnly && mainQuery.size() >= 2 && mainQuery == providerQuery)
        offerRemoteRows(m_unifiedSearchModel, m_mainFastResultsDelivered, m_mainPendingRemoteRows,
                        rows);
    const QString onlineQuery = SearchInputRules::sketchfabQuery(m_onlineSearchText);
    if (onlineQuery.size() >= 2 && onlineQuery == providerQuery)
        offerRemoteRows(m_onlineResultsModel, m_onlineFastResultsDelivered,
                        m_onlinePendingRemoteRows, rows);
}

void AppController::onQuickSketchfabModelChanged()
{
    if (m_quickSearchLocalOnly)
        return;
    const QString query = SearchInputRules::sketchfabQuery(m_quickSearchText);
    if (query.size() < 2 || query != m_quickSketchfab.query())
        return;
    offerRemoteRows(m_quickSearchModel, m_quickSearchFastResultsDelivered,
                    m_quickSearchPendingRemoteRows,
                    sketchfabRows(m_quickSketchfab.searchModel()->assets()));
}
