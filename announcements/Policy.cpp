/*
 * Turns the raw bytes of an announcements feed into checked items and decides which of them to
 * present. parseFeed() gives up at the first failed check, so one bad item refuses the whole
 * document. activeItems() then narrows a feed to one platform and moment, updateItem() builds an
 * offer from a Latest entry, and digestItems() picks and orders what has not been surfaced yet.
 * Clock, platform and running version come in as arguments, so these results depend only on what
 * the caller passes.
 */
#include "announcements/Policy.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QVersionNumber>

#include <algorithm>

namespace Announcements {

namespace {

constexpr qint64 MaxClockSkewSeconds = 300;
// Text limits count UTF-16 code units after trimming, as QString::size() does, so a character
// outside the basic plane uses up two.
constexpr qsizetype MaxIdLength = 128;
constexpr qsizetype MaxTitleLength = 160;
constexpr qsizetype MaxBodyLength = 3000;
constexpr qsizetype MaxActionLabelLength = 80;

// Qt reads a time without a zone as local time, so a zone is required
// before the text reaches the date parser. Compiled (and optimised) during
// the thread-safe static initialisation, so later matches only read it.
const QRegularExpression &zoneExpression()
{
    static const QRegularExpression expression = [] {
        QRegularExpression compiled(QStringLiteral("(?:Z|[+-]\\d{2}:\\d{2})$"),
                                    QRegularExpression::CaseInsensitiveOption);
        compiled.optimize();
        return compiled;
    }();
    return expression;
}

// Gives an invalid QDateTime for a non-string, a text without a zone or an unreadable date, so
// callers need a single isValid() test. Accepted times are converted to UTC: 12:00:00+02:00
// becomes 10:00:00.
QDateTime parseTimestamp(const QJsonValue &value)
{
    if (!value.isString())
        return {};
    const QString text = value.toString();
    if (!zoneExpression().match(text).hasMatch())
        return {};
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    return parsed.isValid() ? parsed.toUTC() : QDateTime();
}

// fromString stops at the first character it cannot read and at a segment
// that overflows int, so only the round trip tells a canonical text apart
// from one with a suffix, leading zeros, blanks or an oversized segment.
bool isValidVersion(const QString &text)
{
    // For "1.2.3-beta" the parser yields 1.2.3, which prints as "1.2.3" and differs from the
    // input, so the text is refused. "01.2.3" fails the same way, and "1.2" already fails on its
    // segment count.
    const QVersionNumber number = QVersionNumber::fromString(text);
    const qsizetype segments = number.segmentCount();
    if (segments < 3 || segments > 4)
        return false;
    if (number.toString() != text)
        return false;
    for (qsizetype i = 0; i < segments; ++i) {
        if (number.segmentAt(i) < 0)
            return false;
    }
    return true;
}

// A missing key, a value of another type and a blank text all come back empty, so a required field
// needs only one emptiness check.
QString trimmedString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString().trimmed() : QString();
}

QUrl safeUrl(const QJsonValue &value)
{
    if (!value.isString())
        return {};
    // Strict mode rejects malformed text instead of repairing it. Missing, mistyped and refused
    // values all end as an empty URL, which is what callers test for.
    const QUrl url(value.toString(), QUrl::StrictMode);
    return Policy::isSafeHttpsUrl(url) ? url : QUrl();
}

bool parseLatest(const QJsonValue &value, Latest &latest)
{
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    latest.version = trimmedString(object, QStringLiteral("version"));
    latest.url = safeUrl(object.value(QLatin1String("url")));
    // Both parts are required. Since parseFeed() needs both platform entries, a bad entry for one
    // platform refuses the feed on the other as well.
    return isValidVersion(latest.version) && !latest.url.isEmpty();
}

bool isOneOf(const QString &text, std::initializer_list<QLatin1String> allowed)
{
    return std::any_of(allowed.begin(), allowed.end(), [&text](QLatin1String candidate) { return text == candidate; });
}

bool appliesTo(const Item &item, const QString &platform)
{
    return item.platforms.isEmpty() || item.platforms.contains(platform);
}

// Higher ranks sort first in the digest. Any text other than the two named here counts as normal.
int priorityRank(const QString &priority)
{
    if (priority == QLatin1String("critical"))
        return 2;
    if (priority == QLatin1String("important"))
        return 1;
    return 0;
}

// Reads one item object into `item`; returns the refusal message, or an
// empty text when the item is acceptable apart from its id's uniqueness.
QString parseItem(const QJsonValue &value, Item &item)
{
    if (!value.isObject())
        return QStringLiteral("item must be an object");
    const QJsonObject object = value.toObject();

    item.id = trimmedString(object, QStringLiteral("id"));
    item.type = trimmedString(object, QStringLiteral("type"));
    item.priority = trimmedString(object, QStringLiteral("priority"));
    item.title = trimmedString(object, QStringLiteral("title"));
    item.body = trimmedString(object, QStringLiteral("body"));
    item.version = trimmedString(object, QStringLiteral("version"));

    // Tested ahead of the other required fields so that a missing body gets its own message; its
    // length is checked with the rest below.
    if (!object.value(QLatin1String("body")).isString() || item.body.isEmpty())
        return QStringLiteral("item body must be a nonblank string");

    item.publishedAt = parseTimestamp(object.value(QLatin1String("publishedAt")));
    const bool idFits = !item.id.isEmpty() && item.id.size() <= MaxIdLength;
    const bool titleFits = !item.title.isEmpty() && item.title.size() <= MaxTitleLength;
    if (!idFits || !titleFits || item.body.size() > MaxBodyLength || !item.publishedAt.isValid())
        return QStringLiteral("item has missing or oversized required fields");

    if (!isOneOf(item.type, {QLatin1String("announcement"), QLatin1String("service"), QLatin1String("release")}))
        return QStringLiteral("item has unsupported type");
    if (!isOneOf(item.priority, {QLatin1String("normal"), QLatin1String("important"), QLatin1String("critical")}))
        return QStringLiteral("item has unsupported priority");
    if (!item.version.isEmpty() && !isValidVersion(item.version))
        return QStringLiteral("item has invalid version");

    // Leaving the key out means every platform, but once it is there it must be a usable array, so
    // null is refused. Names are compared untrimmed and in exact case.
    if (object.contains(QLatin1String("platforms"))) {
        const QJsonValue platforms = object.value(QLatin1String("platforms"));
        if (!platforms.isArray())
            return QStringLiteral("platforms must be an array");
        const QJsonArray names = platforms.toArray();
        for (const QJsonValue &name : names) {
            const QString text = name.isString() ? name.toString() : QString();
            if (!isOneOf(text, {QLatin1String("windows"), QLatin1String("macos")}))
                return QStringLiteral("item has unsupported platform");
            // Repeats are dropped without an error: windows, macos, windows is stored as windows,
            // macos.
            if (!item.platforms.contains(text))
                item.platforms.append(text);
        }
        // An empty array is refused because an empty list stands for every platform, which would
        // turn "nowhere" into "everywhere".
        if (item.platforms.isEmpty())
            return QStringLiteral("platforms cannot be empty");
    }

    if (object.contains(QLatin1String("expiresAt"))) {
        item.expiresAt = parseTimestamp(object.value(QLatin1String("expiresAt")));
        // A bad expiry has to refuse the item: an invalid date stored here would be read by
        // activeItems() as never expiring.
        if (!item.expiresAt.isValid())
            return QStringLiteral("item has invalid expiresAt");
    }

    if (object.contains(QLatin1String("detailsUrl"))) {
        item.detailsUrl = safeUrl(object.value(QLatin1String("detailsUrl")));
        if (item.detailsUrl.isEmpty())
            return QStringLiteral("item has unsafe detailsUrl");
    }

    // An explicit action wins over the details link. If it is present but incomplete the item is
    // refused; the details link serves as the action only when the key is absent.
    if (object.contains(QLatin1String("action"))) {
        const QJsonValue action = object.value(QLatin1String("action"));
        if (!action.isObject())
            return QStringLiteral("action must be an object");
        const QJsonObject actionObject = action.toObject();
        item.actionUrl = safeUrl(actionObject.value(QLatin1String("url")));
        item.actionLabel = trimmedString(actionObject, QStringLiteral("label"));
        if (item.actionUrl.isEmpty() || item.actionLabel.isEmpty() || item.actionLabel.size() > MaxActionLabelLength)
            return QStringLiteral("item has invalid action");
    } else if (!item.detailsUrl.isEmpty()) {
        item.actionUrl = item.detailsUrl;
        item.actionLabel = QStringLiteral("Learn more");
    }
    return {};
}

} // namespace

