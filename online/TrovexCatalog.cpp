// The catalog client: start-up decision, metadata fetch, the paged full
// synchronisation and the RSS update. Network answers arrive on the GUI
// thread; page and feed parsing runs on Qt's global pool behind a watcher
// owned by the client, so a result that comes back after the client is gone
// is never delivered.
#include "online/TrovexCatalog.h"

#include "online/OnlineCatalogDatabase.h"
#include "online/OnlineError.h"
#include "online/OnlineNetworkService.h"
#include "online/OnlineProviderRegistry.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QPointer>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// Keys of the times kept in the database's sync state. The metadata and checked times are read
// back to decide whether a request is due; the other two are only written here.
const QString SyncStateMetadata = QStringLiteral("metadata_refreshed_at");
const QString SyncStateFullSync = QStringLiteral("full_sync_at");
const QString SyncStateRssChecked = QStringLiteral("rss_checked_at");
const QString SyncStateRssSuccess = QStringLiteral("rss_success_at");

} // namespace

// Constructing only stores what it is given; the cached catalog is loaded and the first requests
// go out in initialize().
TrovexCatalog::TrovexCatalog(OnlineNetworkService &network, OnlineCatalogDatabase &database,
                             OnlineProviderRegistry &registry, QObject *parent, const QUrl &apiBase)
    : QObject(parent)
    , m_network(network)
    , m_database(database)
    , m_registry(registry)
    , m_apiBase(apiBase)
{
}

TrovexCatalog::~TrovexCatalog() = default;

// The path must start with "/". Trailing slashes of the base are dropped, so a base path of
// "/api/" with "/types" gives "/api/types" and not "/api//types".
QUrl TrovexCatalog::endpoint(const QString &path) const
{
    QUrl url = m_apiBase;
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    return url;
}

void TrovexCatalog::logRegistryWarnings(const QStringList &warnings) const
{
    for (const QString &warning : warnings)
        qWarning().noquote() << "Online provider registry:" << warning;
}

bool TrovexCatalog::isConfigured() const
{
    return m_apiBase.isValid() && !OnlineEndpoints::isPlaceholderHost(m_apiBase.host());
}

// True tells the caller to stop, and the status has then already been set to say why.
bool TrovexCatalog::refusedUnconfigured()
{
    if (isConfigured())
        return false;
    setStatus(m_setUpHint.isEmpty()
                  ? QStringLiteral("Online catalog not configured.")
                  : QStringLiteral("Online catalog not configured. %1").arg(m_setUpHint));
    return true;
}

void TrovexCatalog::initialize()
{
    // The order matters: the indexes and the supported set must be ready before reloadModel, which
    // uses them to name and filter the stored assets.
    m_catalogCreators = m_database.creators();
    m_catalogTypes = m_database.types();
    indexCreators();
    indexTypes();
    // The registry's warnings wait for the service's own list of creators
    // (creatorsAnswered): before it, every entry would read as missing.
    refreshSupportedCreators();
    reloadModel();
    // Nothing to contact: one line says so, instead of a failed request's
    // warnings at every start. What an earlier configured run stored stays
    // shown.
    if (refusedUnconfigured()) {
        qInfo().noquote() << "[OnlineSync] catalog not configured, nothing requested; cached catalog:"
                          << m_model.rowCount() << "assets";
        m_importedCount = m_model.rowCount();
        return;
    }
    qInfo().noquote() << "[OnlineSync] cached catalog loaded:" << m_model.rowCount() << "assets";

    if (!m_registry.isLoaded()) {
        setStatus(QStringLiteral("Online provider registry unavailable"));
        return;
    }

    // Counted after the support filter, so a database holding nothing but unsupported assets also
    // counts as empty and gets a full sync.
    const int rows = m_model.rowCount();
    m_needsFullSync = rows == 0;
    if (rows > 0)
        m_importedCount = rows;

    // The requests go out before the status is announced, so a listener
    // reading isUpdating() on that announcement sees the sync already under
    // way; a request refused on the spot may have set a later status.
    const QString before = m_status;
    // Missing lists or old metadata are fetched first, and finishMetadataRequest then picks the
    // full sync or the feed check. With fresh metadata the feed check starts directly.
    if (m_needsFullSync || m_catalogCreators.isEmpty() || m_catalogTypes.isEmpty()
        || !isRecentTimestamp(m_database.syncState(SyncStateMetadata), MetadataFreshSeconds))
        fetchMetadata();
    else
        startRssUpdate(false);
    if (m_status == before)
        setStatus(rows > 0 ? QStringLiteral("Online catalog ready") : QStringLiteral("Syncing online catalog..."));
}

