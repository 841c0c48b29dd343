/*
 * Stands in for the controller behind the online views: a property map supplies the values their
 * bindings read, and two item models supply the rows. Tests fill the models with the append
 * functions and choose the one on show with showModel(). Calls from the views are logged as text
 * and announced by a signal; a few of them also change map values, so that the views react, while
 * the rest leave no trace but the log. Nothing here loads or downloads anything.
 */
#include "OnlineControllerStandIn.h"

#include <QStandardItem>
#include <QStandardItemModel>

namespace {

// Both models share these role numbers, from Qt::UserRole + 1 = 257 for the asset id up to 265 for
// the source, so one helper can fill the common part of either kind of row.
enum Role {
    CatalogAssetIdRole = Qt::UserRole + 1,
    AssetNameRole,
    CreatorRole,
    TypeRole,
    ThumbnailRole,
    ResultTypeRole,
    ProviderIdRole,
    ProviderAssetIdRole,
    SourceRole,
};

} // namespace

// Passing `this` to the base constructor makes QQmlPropertyMap use this class's own meta-object,
// without which QML would see the map's keys but not the functions declared here. Both models are
// children of the map and are deleted with it.
OnlineControllerStandIn::OnlineControllerStandIn(QObject *parent)
    : QQmlPropertyMap(this, parent)
    , m_catalog(new QStandardItemModel(this))
    , m_results(new QStandardItemModel(this))
{
    m_catalog->setItemRoleNames({{CatalogAssetIdRole, "catalogAssetId"},
                                 {AssetNameRole, "assetName"},
                                 {CreatorRole, "creatorName"},
                                 {TypeRole, "assetTypeName"},
                                 {ThumbnailRole, "thumbnailUrl"}});
    // Delegates bind to role names, and the two models name the same role differently: the creator
    // is "creatorName" in the catalog but "creator" here, and the type is "assetTypeName" there
    // but "assetType" here. Changing a name on one side breaks only the delegates of that model.
    m_results->setItemRoleNames({{CatalogAssetIdRole, "catalogAssetId"},
                                 {AssetNameRole, "assetName"},
                                 {CreatorRole, "creator"},
                                 {TypeRole, "assetType"},
                                 {ThumbnailRole, "thumbnailUrl"},
                                 {ResultTypeRole, "resultType"},
                                 {ProviderIdRole, "providerId"},
                                 {ProviderAssetIdRole, "providerAssetId"},
                                 {SourceRole, "source"}});

    // Every key the views read exists before they load: a key added later
    // would not reach a binding that already read it as missing.
    const QVariantHash initial{
        {QStringLiteral("currentWorkspace"), QStringLiteral("online")},
        {QStringLiteral("gridCardWidth"), 188},
        {QStringLiteral("inspectorWidth"), 442},
        {QStringLiteral("favoritesOnly"), false},
        {QStringLiteral("searchText"), QString()},
        {QStringLiteral("localSearchOnly"), false},
        {QStringLiteral("collectionTechnicalClass"), QString()},
        {QStringLiteral("collectionTaxonomyPath"), QString()},
        {QStringLiteral("selectedAssetId"), 0},
        {QStringLiteral("selectedDetails"), QVariantMap()},
        {QStringLiteral("selectedThumbnailUrl"), QString()},
        {QStringLiteral("selectedDcc"), QString()},
        {QStringLiteral("blenderInstances"), QVariantList()},
        {QStringLiteral("selectedAssetBlenderSupported"), false},
        {QStringLiteral("hdriPath"), QString()},
        {QStringLiteral("previewAutoLoadThresholdMb"), 5},
        {QStringLiteral("scanning"), false},
        {QStringLiteral("assetsModel"), QVariant::fromValue<QObject *>(nullptr)},
        {QStringLiteral("unifiedSearchModel"), QVariant::fromValue<QObject *>(nullptr)},
        {QStringLiteral("statusMessage"), QString()},
        {QStringLiteral("onlineStatus"), QString()},
        {QStringLiteral("backgroundActivityActive"), false},
        {QStringLiteral("backgroundActivityLabel"), QStringLiteral("Library up to date")},
        {QStringLiteral("backgroundActivityCompleted"), 0},
        {QStringLiteral("backgroundActivityTotal"), 0},
        {QStringLiteral("backgroundActivityIndeterminate"), false},
        {QStringLiteral("onlineSearchText"), QString()},
        {QStringLiteral("searchTypeFilter"), QString()},
        {QStringLiteral("onlineModel"), QVariant::fromValue<QObject *>(m_catalog)},
        {QStringLiteral("onlineSource"), QStringLiteral("catalog")},
        {QStringLiteral("onlineCreators"), QVariantList()},
        {QStringLiteral("sketchfabConnected"), false},
        {QStringLiteral("sketchfabConnectedUser"), QString()},
        {QStringLiteral("onlineSelectedDetails"), QVariantMap()},
        {QStringLiteral("onlineNativeDownloadSupported"), false},
        {QStringLiteral("onlineDownloadLoading"), false},
        {QStringLiteral("onlineNativeDownloadAvailable"), false},
        {QStringLiteral("onlineDownloadResolutions"), QVariantList()},
        {QStringLiteral("onlineDownloadFormats"), QVariantList()},
        {QStringLiteral("onlineDownloadResolution"), QString()},
        {QStringLiteral("onlineDownloadFormat"), QString()},
        {QStringLiteral("onlineDownloadSizeLabel"), QString()},
        {QStringLiteral("inspectorFooterState"), QVariantMap()},
        {QStringLiteral("inspectorPrimaryActionLabel"), QStringLiteral("Connect")},
        {QStringLiteral("inspectorPrimaryActionEnabled"), false},
        {QStringLiteral("inspectorDownloadActionVisible"), false},
    };
    // The catalog model is on show at first; the results model is reached through the map only
    // after showModel(). Later inserts under these keys notify the bindings that read them.
    insert(initial);
}

