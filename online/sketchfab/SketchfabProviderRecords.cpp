/*
 * Turns search answers into records and decides which of them are worth listing. normalizeSearch
 * passes each result through normalizeAsset, which fills gaps from second-choice fields and never
 * fails, and then through acceptsAsset, which refuses what is still incomplete. toJson and
 * fromJson carry an accepted record to the cache form and back. The functions work on their
 * arguments alone and keep no state.
 */
#include "online/OnlineNetworkService.h"
#include "online/sketchfab/SketchfabProvider.h"

#include <QJsonArray>
#include <QJsonValue>

// The conversions between Sketchfab's JSON, the record and the cache form.
// A value of the wrong JSON type reads as empty text, array or object, or false.

namespace {

QString textOf(const QJsonObject &object, QLatin1String key)
{
    return object.value(key).toString();
}

// Strings only, trimmed, blanks dropped, repeats kept. The search API sends
// tags as objects, which this deliberately drops.
QStringList tagsOf(const QJsonValue &value)
{
    // For example, [" car ", "", 5, "red"] gives "car" and "red".
    QStringList tags;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array) {
        if (!element.isString())
            continue;
        const QString tag = element.toString().trimmed();
        if (!tag.isEmpty())
            tags.append(tag);
    }
    return tags;
}

// Builds the public page address of a model from the site's base: a base path of "/" and the uid
// "abc" give the path "/3d-models/abc". The caller makes sure that uid is not empty.
QString modelPageOf(const QUrl &siteBase, const QString &uid)
{
    QUrl page = siteBase;
    QString path = page.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    page.setPath(path + QStringLiteral("/3d-models/") + uid);
    page.setQuery(QString());
    page.setFragment(QString());
    return page.toString(QUrl::FullyEncoded);
}

} // namespace

// Tests the parsed form, while callers go on using the text as it came. It guards thumbnails,
// source pages and the archive address of a download answer alike.
bool isSketchfabHttpsText(const QString &text)
{
    return !text.isEmpty() && isHttpsUrl(QUrl(text, QUrl::TolerantMode));
}

SketchfabAsset SketchfabProvider::normalizeAsset(const QJsonObject &result, const QUrl &siteBase)
{
    SketchfabAsset asset;
    asset.uid = textOf(result, QLatin1String("uid")).trimmed();
    asset.name = textOf(result, QLatin1String("name")).trimmed();

    const QJsonObject user = result.value(QLatin1String("user")).toObject();
    asset.creatorName = textOf(user, QLatin1String("displayName")).trimmed();
    // Tested after trimming, so a display name of blanks also falls back to the username.
    if (asset.creatorName.isEmpty())
        asset.creatorName = textOf(user, QLatin1String("username")).trimmed();
    asset.creatorUrl = textOf(user, QLatin1String("profileUrl"));

    asset.sourceUrl = textOf(result, QLatin1String("viewerUrl"));
    // Fills in a missing viewerUrl only. One that is present but not HTTPS stays, and acceptsAsset
    // then refuses the record.
    if (asset.sourceUrl.isEmpty() && !asset.uid.isEmpty())
        asset.sourceUrl = modelPageOf(siteBase, asset.uid);

    // The first HTTPS image in the order given; sizes are not ranked.
    const QJsonArray images = result.value(QLatin1String("thumbnails")).toObject()
                                  .value(QLatin1String("images")).toArray();
    for (const QJsonValue &image : images) {
        const QString url = textOf(image.toObject(), QLatin1String("url"));
        if (isSketchfabHttpsText(url)) {
            asset.thumbnailUrl = url;
            break;
        }
    }

    asset.description = textOf(result, QLatin1String("description"));
    asset.tags = tagsOf(result.value(QLatin1String("tags")));

    const QJsonObject license = result.value(QLatin1String("license")).toObject();
    asset.license = textOf(license, QLatin1String("label"));
    if (asset.license.isEmpty())
        asset.license = textOf(license, QLatin1String("slug"));
    asset.licenseUrl = textOf(license, QLatin1String("url"));

    // A missing flag counts as false, which works in opposite directions: without isDownloadable
    // the model is refused, while without the three sale flags it is taken as free. A model with
    // both isDownloadable and isPaid true ends up not downloadable.
    const auto isTrue = [&result](const char *key) {
        return result.value(QLatin1String(key)).toBool(false);
    };
    asset.downloadable = isTrue("isDownloadable") && !isTrue("isPurchaseable")
        && !isTrue("isForSale") && !isTrue("isPaid");
    return asset;
}

