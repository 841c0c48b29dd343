/*
 * Turns typed text into a list of Sketchfab models, from a disk cache, the network or both.
 * setQuery shows cached rows and, unless they are fresh, starts a debounce timer that leads
 * through startSearch to issueSearch. The answer comes back through a callback to applySearchPage
 * or onSearchFailed, while fetchNextPage enters at issueSearch directly and appends. These steps
 * share searchGeneration, which marks an answer as current or stale, and searchRequestId, which is
 * non-zero while a request is in flight. Selection reads its row from the same model and fetches
 * the thumbnail separately.
 */
#include "online/sketchfab/SketchfabProvider.h"

#include "library/AtomicFile.h"
#include "online/OnlineError.h"
#include "online/OnlineNetworkService.h"
#include "online/RegularFileReader.h"
#include "online/sketchfab/WindowsSecureStateStore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QStandardPaths>

#include <utility>

namespace {

// Compared with QString::size(), which counts UTF-16 units: one emoji outside the basic plane
// already has length 2 and passes.
constexpr int minimumQueryLength = 2;

// A cache file holds one page of an answer the network service accepted;
// anything larger is not ours and is not read.
constexpr qint64 maxCacheFileBytes = OnlineNetworkService::maxResponseBytes;

// Joins without a doubled slash: a base path "/api/" and "/v3/search" give "/api/v3/search", and
// an empty base path gives "/v3/search". The path passed in must bring its own leading slash.
QString apiPath(const QUrl &base, const QString &path)
{
    QString prefix = base.path();
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    return prefix + path;
}

} // namespace

SketchfabProvider::SketchfabProvider(OnlineNetworkService &network, DownloadManager &downloads,
                                     QObject *parent, const QUrl &apiBase, const QUrl &siteBase)
    : QObject(parent)
    , network(network)
    , downloads(downloads)
    , model(this)
    , authStore(std::make_unique<WindowsSecureStateStore>(QStringLiteral("sketchfab-auth.dat"),
                                                          QStringLiteral("Kolvex Sketchfab")))
    , callbackServer(this)
    , m_apiBase(apiBase)
    , m_siteBase(siteBase)
{
    // Single-shot, and start() on a running timer begins the interval anew, so a burst of
    // keystrokes ends in one search 300 ms after the last change.
    searchTimer.setSingleShot(true);
    searchTimer.setInterval(searchDebounceMs);
    connect(&searchTimer, &QTimer::timeout, this, &SketchfabProvider::startSearch);
    setUpAccount();
    loadAuth();
}

SketchfabProvider::~SketchfabProvider()
{
    // The cancelled request's failure arrives at once and finds an old generation.
    ++searchGeneration;
    // The callbacks' QPointer is still set here, since it turns null only in QObject's own
    // destructor; the raised generation is what keeps a failure arriving now from emitting
    // signals.
    const qint64 pending = std::exchange(searchRequestId, 0);
    if (pending != 0)
        network.cancel(pending);
}

void SketchfabProvider::setClock(Clock newClock)
{
    clock = std::move(newClock);
}

qint64 SketchfabProvider::now() const
{
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

void SketchfabProvider::setStatus(const QString &text)
{
    if (text != m_status) {
        m_status = text;
        emit statusChanged();
    }
    emit statusReported();
}

QUrl SketchfabProvider::searchUrl(const QString &query) const
{
    QUrl url = m_apiBase;
    url.setPath(apiPath(m_apiBase, QStringLiteral("/v3/search")));
    // Encoded by hand: QUrlQuery would leave "+" as it is, and servers read
    // a bare "+" as a blank, so "c++" would arrive as "c  ".
    const QString items = QStringLiteral("type=models&q=")
        + QString::fromLatin1(QUrl::toPercentEncoding(query))
        + QStringLiteral("&downloadable=true&archives_flavours=true");
    // By now an "&" typed by the user is "%26" and cannot start a parameter of its own; "c++"
    // travels as "c%2B%2B".
    url.setQuery(items, QUrl::StrictMode);
    url.setFragment(QString());
    return url;
}

bool SketchfabProvider::isFollowablePageUrl(const QUrl &url) const
{
    return isHttpsUrl(url) && isHttpsUrl(m_apiBase)
        && url.host().compare(m_apiBase.host(), Qt::CaseInsensitive) == 0
        && url.port(443) == m_apiBase.port(443);
}

void SketchfabProvider::setQuery(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed == m_query) {
        emit modelChanged();
        return;
    }
    m_query = trimmed;
    // Raised before the cancel below: a failure reported from inside cancel then carries an old
    // generation, and onSearchFailed drops it instead of showing it as the new query's status.
    ++searchGeneration;
    const qint64 pending = std::exchange(searchRequestId, 0);
    if (pending != 0)
        network.cancel(pending);
    // The old query's next page must not be appended to the new query's rows.
    nextUrl.clear();

    if (trimmed.size() >= minimumQueryLength) {
        const SketchfabCachedQuery cached = cachedQuery(trimmed);
        // No file, an unreadable one and a saved answer without records all look the same here, so
        // an empty result is asked for again each time. The previous rows stay listed until the
        // answer arrives.
        if (cached.assets.isEmpty()) {
            searchTimer.start();
            return;
        }
        model.setAssets(cached.assets);
        nextUrl = cached.nextUrl;
        emit modelChanged();
        // A date in the future (the clock was set back) is not trusted as fresh.
        const qint64 age = now() - cached.timestampMs;
        // An age of 43199999 ms still counts as fresh; 43200000, twelve hours, starts a search
        // while the old rows are already on show. A missing timestamp reads as 0 and so counts as
        // long expired.
        if (age < 0 || age > freshCacheMs)
            searchTimer.start();
        else
            setStatus(QStringLiteral("Sketchfab cached results"));
        return;
    }

    model.setAssets({});
    emit modelChanged();
    setStatus(trimmed.isEmpty() ? QStringLiteral("Search Sketchfab")
                                : QStringLiteral("Enter at least 2 characters."));
}