FeedParseResult Policy::parseFeed(const QByteArray &data, const QDateTime &now)
{
    FeedParseResult result;
    // Returns a copy of the result with the reason set, including whatever was filled in before
    // the failure, so callers must look at the error before the feed.
    const auto refuse = [&result](const QString &message) {
        result.error = message;
        return result;
    };

    // The size is checked before parsing, so an oversized document costs no JSON work.
    if (data.isEmpty() || data.size() > MaxFeedBytes)
        return refuse(QStringLiteral("feed is empty or exceeds the size limit"));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return refuse(QStringLiteral("feed is not a valid JSON object"));
    const QJsonObject root = document.object();

    // toInt refuses fractions and values outside int, so 4294967297 is not 1.
    if (root.value(QLatin1String("schemaVersion")).toInt(-1) != 1)
        return refuse(QStringLiteral("unsupported schemaVersion"));

    result.feed.generatedAt = parseTimestamp(root.value(QLatin1String("generatedAt")));
    // Allows for a local clock that runs behind: a feed stamped exactly 300 seconds ahead of now
    // passes, one stamped 301 seconds ahead does not. There is no lower bound, so an old feed is
    // accepted here.
    if (!result.feed.generatedAt.isValid() || result.feed.generatedAt > now.addSecs(MaxClockSkewSeconds))
        return refuse(QStringLiteral("generatedAt is invalid or in the future"));

    const QJsonValue latest = root.value(QLatin1String("latest"));
    if (!latest.isObject()
        || !parseLatest(latest.toObject().value(QLatin1String("windows")), result.feed.latestWindows)
        || !parseLatest(latest.toObject().value(QLatin1String("macos")), result.feed.latestMacos))
        return refuse(QStringLiteral("latest platform version or URL is invalid"));

    const QJsonValue itemsValue = root.value(QLatin1String("items"));
    if (!itemsValue.isArray() || itemsValue.toArray().size() > MaxItems)
        return refuse(QStringLiteral("items must be an array of at most 50 entries"));

    const QJsonArray items = itemsValue.toArray();
    QSet<QString> seenIds;
    seenIds.reserve(items.size());
    for (const QJsonValue &value : items) {
        Item item;
        const QString error = parseItem(value, item);
        if (!error.isEmpty())
            return refuse(error);
        // Ids are compared after trimming, so "a" and " a " clash. Distinct ids matter because
        // read and surfaced state is looked up by id alone.
        if (seenIds.contains(item.id))
            return refuse(QStringLiteral("duplicate item id"));
        seenIds.insert(item.id);
        result.feed.items.append(item);
    }
    return result;
}