namespace {

// The roles a catalog row and a search-result row share.
QStandardItem *catalogItem(const OnlineControllerStandIn::Row &row)
{
    // The item has no owner until the caller appends it to a model, which then takes it over.
    auto *item = new QStandardItem;
    item->setData(row.catalogAssetId, CatalogAssetIdRole);
    item->setData(row.name, AssetNameRole);
    item->setData(row.creator, CreatorRole);
    item->setData(row.type, TypeRole);
    item->setData(row.thumbnailUrl, ThumbnailRole);
    return item;
}

} // namespace

void OnlineControllerStandIn::appendCatalogRow(const Row &row)
{
    m_catalog->appendRow(catalogItem(row));
}

void OnlineControllerStandIn::appendResultRow(const Row &row)
{
    QStandardItem *item = catalogItem(row);
    item->setData(row.resultType, ResultTypeRole);
    item->setData(row.providerId, ProviderIdRole);
    item->setData(row.providerAssetId, ProviderAssetIdRole);
    item->setData(row.source, SourceRole);
    // Appended last, so that a view told of the new row finds all nine roles already set.
    m_results->appendRow(item);
}

void OnlineControllerStandIn::setThumbnail(QStandardItemModel *model, int row, const QString &url)
{
    // A row outside the model gives a null item and the call does nothing. On an existing row the
    // model emits dataChanged, so a delegate on show gets its picture late, as after a real
    // request.
    if (QStandardItem *item = model->item(row))
        item->setData(url, ThumbnailRole);
}

void OnlineControllerStandIn::showModel(QStandardItemModel *model)
{
    // Stored as a QObject pointer, the same type as the initial value. The map does not take
    // ownership, so a model other than the two built here must outlive its use by the views.
    insert(QStringLiteral("onlineModel"), QVariant::fromValue<QObject *>(model));
}

int OnlineControllerStandIn::callCount(const QString &prefix) const
{
    int count = 0;
    // The log holds entries like "setOnlineSource(sketchfab)": the prefix "setOnlineSource("
    // counts calls with whatever argument, the whole entry only those with that one. Without the
    // closing bracket, an id "a1" would also match "a10".
    for (const QString &call : m_calls)
        count += call.startsWith(prefix) ? 1 : 0;
    return count;
}

void OnlineControllerStandIn::record(const QString &call)
{
    // Logged before the signal, so a directly connected slot already finds this call in
    // callCount(). The functions below record first and change the map afterwards, so such a slot
    // still reads the old values.
    m_calls << call;
    emit called(call);
}

// The details the controller gives for a catalog row of the stand-in.
QVariantMap OnlineControllerStandIn::detailsOf(const QString &assetId) const
{
    // The catalog is searched first, so an id present in both models yields the catalog's row. The
    // keys of the returned map are the same for both, whatever the model calls its roles.
    for (QStandardItemModel *model : {m_catalog, m_results}) {
        for (int row = 0; row < model->rowCount(); ++row) {
            const QStandardItem *item = model->item(row);
            if (item->data(CatalogAssetIdRole).toString() != assetId)
                continue;
            return {{QStringLiteral("catalogAssetId"), item->data(CatalogAssetIdRole)},
                    {QStringLiteral("name"), item->data(AssetNameRole)},
                    {QStringLiteral("thumbnailUrl"), item->data(ThumbnailRole)},
                    {QStringLiteral("creatorName"), item->data(CreatorRole)},
                    {QStringLiteral("assetType"), item->data(TypeRole)},
                    {QStringLiteral("license"), QStringLiteral("CC0")},
                    {QStringLiteral("tags"), QStringList{QStringLiteral("test")}},
                    {QStringLiteral("description"), QString()},
                    {QStringLiteral("originalUrl"), QStringLiteral("https://example.invalid/a")}};
        }
    }
    // An empty map means that neither model has the id; selectOnlineAsset() relies on this.
    return {};
}