void SketchfabProvider::startSearch()
{
    // The timer may still be running when the text gets shorter: "car" cut to "c" within the
    // debounce arrives here and must not be sent.
    if (m_query.size() < minimumQueryLength)
        return;
    // Query and generation are read when the timer fires, not when it was started, so the request
    // belongs to the latest text.
    issueSearch(m_query, searchUrl(m_query), searchGeneration, false);
}

void SketchfabProvider::issueSearch(const QString &query, const QUrl &url, quint64 generation,
                                    bool append)
{
    // Set before the request goes out: getJson can fail before it returns, and setting this text
    // afterwards would cover the failure message.
    setStatus(QStringLiteral("Searching Sketchfab\u2026"));
    // The callbacks may run after the provider is gone; they hold this guarded pointer and test it
    // before touching any member.
    const QPointer<SketchfabProvider> self(this);
    const qint64 id = network.getJson(
        url,
        [self, query, generation, append](const QJsonDocument &document) {
            if (!self)
                return;
            self->searchRequestId = 0;
            if (generation == self->searchGeneration && query == self->m_query)
                self->applySearchPage(document.object(), generation, append);
        },
        [self, generation](const OnlineError &error) {
            if (self)
                self->onSearchFailed(generation, error);
        });
    // A refused URL has already failed inside getJson and answers 0.
    if (generation == searchGeneration)
        searchRequestId = id;
}

void SketchfabProvider::onSearchFailed(quint64 generation, const OnlineError &error)
{
    searchRequestId = 0;
    if (generation != searchGeneration)
        return;
    // Rows and nextUrl are left alone, so cached results stay visible and a failed next page can
    // be asked for again.
    setStatus(QStringLiteral("Sketchfab search unavailable: %1").arg(error.neutralUserMessage()));
    emit searchFailed();
}

void SketchfabProvider::applySearchPage(const QJsonObject &page, quint64 generation, bool append)
{
    if (generation != searchGeneration)
        return;
    const QList<SketchfabAsset> records = normalizeSearch(page, m_siteBase);
    if (append)
        model.appendAssets(records);
    else
        model.setAssets(records);
    // A "next" that is missing, null or not a string becomes empty, which ends the paging in
    // fetchNextPage.
    nextUrl = page.value(QLatin1String("next")).toString();
    // Only a first page is cached, together with the link to the second; saving an appended page
    // would overwrite the first one under the same query.
    if (!append) {
        saveCachedQuery(m_query, records, nextUrl);
        setStatus(records.isEmpty() ? QStringLiteral("No free downloadable Sketchfab models found.")
                                    : QString());
    } else {
        setStatus(QString());
    }
    emit modelChanged();
}

void SketchfabProvider::fetchNextPage()
{
    // The request id check keeps repeated calls, as from a scrolling view, from fetching and
    // appending the same page twice.
    if (nextUrl.isEmpty() || m_query.size() < minimumQueryLength || searchRequestId != 0)
        return;
    const QUrl url(nextUrl, QUrl::TolerantMode);
    // nextUrl comes from a server answer or from the cache file, and both are checked here, right
    // before use. A refused URL sends nothing and leaves the status as it is.
    if (isFollowablePageUrl(url))
        issueSearch(m_query, url, searchGeneration, true);
}

void SketchfabProvider::cancelCurrentSearch()
{
    ++searchGeneration;
    const qint64 pending = std::exchange(searchRequestId, 0);
    if (pending != 0)
        network.cancel(pending);
}