// Asks for what a row and its download cannot do without. Creator, license, thumbnail and tags may
// be empty.
bool SketchfabProvider::acceptsAsset(const SketchfabAsset &asset)
{
    return !asset.uid.isEmpty() && !asset.name.isEmpty() && asset.downloadable
        && isSketchfabHttpsText(asset.sourceUrl);
}

QList<SketchfabAsset> SketchfabProvider::normalizeSearch(const QJsonObject &page, const QUrl &siteBase)
{
    QList<SketchfabAsset> accepted;
    const QJsonArray results = page.value(QLatin1String("results")).toArray();
    for (const QJsonValue &result : results) {
        // An entry that is not an object becomes an empty record, which has no uid and is dropped,
        // so one bad entry does not spoil the page. The order is kept and repeated uids pass;
        // SketchfabSearchModel::appendAssets sorts those out.
        SketchfabAsset asset = normalizeAsset(result.toObject(), siteBase);
        if (acceptsAsset(asset))
            accepted.append(std::move(asset));
    }
    return accepted;
}

// The keys must match those fromJson reads. A key renamed on one side alone would come back as an
// empty field without any error.
QJsonObject SketchfabProvider::toJson(const SketchfabAsset &asset)
{
    return {
        {QStringLiteral("uid"), asset.uid},
        {QStringLiteral("name"), asset.name},
        {QStringLiteral("creatorName"), asset.creatorName},
        {QStringLiteral("creatorUrl"), asset.creatorUrl},
        {QStringLiteral("sourceUrl"), asset.sourceUrl},
        {QStringLiteral("thumbnailUrl"), asset.thumbnailUrl},
        {QStringLiteral("description"), asset.description},
        {QStringLiteral("tags"), QJsonArray::fromStringList(asset.tags)},
        {QStringLiteral("license"), asset.license},
        {QStringLiteral("licenseUrl"), asset.licenseUrl},
        {QStringLiteral("downloadable"), asset.downloadable},
    };
}

// Takes the values as stored, without the fallbacks of normalizeAsset or the test of acceptsAsset.
// An object lacking the keys gives an empty uid and downloadable false, so a caller has to check
// the record itself.
SketchfabAsset SketchfabProvider::fromJson(const QJsonObject &object)
{
    SketchfabAsset asset;
    asset.uid = textOf(object, QLatin1String("uid"));
    asset.name = textOf(object, QLatin1String("name"));
    asset.creatorName = textOf(object, QLatin1String("creatorName"));
    asset.creatorUrl = textOf(object, QLatin1String("creatorUrl"));
    asset.sourceUrl = textOf(object, QLatin1String("sourceUrl"));
    asset.thumbnailUrl = textOf(object, QLatin1String("thumbnailUrl"));
    asset.description = textOf(object, QLatin1String("description"));
    // toJson writes the tags as strings, which tagsOf keeps, so tags that normalizeAsset trimmed
    // come back unchanged.
    asset.tags = tagsOf(object.value(QLatin1String("tags")));
    asset.license = textOf(object, QLatin1String("license"));
    asset.licenseUrl = textOf(object, QLatin1String("licenseUrl"));
    asset.downloadable = object.value(QLatin1String("downloadable")).toBool(false);
    return asset;
}