void OnlineControllerStandIn::traceStartup(const QString &marker)
{
    record(QStringLiteral("traceStartup(%1)").arg(marker));
}

void OnlineControllerStandIn::setOnlineCreator(const QString &creator)
{
    // The rows are not filtered; a test that expects fewer must change the model itself.
    record(QStringLiteral("setOnlineCreator(%1)").arg(creator));
}

void OnlineControllerStandIn::setOnlineSource(const QString &source)
{
    record(QStringLiteral("setOnlineSource(%1)").arg(source));
    // Any source but "sketchfab" is stored as "catalog", while the log keeps the argument as
    // given. The model on show stays the same.
    insert(QStringLiteral("onlineSource"),
           source == QLatin1String("sketchfab") ? source : QStringLiteral("catalog"));
}

void OnlineControllerStandIn::selectOnlineAsset(const QString &assetId)
{
    record(QStringLiteral("selectOnlineAsset(%1)").arg(assetId));
    const QVariantMap details = detailsOf(assetId);
    // An unknown id leaves the previous selection's details in place. The details are a copy, so a
    // later setThumbnail() changes the row but not them.
    if (!details.isEmpty())
        insert(QStringLiteral("onlineSelectedDetails"), details);
}

void OnlineControllerStandIn::selectGlobalSketchfabAsset(const QString &assetId)
{
    record(QStringLiteral("selectGlobalSketchfabAsset(%1)").arg(assetId));
    // No row is looked up, so any id is accepted and gets the same name and type. Source and
    // details change in two steps: bindings on the source may run while the details are still
    // those of the previous selection.
    insert(QStringLiteral("onlineSource"), QStringLiteral("sketchfab"));
    insert(QStringLiteral("onlineSelectedDetails"),
           QVariantMap{{QStringLiteral("catalogAssetId"), assetId},
                       {QStringLiteral("name"), QStringLiteral("Sketchfab model")},
                       {QStringLiteral("assetType"), QStringLiteral("3D Model")}});
}

void OnlineControllerStandIn::requestOnlineThumbnail(const QString &catalogAssetId)
{
    // No picture follows by itself; the test answers with setThumbnail() when it wants one to
    // arrive.
    record(QStringLiteral("requestOnlineThumbnail(%1)").arg(catalogAssetId));
}

void OnlineControllerStandIn::requestSketchfabThumbnail(const QString &assetId)
{
    record(QStringLiteral("requestSketchfabThumbnail(%1)").arg(assetId));
}

void OnlineControllerStandIn::requestNextOnlinePage()
{
    // Adds no rows, so a view at its end may ask again; the log shows how often it did.
    record(QStringLiteral("requestNextOnlinePage()"));
}

void OnlineControllerStandIn::connectSketchfab()
{
    // "sketchfabConnected" keeps its value; a test that needs the connected state inserts it into
    // the map.
    record(QStringLiteral("connectSketchfab()"));
}

void OnlineControllerStandIn::disconnectSketchfab()
{
    record(QStringLiteral("disconnectSketchfab()"));
}

void OnlineControllerStandIn::setOnlineDownloadResolution(const QString &resolution)
{
    record(QStringLiteral("setOnlineDownloadResolution(%1)").arg(resolution));
    // Stored without a check against "onlineDownloadResolutions"; the format and the size label
    // are left as they were.
    insert(QStringLiteral("onlineDownloadResolution"), resolution);
}

void OnlineControllerStandIn::setOnlineDownloadFormat(const QString &format)
{
    record(QStringLiteral("setOnlineDownloadFormat(%1)").arg(format));
    insert(QStringLiteral("onlineDownloadFormat"), format);
}

void OnlineControllerStandIn::executeInspectorPrimaryAction()
{
    // Only logged, whatever "inspectorPrimaryActionEnabled" says, so an entry proves that the view
    // made the call.
    record(QStringLiteral("executeInspectorPrimaryAction()"));
}

void OnlineControllerStandIn::openOnlineWebsite()
{
    // No browser is opened; the log entry is the only effect.
    record(QStringLiteral("openOnlineWebsite()"));
}