// With seconds at 3600 and a stored time of 10:00, 10:30 is recent (age 1800) and 11:00 no longer
// is (age 3600). Empty or unreadable text counts as old, so the check it guards is made.
bool TrovexCatalog::isRecentTimestamp(const QString &text, qint64 seconds)
{
    if (text.isEmpty())
        return false;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        return false;
    const qint64 age = time.secsTo(QDateTime::currentDateTimeUtc());
    // A stored time ahead of the clock would otherwise block checks until that date.
    return age >= 0 && age < seconds;
}

// UTC, so the text carries its "Z" and isRecentTimestamp reads back the same instant whatever the
// local time zone.
QString TrovexCatalog::currentTimestamp()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

QString TrovexCatalog::syncErrorMessage(const OnlineError &error)
{
    switch (error.kind) {
    case OnlineError::Offline: return QStringLiteral("The catalog service is offline.");
    case OnlineError::Timeout: return QStringLiteral("The catalog request timed out.");
    case OnlineError::RateLimited: return QStringLiteral("The catalog service rate limit was reached.");
    case OnlineError::NotFound: return QStringLiteral("The catalog service did not find the requested page.");
    case OnlineError::Unavailable: return QStringLiteral("The catalog service is temporarily unavailable.");
    case OnlineError::InvalidResponse: return QStringLiteral("The catalog service returned an invalid response.");
    default: return error.userMessage();
    }
}

void TrovexCatalog::setStatus(const QString &text)
{
    // Listeners hear of real changes only; the same text set twice emits once.
    if (m_status == text)
        return;
    m_status = text;
    emit statusChanged();
}

// ---- supported creators and the model -------------------------------------

