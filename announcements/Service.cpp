/*
 * Keeps the stored announcements state, decides when a download is due, and turns an accepted feed
 * into the cached copy the inbox is built from. start() has to run first, since it provides the
 * settings store and the network manager and starts the timer. From then on beginFetchIfDue()
 * steers each tick: true leaves the refresh and the toast to finishFetch(), false leaves them to
 * the caller. A good reply goes through parseFeed() and applyFeed(), which merges, trims and
 * saves; a bad one leaves the cached feed in use.
 */
#include "announcements/Service.h"

#include "announcements/Model.h"
#include "announcements/Policy.h"
#include "online/OnlineTlsConfiguration.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSet>

#include <algorithm>

namespace Announcements {

namespace {

const QString kGroup = QStringLiteral("announcements");
const QString kReadIds = QStringLiteral("readIds");
const QString kSurfacedIds = QStringLiteral("surfacedIds");
const QString kFirstFeedInitialized = QStringLiteral("firstFeedInitialized");
const QString kLastFetchAttemptAt = QStringLiteral("lastFetchAttemptAt");
const QString kLastSuccessfulFetchAt = QStringLiteral("lastSuccessfulFetchAt");
const QString kLastToastShownAt = QStringLiteral("lastToastShownAt");
const QString kNextEligibleToastAt = QStringLiteral("nextEligibleToastAt");
const QString kFeedJson = QStringLiteral("feedJson");

constexpr int kMaxUpdateIntervalMs = 3600000;

// UTC text reads back as the same instant even if the time zone has changed since it was written.
QString timestampText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString urlText(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

// Empty entries and repeats dropped (the first stays), then the last 200.
QStringList readIdList(const QVariant &value)
{
    QStringList ids;
    QSet<QString> seen;
    // A missing key yields an empty list, and a single id that an INI store returns as a plain
    // string becomes a list of one.
    const QStringList stored = value.toStringList();
    for (const QString &id : stored) {
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        ids.append(id);
    }
    return Policy::boundedIds(ids);
}

// Gives a null time for a missing or unreadable value; the callers take that as never having
// happened.
QDateTime readTimestamp(const QSettings &settings, const QString &key)
{
    const QString text = settings.value(key).toString();
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(text, Qt::ISODate);
    return time.isValid() ? time.toUTC() : QDateTime();
}

QJsonObject latestToJson(const Latest &latest)
{
    return {{QStringLiteral("version"), latest.version}, {QStringLiteral("url"), urlText(latest.url)}};
}

QJsonObject itemToJson(const Item &item)
{
    QJsonObject object{
        {QStringLiteral("id"), item.id},
        {QStringLiteral("type"), item.type},
        {QStringLiteral("priority"), item.priority},
        {QStringLiteral("title"), item.title},
        {QStringLiteral("body"), item.body},
        {QStringLiteral("publishedAt"), timestampText(item.publishedAt)},
    };
    // Optional members are written only when set: an unset expiry would otherwise become an empty
    // string where a time belongs.
    if (!item.version.isEmpty())
        object.insert(QStringLiteral("version"), item.version);
    if (!item.platforms.isEmpty())
        object.insert(QStringLiteral("platforms"), QJsonArray::fromStringList(item.platforms));
    if (item.expiresAt.isValid())
        object.insert(QStringLiteral("expiresAt"), timestampText(item.expiresAt));
    if (!item.detailsUrl.isEmpty())
        object.insert(QStringLiteral("detailsUrl"), urlText(item.detailsUrl));
    if (!item.actionUrl.isEmpty()) {
        object.insert(QStringLiteral("action"),
                      QJsonObject{{QStringLiteral("url"), urlText(item.actionUrl)},
                                  {QStringLiteral("label"), item.actionLabel}});
    }
    return object;
}

// The size guard must see what has arrived, so nothing is read before the
// reply finishes.
bool overSizeLimit(const QNetworkReply *reply)
{
    return reply->bytesAvailable() > Policy::MaxFeedBytes;
}

} // namespace

QString Service::defaultFeedUrl()
{
    return QStringLiteral("https://announcements.zarnith.invalid/api/announcements/v1");
}

Service::Service(QObject *parent)
    : Service(Dependencies{}, parent)
{
}

// Touches neither settings nor network; both pointers stay null until start().
Service::Service(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_model(new Model(this))
{
    m_dismissTimer.setSingleShot(true);
    connect(&m_dismissTimer, &QTimer::timeout, this, &Service::dismissToast);
    connect(&m_updateTimer, &QTimer::timeout, this, &Service::periodicUpdate);
}

Service::~Service()
{
    // A reply of an injected manager would outlive the service; its finish
    // must not run into a half-destroyed object.
    if (m_reply) {
        // abort() emits finished(), so this object is disconnected first.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

QDateTime Service::now() const
{
    // Fetch interval, expiry and toast window all take their time from here, so an injected clock
    // moves them together; the QTimers still run in real time.
    return m_dependencies.clock ? m_dependencies.clock().toUTC() : QDateTime::currentDateTimeUtc();
}

QString Service::platform() const
{
    return m_dependencies.platform.isEmpty() ? Policy::platformName() : m_dependencies.platform;
}

QString Service::installedVersion() const
{
    return m_dependencies.installedVersion.isEmpty() ? Policy::currentVersion()
                                                     : m_dependencies.installedVersion;
}

QString Service::feedUrl() const
{
    return m_dependencies.feedUrl.isEmpty() ? defaultFeedUrl() : m_dependencies.feedUrl;
}

QAbstractItemModel *Service::model() const
{
    return m_model;
}

int Service::unreadCount() const
{
    return m_model->unreadCount();
}

void Service::setRequestTimeoutForTesting(int milliseconds)
{
    // Qt takes a transfer timeout of 0 as no timeout at all, hence at least 1.
    m_requestTimeoutMs = qMax(1, milliseconds);
}

void Service::start()
{
    if (m_started)
        return;
    m_started = true;
    // An injected store or manager keeps its owner; one made here is a child and goes with the
    // service.
    m_settings = m_dependencies.settings ? m_dependencies.settings : new QSettings(this);
    m_network = m_dependencies.networkManager ? m_dependencies.networkManager
                                              : new QNetworkAccessManager(this);
    loadState();
    // A null generatedAt means that no feed has been accepted; persistState() and applyFeed() rely
    // on the same mark.
    const bool cachePresent = !m_cachedFeed.generatedAt.isNull();
    if (cachePresent)
        refreshModel();
    // With a fetch under way the toast waits for finishFetch(), so that fresh items can take part.
    // Until a fetched feed has been applied, the cached one is shown under the first-feed rule:
    // critical items and the update offer only.
    if (!beginFetchIfDue() && cachePresent)
        showPending(!m_firstFeedInitialized);
    // An interval of 0 would fire on every pass of the event loop; 7200000 is cut to 3600000, one
    // hour.
    m_updateTimer.start(std::clamp(m_dependencies.updateIntervalMs, 1, kMaxUpdateIntervalMs));
}

void Service::periodicUpdate()
{
    if (!m_started || beginFetchIfDue())
        return;
    // Needed even without a new feed: items reach their publication time or expire between
    // fetches.
    refreshModel();
    showPending(false);
}

void Service::loadState()
{
    m_settings->beginGroup(kGroup);
    m_readIds = readIdList(m_settings->value(kReadIds));
    m_surfacedIds = readIdList(m_settings->value(kSurfacedIds));
    m_firstFeedInitialized = m_settings->value(kFirstFeedInitialized, false).toBool();
    m_lastFetchAttemptAt = readTimestamp(*m_settings, kLastFetchAttemptAt);
    m_lastSuccessfulFetchAt = readTimestamp(*m_settings, kLastSuccessfulFetchAt);
    m_lastToastShownAt = readTimestamp(*m_settings, kLastToastShownAt);
    m_nextEligibleToastAt = readTimestamp(*m_settings, kNextEligibleToastAt);
    const QByteArray feedJson = m_settings->value(kFeedJson).toByteArray();
    // beginGroup() nests, so a missing endGroup() would put later keys under a doubled prefix.
    m_settings->endGroup();

    if (!feedJson.isEmpty()) {
        // The stored copy passes the same checks as a download, the clock check included: it is
        // ignored if the clock now reads more than 300 s before its generatedAt. The cached feed
        // then stays empty until a fetch succeeds.
        FeedParseResult parsed = Policy::parseFeed(feedJson, now());
        if (parsed.error.isEmpty())
            m_cachedFeed = std::move(parsed.feed);
    }
}

void Service::persistState()
{
    // markAllRead() can be called before start(), when there is no store yet.
    if (!m_settings)
        return;
    m_settings->beginGroup(kGroup);
    m_settings->setValue(kReadIds, Policy::boundedIds(m_readIds));
    m_settings->setValue(kSurfacedIds, Policy::boundedIds(m_surfacedIds));
    m_settings->setValue(kFirstFeedInitialized, m_firstFeedInitialized);
    const QList<std::pair<QString, QDateTime>> times{
        {kLastFetchAttemptAt, m_lastFetchAttemptAt},
        {kLastSuccessfulFetchAt, m_lastSuccessfulFetchAt},
        {kLastToastShownAt, m_lastToastShownAt},
        {kNextEligibleToastAt, m_nextEligibleToastAt},
    };
    for (const auto &[key, time] : times) {
        // An unset time is skipped, not erased: a value stored earlier stays.
        if (time.isValid())
            m_settings->setValue(key, timestampText(time));
    }
    if (!m_cachedFeed.generatedAt.isNull())
        m_settings->setValue(kFeedJson, feedToJson(m_cachedFeed));
    m_settings->endGroup();
    // Written out at once, so a crash does not lose the attempt time or the ids already presented.
    m_settings->sync();
}

// True means a request is running, whether started now or earlier; false means that no reply will
// come and the caller has to refresh and show by itself.
bool Service::beginFetchIfDue()
{
    if (m_fetchInFlight)
        return true;
    const QDateTime current = now();
    QDateTime last = m_lastFetchAttemptAt;
    // The interval runs from the later stamp: an attempt at 10:00:00 that succeeded at 10:00:02
    // makes the next fetch due at 10:00:02 the following day.
    if (m_lastSuccessfulFetchAt.isValid() && (!last.isValid() || m_lastSuccessfulFetchAt > last))
        last = m_lastSuccessfulFetchAt;
    if (last.isValid()) {
        // A time ahead of the clock (the clock moved back) makes it due.
        const qint64 elapsed = last.secsTo(current);
        // 86399 elapsed seconds still wait, 86400 fetch.
        if (elapsed >= 0 && elapsed < FetchIntervalSeconds)
            return false;
    }

    const QUrl url(feedUrl(), QUrl::StrictMode);
    // Tested before the attempt is stamped, so an unusable address does not use up the day's
    // fetch.
    if (!Policy::isSafeHttpsUrl(url)) {
        // Checked at every tick; said once.
        if (!m_warnedUnsafeFeedUrl)
            qWarning("Announcements feed URL is not HTTPS");
        m_warnedUnsafeFeedUrl = true;
        return false;
    }

    // Recorded before the request: a failed or refused fetch waits a day.
    m_lastFetchAttemptAt = current;
    // Saved before the request goes out, so quitting in the middle of it does not make the next
    // start fetch again.
    persistState();

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Zarnith/%1").arg(installedVersion()));
    request.setTransferTimeout(m_requestTimeoutMs);
    request.setMaximumRedirectsAllowed(MaxRedirects);
    // Redirects may not lead from HTTPS down to HTTP; finishFetch() also checks the address
    // finally reached.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setSslConfiguration(OnlineTlsConfiguration::configuration());

    QNetworkReply *reply = m_network->get(request);
    m_reply = reply;
    m_fetchInFlight = true;

    // The transfer timeout only notices silence: a server that trickles a
    // byte now and then, or sends headers without end, is stopped by this.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    // 20000 ms with the default timeout. The timer is a child of the reply and is deleted with it.
    deadline->start(2 * m_requestTimeoutMs);

    connect(reply, &QNetworkReply::readyRead, this, [reply] {
        // Aborting ends in finished() with an error, so an oversized body takes the same path as a
        // network failure.
        if (overSizeLimit(reply))
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finishFetch(reply); });
    return true;
}

bool Service::feedConfigured() const
{
    const QUrl url(feedUrl(), QUrl::StrictMode);
    const QString host = url.host().toLower();
    // The leading dot limits the match to whole labels: feed.invalid is the placeholder kind,
    // notinvalid is not.
    return Policy::isSafeHttpsUrl(url) && host != QLatin1String("invalid")
           && !host.endsWith(QLatin1String(".invalid"));
}

// Both stamps are stored, so a failure is still reported after a restart.
bool Service::feedUnreachable() const
{
    // A success is stamped after the attempt it ends; a failure leaves the
    // attempt the later of the two.
    return !m_fetchInFlight && m_lastFetchAttemptAt.isValid()
           && (!m_lastSuccessfulFetchAt.isValid() || m_lastSuccessfulFetchAt < m_lastFetchAttemptAt);
}

void Service::finishFetch(QNetworkReply *reply)
{
    // Cleared first: refreshModel() emits changed(), and feedUnreachable() stays false as long as
    // this flag is set.
    m_fetchInFlight = false;
    if (m_reply == reply)
        m_reply = nullptr;
    const QByteArray body = reply->readAll();
    // A reply without an HTTP status gives 0 here and fails the range test.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The guard may see the last bytes only after the reply has finished,
    // when aborting no longer fails it: the size counts here too.
    const bool usable = reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299
                        && Policy::isSafeHttpsUrl(reply->url()) && body.size() <= Policy::MaxFeedBytes;
    // The reply is still emitting finished(), so it must not be deleted directly.
    reply->deleteLater();

    if (!usable) {
        // The success stamp is left alone, which is what makes feedUnreachable() true from here
        // on.
        qInfo("Announcements feed unavailable; using cached feed");
        refreshModel();
        showPending(!m_firstFeedInitialized);
        return;
    }
    FeedParseResult parsed = Policy::parseFeed(body, now());
    if (!parsed.error.isEmpty()) {
        qWarning().noquote() << "Announcements feed rejected:" << parsed.error;
        refreshModel();
        showPending(!m_firstFeedInitialized);
        return;
    }
    // Stamped once the document has parsed, and before applyFeed(), whose persistState() saves it.
    m_lastSuccessfulFetchAt = now();
    applyFeed(parsed.feed, true);
}

void Service::applyFeed(const Feed &feed, bool fetched)
{
    // Taken before the flag is set further down, because showPending() at the end still needs the
    // answer.
    const bool firstFeed = fetched && !m_firstFeedInitialized;

    // generatedAt and the latest builds come from the new feed; only the items are merged.
    Feed result = feed;
    if (fetched && !m_cachedFeed.generatedAt.isNull()) {
        // A new item replaces the cached one with its id; items the server
        // no longer lists stay until they fall out by the limits below.
        QList<Item> items = m_cachedFeed.items;
        QHash<QString, qsizetype> rowOfId;
        for (qsizetype row = 0; row < items.size(); ++row)
            rowOfId.insert(items.at(row).id, row);
        // Cached a, b and fetched b, c give a, the new b, c.
        for (const Item &item : feed.items) {
            const auto found = rowOfId.constFind(item.id);
            if (found != rowOfId.constEnd()) {
                items[*found] = item;
            } else {
                rowOfId.insert(item.id, items.size());
                items.append(item);
            }
        }
        // Newest first, so both limits cut the oldest: 48 cached items and 5 new ids make 53, and
        // the last 3 go. Equal times keep their order.
        std::stable_sort(items.begin(), items.end(),
                         [](const Item &a, const Item &b) { return a.publishedAt > b.publishedAt; });
        if (items.size() > Policy::MaxItems)
            items.resize(Policy::MaxItems);
        result.items = items;
    }
    // Also for a feed taken whole: its cached form may be longer than what
    // the server sent (URLs written encoded), and a copy over the limit
    // would be refused at the next start, emptying the inbox.
    while (!result.items.isEmpty() && feedToJson(result).size() > Policy::MaxFeedBytes)
        result.items.removeLast();
    m_cachedFeed = result;

    if (firstFeed) {
        // A new installation lists its backlog without raising it; critical
        // notices and the update offer still are.
        const QList<Item> active = Policy::activeItems(m_cachedFeed, platform(), now());
        // Items not yet published are absent here and can be raised later. The update offer is
        // absent too, as refreshModel() builds it.
        for (const Item &item : active) {
            if (item.priority != QLatin1String("critical"))
                appendSurfaced(item.id);
        }
        m_surfacedIds = Policy::boundedIds(m_surfacedIds);
        m_firstFeedInitialized = true;
        // Makes ordinary items wait for a full window after installation; a time loaded from the
        // settings is kept.
        if (!m_nextEligibleToastAt.isValid())
            scheduleNextNormalWindow(now());
    }

    // Needed here, since showPending() saves only when it raises a toast.
    persistState();
    refreshModel();
    showPending(firstFeed);
}

// The output has to stay acceptable to parseFeed(), which reads it back in loadState();
// applyFeed() also measures it against the size limit.
QByteArray Service::feedToJson(const Feed &feed)
{
    QJsonArray items;
    for (const Item &item : feed.items)
        items.append(itemToJson(item));
    const QJsonObject root{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("generatedAt"), timestampText(feed.generatedAt)},
        {QStringLiteral("latest"),
         QJsonObject{{QStringLiteral("windows"), latestToJson(feed.latestWindows)},
                     {QStringLiteral("macos"), latestToJson(feed.latestMacos)}}},
        {QStringLiteral("items"), items},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace Announcements