bool Policy::isSafeHttpsUrl(const QUrl &url)
{
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && !url.host(QUrl::FullyDecoded).isEmpty() && url.userName().isEmpty() && url.password().isEmpty();
}

QString Policy::platformName()
{
    return QStringLiteral("linux");
}

QString Policy::currentVersion()
{
    return QCoreApplication::applicationVersion();
}

QList<Item> Policy::activeItems(const Feed &feed, const QString &platform, const QDateTime &now)
{
    QList<Item> active;
    for (const Item &item : feed.items) {
        // An item is in force from publishedAt inclusive to expiresAt exclusive: at the very
        // second of expiry it is already gone. Items dated in the future pass parsing and are held
        // back here until their time comes.
        const bool notExpired = !item.expiresAt.isValid() || item.expiresAt > now;
        if (appliesTo(item, platform) && notExpired && item.publishedAt <= now)
            active.append(item);
    }
    return active;
}

bool Policy::isNewerVersion(const QString &candidate, const QString &current)
{
    // A version that is not canonical on either side gives false, so an unset running version
    // never leads to an update offer.
    if (!isValidVersion(candidate) || !isValidVersion(current))
        return false;
    return QVersionNumber::compare(QVersionNumber::fromString(candidate).normalized(),
                                   QVersionNumber::fromString(current).normalized())
        > 0;
}