void SketchfabProvider::selectAsset(const QString &uid)
{
    if (uid == m_selectedUid)
        return;
    // Stored before the thumbnail is requested, so that a callback finds the new selection when it
    // compares uids.
    m_selectedUid = uid;
    requestThumbnail(uid);
    emit selectionChanged();
    emit variantsChanged();
}

void SketchfabProvider::requestThumbnail(const QString &uid)
{
    const SketchfabAsset row = model.asset(uid);
    if (!isSketchfabHttpsText(row.thumbnailUrl) || row.thumbnailUrl.startsWith(QLatin1String("image://")))
        return;
    const QPointer<SketchfabProvider> self(this);
    network.cacheImage(QStringLiteral("sketchfab:") + uid, QUrl(row.thumbnailUrl, QUrl::TolerantMode),
                       [self, uid](const QString &source) {
                           if (!self || source.isEmpty())
                               return;
                           self->model.setThumbnailSource(uid, source);
                           emit self->thumbnailSourceChanged(uid, source);
                           // self is tested again because a slot connected to the signal above may
                           // have deleted the provider.
                           if (self && uid == self->m_selectedUid)
                               emit self->selectionChanged();
                       });
}

void SketchfabProvider::addSearchAsset(const SketchfabAsset &asset)
{
    if (asset.uid.isEmpty())
        return;
    model.appendAssets({asset});
}

QVariantMap SketchfabProvider::selectedDetails() const
{
    const SketchfabAsset row = model.asset(m_selectedUid);
    return {
        {QStringLiteral("catalogAssetId"), row.uid},
        {QStringLiteral("providerAssetId"), row.uid},
        {QStringLiteral("provider"), QStringLiteral("Sketchfab")},
        {QStringLiteral("name"), row.name},
        {QStringLiteral("creatorName"), row.creatorName},
        {QStringLiteral("creatorUrl"), row.creatorUrl},
        {QStringLiteral("assetType"), QStringLiteral("3D Model")},
        {QStringLiteral("assetTypeSlug"), QStringLiteral("3d-model")},
        {QStringLiteral("thumbnailUrl"), row.thumbnailUrl},
        {QStringLiteral("originalUrl"), row.sourceUrl},
        {QStringLiteral("description"), row.description},
        {QStringLiteral("tags"), row.tags},
        {QStringLiteral("license"), row.license},
        {QStringLiteral("licenseUrl"), row.licenseUrl},
        {QStringLiteral("nativeDownload"), QStringLiteral("sketchfab")},
        {QStringLiteral("attribution"), QStringLiteral("Sketchfab")},
    };
}

QString SketchfabProvider::cachePath(const QString &query) const
{
    const QDir folder(QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                          .filePath(QStringLiteral("sketchfab-search")));
    folder.mkpath(QStringLiteral("."));
    // The hash makes a valid file name out of any text, slashes included: 64 hex digits plus
    // ".json". Case folding comes first, so "Car" and "car" share one file.
    const QByteArray digest = QCryptographicHash::hash(query.toCaseFolded().toUtf8(),
                                                       QCryptographicHash::Sha256);
    return folder.filePath(QString::fromLatin1(digest.toHex()) + QStringLiteral(".json"));
}

SketchfabCachedQuery SketchfabProvider::cachedQuery(const QString &query) const
{
    SketchfabCachedQuery cached;
    // Only a regular file, opened without waiting (a pipe there would hold
    // the GUI thread for good).
    QByteArray bytes;
    if (RegularFileReader::read(cachePath(query), maxCacheFileBytes, &bytes)
        != RegularFileReader::Result::Read)
        return cached;
    // Broken JSON gives a null document and thus an empty object; every field below then takes its
    // default and the result reads as no cache.
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    cached.timestampMs = object.value(QLatin1String("timestampMs")).toInteger(0);
    cached.nextUrl = object.value(QLatin1String("nextUrl")).toString();
    const QJsonArray assets = object.value(QLatin1String("assets")).toArray();
    for (const QJsonValue &value : assets) {
        SketchfabAsset asset = fromJson(value.toObject());
        // Records from disk must pass the acceptance test too, so a damaged or altered entry is
        // dropped without losing the others.
        if (acceptsAsset(asset))
            cached.assets.append(std::move(asset));
    }
    return cached;
}

void SketchfabProvider::saveCachedQuery(const QString &query, const QList<SketchfabAsset> &assets,
                                        const QString &nextUrl) const
{
    QJsonArray records;
    for (const SketchfabAsset &asset : assets)
        records.append(toJson(asset));
    // The keys must match those cachedQuery reads, and the time comes from now(), the same clock
    // setQuery measures the age with.
    const QJsonObject object{
        {QStringLiteral("timestampMs"), now()},
        {QStringLiteral("nextUrl"), nextUrl},
        {QStringLiteral("assets"), records},
    };
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // A cache that cannot be written only costs a request next time.
    AtomicFile::write(cachePath(query), bytes);
}