namespace {

// Keeps the first position of each key: the lists are searched in order.
void indexFirst(QHash<QString, qsizetype> &index, const QString &key, qsizetype position)
{
    if (!index.contains(key))
        index.insert(key, position);
}

// The position in the indexed list, or -1 when the key is unknown.
qsizetype positionOf(const QHash<QString, qsizetype> &index, const QString &key)
{
    const auto found = index.constFind(key);
    return found == index.cend() ? -1 : *found;
}

// The earlier of two positions, -1 meaning none.
qsizetype firstOf(qsizetype a, qsizetype b)
{
    // firstOf(-1, 3) is 3 and firstOf(4, 2) is 2: two hits give the entry a walk through the list
    // would meet first.
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

} // namespace

// The indexes hold positions in m_catalogCreators, so this must run after each replacement of that
// list. Stale positions could name another creator or lie past the end.
void TrovexCatalog::indexCreators()
{
    m_creatorBySlug.clear();
    m_creatorById.clear();
    m_creatorByName.clear();
    m_creatorBySlug.reserve(m_catalogCreators.size());
    m_creatorByName.reserve(m_catalogCreators.size());
    for (qsizetype i = 0; i < m_catalogCreators.size(); ++i) {
        const OnlineCatalogCreator &creator = m_catalogCreators.at(i);
        indexFirst(m_creatorBySlug, creator.slug.toCaseFolded(), i);
        indexFirst(m_creatorByName, creator.displayName.toCaseFolded(), i);
        // Ids below 1 are left out, so a creator with id 0 cannot be found by the text "0".
        if (creator.externalId >= 1)
            indexFirst(m_creatorById, QString::number(creator.externalId), i);
    }
}

void TrovexCatalog::indexTypes()
{
    m_typeBySlug.clear();
    m_typeBySlug.reserve(m_catalogTypes.size());
    // Type slugs keep their case, unlike creator slugs, so assetTypeName matches them exactly.
    for (qsizetype i = 0; i < m_catalogTypes.size(); ++i)
        indexFirst(m_typeBySlug, m_catalogTypes.at(i).slug, i);
}

// For a creator with slug "Acme" and id 7, both "ACME" and "7" find it, while "07" does not. The
// pointer leads into m_catalogCreators and must not be kept past the next replacement of that
// list.
const OnlineCatalogCreator *TrovexCatalog::matchingCreator(const QString &creatorSlug) const
{
    // The first creator whose slug equals it ignoring case or whose id reads
    // as it exactly.
    const qsizetype found = firstOf(positionOf(m_creatorBySlug, creatorSlug.toCaseFolded()),
                                    positionOf(m_creatorById, creatorSlug));
    return found < 0 ? nullptr : &m_catalogCreators.at(found);
}

// Used for feed items, whose creator may be recognisable by name alone. Ids are not tried here,
// and the pointer is as short-lived as matchingCreator's.
const OnlineCatalogCreator *TrovexCatalog::creatorByName(const QString &displayName,
                                                         const QString &creatorSlug) const
{
    // The first creator whose name or slug equals the feed's, ignoring case.
    const qsizetype found = firstOf(positionOf(m_creatorByName, displayName.toCaseFolded()),
                                    positionOf(m_creatorBySlug, creatorSlug.toCaseFolded()));
    return found < 0 ? nullptr : &m_catalogCreators.at(found);
}

bool TrovexCatalog::isSupportedAsset(const OnlineCatalogAsset &asset) const
{
    // Without a creator list or a registry there is nothing to judge by, so the asset passes and a
    // cached catalog stays visible.
    if (m_catalogCreators.isEmpty() || !m_registry.isLoaded())
        return true;
    // The asset's slug is resolved to the creator's own first, so an asset that names its creator
    // by id is judged by the creator's slug. An unknown creator means unsupported.
    const OnlineCatalogCreator *creator = matchingCreator(asset.creatorSlug);
    return creator && m_supportedFolded.contains(creator->slug.toCaseFolded());
}

QList<OnlineCatalogAsset> TrovexCatalog::supportedAssets(const QList<OnlineCatalogAsset> &assets) const
{
    QList<OnlineCatalogAsset> kept;
    for (const OnlineCatalogAsset &asset : assets) {
        if (isSupportedAsset(asset))
            kept.append(asset);
    }
    return kept;
}

// Keeps the supported creators in two forms: the slugs as the registry returns them, for the page
// queries, and a case-folded set for lookups. Both depend on m_catalogCreators, so this must
// follow its replacement. Callers that want no warnings pass none.
void TrovexCatalog::refreshSupportedCreators(QStringList *warnings)
{
    QList<QPair<QString, qint64>> pairs;
    pairs.reserve(m_catalogCreators.size());
    for (const OnlineCatalogCreator &creator : m_catalogCreators)
        pairs.append({creator.slug, creator.externalId});
    m_supportedSlugs = m_registry.supportedCreatorSlugs(pairs, warnings);
    m_supportedFolded.clear();
    for (const QString &slug : std::as_const(m_supportedSlugs))
        m_supportedFolded.insert(slug.toCaseFolded());
}

QString TrovexCatalog::assetTypeName(const QString &slug) const
{
    const qsizetype found = positionOf(m_typeBySlug, slug);
    // A type the service has not listed still gets a name, made from its slug.
    return found < 0 ? defaultAssetTypeName(slug) : m_catalogTypes.at(found).displayName;
}

// Rebuilds the whole model from the database. Creator and type names are put in from the current
// lists on copies, so new metadata shows on assets stored earlier without rewriting their rows.
// The indexes and the supported set must be up to date before the call.
void TrovexCatalog::reloadModel()
{
    QList<OnlineCatalogAsset> kept;
    const QList<OnlineCatalogAsset> stored = m_database.assets();
    kept.reserve(stored.size());
    // Taken by value, as the copy is edited and then moved into the list.
    for (OnlineCatalogAsset asset : stored) {
        if (const OnlineCatalogCreator *creator = matchingCreator(asset.creatorSlug)) {
            asset.creatorSlug = creator->slug;
            asset.creatorName = creator->displayName;
        }
        asset.assetTypeName = assetTypeName(asset.assetTypeSlug);
        if (isSupportedAsset(asset))
            kept.append(std::move(asset));
    }
    m_model.setAssets(std::move(kept));
    emit catalogChanged();
}

void TrovexCatalog::refresh()
{
    if (refusedUnconfigured())
        return;
    if (m_model.rowCount() > 0) {
        // Forced, so a refresh the user asks for is not held back by the interval between feed
        // checks.
        startRssUpdate(true);
        return;
    }
    // An empty catalog whose sync stopped (offline, a failed page) tries
    // again: otherwise only the next start or a rebuild could fill it.
    if (m_syncRunning || m_pendingMetadataRequests > 0 || !m_registry.isLoaded())
        return;
    m_needsFullSync = true;
    fetchMetadata();
    // A request refused on the spot has already brought the count to zero and may have set its own
    // status, which this text must not cover.
    if (m_pendingMetadataRequests > 0)
        setStatus(QStringLiteral("Syncing online catalog..."));
}

void TrovexCatalog::rebuild()
{
    // Cleared, the catalog could not be filled again.
    if (refusedUnconfigured())
        return;
    // Clearing under a running sync would drop the pages already stored while the sync went on
    // from its later offset, and a feed answer could write into the emptied catalog.
    if (m_syncRunning || m_pendingMetadataRequests > 0 || m_rssRunning)
        return;
    m_database.clearCatalog();
    m_model.setAssets({});
    emit catalogChanged();
    // Makes finishMetadataRequest go on to the full sync rather than to a feed check.
    m_needsFullSync = true;
    fetchMetadata();
    setStatus(QStringLiteral("Rebuilding online catalog..."));
}

QVariantList TrovexCatalog::creators() const
{
    QVariantList list;
    for (const OnlineCatalogCreator &creator : m_catalogCreators) {
        // Creators the registry does not support are left out, since their assets are filtered
        // from the model as well.
        if (!m_supportedFolded.contains(creator.slug.toCaseFolded()))
            continue;
        list.append(QVariantMap{{QStringLiteral("slug"), creator.slug},
                                {QStringLiteral("name"), creator.displayName}});
    }
    return list;
}

QVariantList TrovexCatalog::types() const
{
    QVariantList list;
    for (const OnlineCatalogType &type : m_catalogTypes)
        list.append(QVariantMap{{QStringLiteral("slug"), type.slug},
                                {QStringLiteral("name"), type.displayName}});
    return list;
}

// ---- metadata ---------------------------------------------------------------

void TrovexCatalog::fetchMetadata()
{
    if (m_pendingMetadataRequests > 0)
        return;
    // Set to 2 before the first request, as an answer may come from within getJson. Counting up
    // request by request would let an immediate first answer reach zero and finish before the
    // types were asked for.
    m_pendingMetadataRequests = 2;
    m_metadataFailed = false;
    m_creatorsFailure.clear();

    // The callbacks can outlive the client, so each checks this guarded pointer, which turns null
    // when the client is destroyed.
    const QPointer<TrovexCatalog> self(this);
    m_network.getJson(
        endpoint(QStringLiteral("/creators")),
        [self](const QJsonDocument &document) {
            if (self)
                self->creatorsAnswered(document);
        },
        [self](const OnlineError &error) {
            if (!self)
                return;
            self->m_metadataFailed = true;
            self->m_creatorsFailure = syncErrorMessage(error);
            qWarning().noquote() << "Trovex creators:" << error.message;
            self->finishMetadataRequest();
        });
    // The first callback may already have run (a refused request answers at
    // once); the second request is still owed either way.
    if (!self)
        return;
    m_network.getJson(
        endpoint(QStringLiteral("/types")),
        [self](const QJsonDocument &document) {
            if (self)
                self->typesAnswered(document);
        },
        [self](const OnlineError &error) {
            if (!self)
                return;
            self->m_metadataFailed = true;
            qWarning().noquote() << "Trovex types:" << error.message;
            self->finishMetadataRequest();
        });
}

// Takes over the service's creators. An answer without one usable creator leaves the former list
// in place, so cached assets keep their names and their support.
void TrovexCatalog::creatorsAnswered(const QJsonDocument &document)
{
    QString error;
    const QList<OnlineCatalogCreator> parsed = parseCreators(document, &error);
    if (!parsed.isEmpty()) {
        // A list that could not be stored is still used for this run; the failure flag keeps the
        // metadata time unwritten, so the next start asks again.
        if (!m_database.replaceCreators(parsed, &error))
            m_metadataFailed = true;
        m_catalogCreators = parsed;
        // Index, supported set, model: each step reads what the one before it built.
        indexCreators();
        QStringList warnings;
        refreshSupportedCreators(&warnings);
        logRegistryWarnings(warnings);
        emit metadataChanged();
        reloadModel();
    } else {
        m_metadataFailed = true;
        // Kept for finishMetadataRequest, which shows it as the reason for a paused sync if no
        // creators are known at all.
        m_creatorsFailure = syncErrorMessage(OnlineError{OnlineError::InvalidResponse, error, 0});
    }
    if (!error.isEmpty())
        qWarning().noquote() << "Trovex creators:" << error;
    finishMetadataRequest();
}

void TrovexCatalog::typesAnswered(const QJsonDocument &document)
{
    QString error;
    const QList<OnlineCatalogType> parsed = parseTypes(document, &error);
    if (!parsed.isEmpty()) {
        if (!m_database.replaceTypes(parsed, &error))
            m_metadataFailed = true;
        m_catalogTypes = parsed;
        indexTypes();
        emit metadataChanged();
        // The model holds type names, not just slugs, so it has to be rebuilt to show the new
        // ones.
        reloadModel();
    } else {
        // Only the shared flag is set, with no reason kept as for creators: a sync can run without
        // types, because names then come from the slugs.
        m_metadataFailed = true;
    }
    if (!error.isEmpty())
        qWarning().noquote() << "Trovex types:" << error;
    finishMetadataRequest();
}

// Must run exactly once for each of the two metadata requests, whether it succeeded or failed. The
// first call takes the count from 2 to 1 and returns; the second reaches 0 and chooses what comes
// next.
void TrovexCatalog::finishMetadataRequest()
{
    if (--m_pendingMetadataRequests > 0)
        return;
    m_pendingMetadataRequests = 0;
    // The time is written only when both lists arrived and were stored; one failure leaves the old
    // time, so the metadata still counts as due.
    if (!m_metadataFailed)
        m_database.setSyncState(SyncStateMetadata, currentTimestamp());
    // A failed metadata request does not hold back the feed check, which can work with the lists
    // already known.
    if (!m_needsFullSync) {
        startRssUpdate(false);
        return;
    }
    // Without a single known creator the sync has nothing to ask for and
    // would end as "no supported providers", clearing the pending sync: an
    // unreachable service is shown as such and the sync waits for the next
    // start or refresh.
    if (m_catalogCreators.isEmpty() && !m_creatorsFailure.isEmpty()) {
        setStatus(QStringLiteral("Online catalog sync paused: %1").arg(m_creatorsFailure));
        return;
    }
    startInitialSync();
}

// ---- full synchronisation ---------------------------------------------------

void TrovexCatalog::startInitialSync()
{
    // One sync at a time, as the offset and the page count are shared members.
    if (m_syncRunning)
        return;
    if (!m_registry.isLoaded()) {
        setStatus(QStringLiteral("Online provider registry unavailable"));
        return;
    }
    // Computed afresh, because these slugs go straight into the query of each page.
    refreshSupportedCreators();
    if (m_supportedSlugs.isEmpty()) {
        // Nothing can be asked for, so the sync is no longer pending and later metadata answers
        // lead to the feed check.
        m_needsFullSync = false;
        m_importedCount = m_model.rowCount();
        setStatus(QStringLiteral("No supported online providers configured."));
        return;
    }
    m_syncRunning = true;
    m_pageOffset = 0;
    m_pagesRequested = 0;
    m_importedCount = m_model.rowCount();
    fetchInitialPage();
}

// Asks for one page. The sync is a chain, from here to pageAnswered, then applyPage and back here,
// so a single page is under way at a time and its assets are stored before the next is requested.
void TrovexCatalog::fetchInitialPage()
{
    // A bound on requests, so a service that never sends an empty page cannot keep the sync going
    // without end.
    if (m_pagesRequested >= MaxPages) {
        completeSync();
        return;
    }
    QUrl url = endpoint(QStringLiteral("/assets"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("limit"), QString::number(PageSize));
    query.addQueryItem(QStringLiteral("offset"), QString::number(m_pageOffset));
    query.addQueryItem(QStringLiteral("sort"), QStringLiteral("popular"));
    query.addQueryItem(QStringLiteral("thumbnail-format"), QStringLiteral("256-PNG"));
    // The key is repeated, one "creator[]" item for each supported slug.
    for (const QString &slug : std::as_const(m_supportedSlugs))
        query.addQueryItem(QStringLiteral("creator[]"), slug);
    url.setQuery(query);
    ++m_pagesRequested;

    const QPointer<TrovexCatalog> self(this);
    m_network.getJson(
        url,
        [self](const QJsonDocument &document) {
            if (self)
                self->pageAnswered(document);
        },
        [self](const OnlineError &error) {
            if (!self)
                return;
            // m_needsFullSync stays set, as the sync did not reach its end.
            self->m_syncRunning = false;
            self->setStatus(QStringLiteral("Online catalog sync paused: %1").arg(syncErrorMessage(error)));
        });
}

void TrovexCatalog::pageAnswered(const QJsonDocument &document)
{
    // The worker gets its own bytes; the document stays on this thread.
    const QByteArray bytes = document.toJson(QJsonDocument::Compact);
    // A child of the client, so it dies with it. It is connected before setFuture, or a parse that
    // finished quickly could go unnoticed.
    auto *watcher = new QFutureWatcher<Parsed>(this);
    connect(watcher, &QFutureWatcher<Parsed>::finished, this, [this, watcher] {
        // Deleted later, since this runs inside the watcher's own signal and its result is still
        // read on the next line.
        watcher->deleteLater();
        applyPage(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([bytes] {
        Parsed page;
        const QJsonDocument parsed = QJsonDocument::fromJson(bytes);
        // Counts what the service sent, before parseAssets drops anything. applyPage tells the end
        // of the catalog and moves the offset by this number; counting only usable assets would
        // ask for some elements twice.
        if (parsed.isArray())
            page.elementCount = int(parsed.array().size());
        page.assets = parseAssets(parsed, &page.error);
        return page;
    }));
}

void TrovexCatalog::applyPage(const Parsed &page)
{
    // An empty array is the end of the catalog: the sync is complete with
    // what the earlier pages brought. A short page is not: a service may
    // cap its pages below the size asked for.
    if (page.elementCount == 0) {
        completeSync();
        return;
    }
    // Elements came but not one was usable, which is a fault in the answer and not the end of the
    // catalog, so the sync stops without being marked complete.
    if (page.assets.isEmpty()) {
        m_syncRunning = false;
        setStatus(page.error.isEmpty() ? QStringLiteral("Online catalog sync returned no assets") : page.error);
        return;
    }

    const QList<OnlineCatalogAsset> kept = supportedAssets(page.assets);
    QString storeError;
    // A page with no supported assets is no error: nothing is stored, and the sync moves on to the
    // next page.
    if (!kept.isEmpty()) {
        int skipped = 0;
        m_database.upsertAssets(kept, &skipped, &storeError);
    }
    // Done before the store error is looked at, so the model shows whatever did reach the
    // database.
    reloadModel();
    // The model's row count and not a sum over pages, so an asset that is updated rather than
    // added does not raise it.
    m_importedCount = m_model.rowCount();
    setStatus(QStringLiteral("Syncing online catalog... %1 / %2").arg(m_importedCount).arg(SyncTarget));
    if (!storeError.isEmpty()) {
        m_syncRunning = false;
        setStatus(storeError);
        return;
    }
    if (m_pagesRequested >= MaxPages) {
        completeSync();
        return;
    }
    // The next page starts after what this one held: a service that caps its
    // pages below the size asked for would otherwise leave gaps.
    m_pageOffset += qMin(page.elementCount, int(PageSize));
    fetchInitialPage();
}

// Reached by an empty page or by the page limit. Clearing m_needsFullSync makes later metadata
// answers lead to the feed check.
void TrovexCatalog::completeSync()
{
    m_syncRunning = false;
    m_needsFullSync = false;
    m_database.setSyncState(SyncStateFullSync, currentTimestamp());
    qInfo().noquote() << QStringLiteral("[OnlineSync] full catalog sync complete: %1 assets").arg(m_importedCount);
    setStatus(QStringLiteral("Online catalog ready"));
}

// ---- RSS update ---------------------------------------------------------------

void TrovexCatalog::startRssUpdate(bool force)
{
    if (m_rssRunning)
        return;
    // Start-up and metadata answers come unforced and respect the interval; refresh forces its way
    // past it.
    if (!force && isRecentTimestamp(m_database.syncState(SyncStateRssChecked), RssIntervalSeconds)) {
        qInfo().noquote() << "[OnlineSync] RSS check skipped: recent successful check";
        return;
    }
    m_rssRunning = true;
    // Written before the request, so a check that fails also counts as recent, and unforced checks
    // wait out the interval after it.
    m_database.setSyncState(SyncStateRssChecked, currentTimestamp());
    qInfo().noquote() << "[OnlineSync] RSS check started";

    const QPointer<TrovexCatalog> self(this);
    m_network.getBytes(
        endpoint(QStringLiteral("/assets-rss")),
        [self](const QByteArray &feed) {
            if (self)
                self->feedAnswered(feed);
        },
        [self](const OnlineError &error) {
            if (!self)
                return;
            // The status is left alone: a failed feed check is only logged, and the cached catalog
            // stays usable.
            self->m_rssRunning = false;
            qWarning().noquote() << "[OnlineSync] RSS failed:" << error.message;
        });
}

// Parses on the pool in the same way as pageAnswered. The worker's copy of the feed shares its
// data with the caller's, so capturing it costs little.
void TrovexCatalog::feedAnswered(const QByteArray &feed)
{
    auto *watcher = new QFutureWatcher<Parsed>(this);
    connect(watcher, &QFutureWatcher<Parsed>::finished, this, [this, watcher] {
        watcher->deleteLater();
        applyFeed(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([feed] {
        Parsed parsed;
        parsed.assets = parseRss(feed, &parsed.error);
        return parsed;
    }));
}

void TrovexCatalog::applyFeed(const Parsed &feed)
{
    // A body that is no feed at all is a failed check, not an empty one:
    // otherwise a broken service would read as "nothing new" forever.
    if (feed.assets.isEmpty() && !feed.error.isEmpty()) {
        // An empty feed without an error does not end here; it goes on below and is recorded as a
        // successful check.
        m_rssRunning = false;
        qWarning().noquote() << "[OnlineSync] RSS failed:" << feed.error;
        return;
    }

    QList<OnlineCatalogAsset> unseen;
    for (OnlineCatalogAsset item : feed.assets) {
        // Done before the support test, which goes by slug: an item recognised by name alone would
        // fail it with the feed's own slug.
        if (const OnlineCatalogCreator *creator = creatorByName(item.creatorName, item.creatorSlug)) {
            item.creatorSlug = creator->slug;
            item.creatorName = creator->displayName;
        }
        // An item without a guid could not be marked as seen and would return with each check.
        // Unsupported items are passed over unmarked, so they can still be taken if their creator
        // is supported later.
        if (item.rssGuid.isEmpty() || m_database.hasSeenRss(item.rssGuid) || !isSupportedAsset(item))
            continue;
        unseen.append(std::move(item));
    }

    int skipped = 0;
    int accepted = 0;
    QString error;
    if (!unseen.isEmpty())
        accepted = m_database.upsertAssets(unseen, &skipped, &error);
    // Items are marked seen only after the store reported no error. Marked earlier, an item that
    // failed to be stored would be skipped in later feeds.
    if (error.isEmpty()) {
        for (const OnlineCatalogAsset &item : std::as_const(unseen))
            m_database.markRssSeen(item.rssGuid, &error);
        m_database.setSyncState(SyncStateRssSuccess, currentTimestamp(), &error);
    }
    // Cleared before setStatus, so a listener on statusChanged finds the check already over.
    m_rssRunning = false;
    // Catches errors from storing, marking and writing the success time alike, as they share one
    // text.
    if (!error.isEmpty()) {
        setStatus(error);
        return;
    }
    qInfo().noquote() << QStringLiteral("[OnlineSync] RSS: %1 unseen, %2 accepted").arg(unseen.size()).arg(accepted);
    if (skipped != 0)
        qInfo().noquote() << "[OnlineSync] RSS skipped at development cap:" << skipped;
    // Reloading rebuilds the whole model, so it is skipped when the feed brought nothing into the
    // database.
    if (accepted >= 1)
        reloadModel();
    setStatus(QStringLiteral("Online catalog ready"));
}