Item Policy::updateItem(const Latest &latest, const QString &platform, const QString &currentVersion,
                        const QDateTime &publishedAt)
{
    // No offer is returned as a default item, recognisable by its empty id and updateAvailable
    // being false. Callers must test for that before adding it to a list.
    if (!isNewerVersion(latest.version, currentVersion) || !isSafeHttpsUrl(latest.url))
        return {};
    Item item;
    // The version is part of the id, as in "update-windows-1.5.0", so a later version gets a new
    // id and is not hidden by ids stored for an earlier one.
    item.id = QStringLiteral("update-%1-%2").arg(platform, latest.version);
    item.type = QStringLiteral("release");
    item.priority = QStringLiteral("important");
    item.title = QStringLiteral("Zarnith %1 is available").arg(latest.version);
    item.body = QStringLiteral("A newer version of Zarnith is available.");
    item.version = latest.version;
    item.platforms = QStringList{platform};
    item.publishedAt = publishedAt;
    item.actionUrl = latest.url;
    item.actionLabel = platform == QLatin1String("windows") ? QStringLiteral("View update")
                                                            : QStringLiteral("Download update");
    item.updateAvailable = true;
    return item;
}

QList<Item> Policy::digestItems(const QList<Item> &items, const QStringList &surfacedIds, const QString &platform,
                                const QString &currentVersion)
{
    QList<Item> candidates;
    for (const Item &item : items) {
        if (!surfacedIds.contains(item.id) && appliesTo(item, platform))
            candidates.append(item);
    }

    // The update offer is itself of type release, so it is left out here; otherwise it would
    // compete with the feed's releases and be dropped in its own favour. A release without a
    // version is never newer.
    const auto isNewerRelease = [&currentVersion](const Item &item) {
        return item.type == QLatin1String("release") && !item.updateAvailable
            && isNewerVersion(item.version, currentVersion);
    };
    const auto isCritical = [](const Item &item) { return item.priority == QLatin1String("critical"); };

    // Among equal versions the earliest stays the best release.
    qsizetype bestRelease = -1;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const Item &item = candidates.at(i);
        if (isCritical(item) || !isNewerRelease(item))
            continue;
        if (bestRelease < 0 || isNewerVersion(item.version, candidates.at(bestRelease).version))
            bestRelease = i;
    }

    QString updateVersion;
    // Searches all items rather than the candidates, so an update offer that was surfaced earlier
    // still keeps newer releases out of the digest.
    for (const Item &item : items) {
        if (item.updateAvailable)
            updateVersion = item.version;
    }

    QList<Item> digest;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const Item &item = candidates.at(i);
        // Only newer releases that are not critical are thinned out, to the best one or to none.
        // Critical items, other types and releases that are not newer pass through.
        if (!isCritical(item) && isNewerRelease(item)) {
            // The update item stands for every newer release.
            if (!updateVersion.isEmpty() || i != bestRelease)
                continue;
        }
        digest.append(item);
    }

    // Highest priority first, then newest. The stable sort leaves items with equal rank and date
    // in the order they were passed in.
    std::stable_sort(digest.begin(), digest.end(), [](const Item &a, const Item &b) {
        const int rankA = priorityRank(a.priority);
        const int rankB = priorityRank(b.priority);
        if (rankA != rankB)
            return rankA > rankB;
        return a.publishedAt > b.publishedAt;
    });
    return digest;
}

QStringList Policy::boundedIds(QStringList ids)
{
    // Ids are dropped from the front, so callers must append new ones at the end to keep them
    // longest. A list 3 over the limit loses its first 3; one at or below it is returned
    // unchanged.
    if (ids.size() > MaxStoredIds)
        ids.remove(0, ids.size() - MaxStoredIds);
    return ids;
}

} // namespace Announcements
