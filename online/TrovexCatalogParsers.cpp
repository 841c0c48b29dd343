// The catalog client's response parsers: the service's JSON answers and its
// RSS feed come from the internet, so every value is type-checked and a
// malformed element is dropped rather than trusted.
#include "online/TrovexCatalog.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <QXmlStreamReader>

#include <limits>
#include <optional>

namespace {

// A missing key and a value of another type both read as an empty string, so a caller that
// requires the field has only isEmpty() to test.
QString stringOf(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// A JSON number that is a whole number a qint64 holds; fractional, huge or
// non-numbers fail.
bool wholeNumber(const QJsonValue &value, qint64 *result)
{
    if (!value.isDouble())
        return false;
    // toInteger returns its default for a number with a fraction or out of range. The default is
    // the smallest qint64 rather than 0, because 0 is a valid result: 42 passes, 1.5 comes back as
    // the sentinel and fails, and so does the smallest qint64 itself.
    constexpr qint64 Sentinel = std::numeric_limits<qint64>::min();
    const qint64 number = value.toInteger(Sentinel);
    if (number == Sentinel)
        return false;
    *result = number;
    return true;
}

// An id given as a JSON number or as decimal text; 0 when neither.
qint64 idOf(const QJsonValue &value)
{
    qint64 number = 0;
    if (wholeNumber(value, &number))
        return number;
    // The trimmed text must be decimal as a whole: "42" with spaces around it gives 42, while
    // "42a", "4.2" or a value beyond qint64 gives 0, which parseAssets treats as no id.
    if (value.isString()) {
        bool ok = false;
        const qint64 parsed = value.toString().trimmed().toLongLong(&ok);
        return ok ? parsed : 0;
    }
    return 0;
}

// Maps the feed's wording of a type onto the slugs defaultAssetTypeName knows. The comparison is
// exact, so the caller must pass case-folded text; an unlisted type is returned as it came, so a
// feed type of HDRI, folded by the caller, ends as hdri.
QString feedTypeSlug(const QString &foldedType)
{
    if (foldedType == QLatin1String("3d model") || foldedType == QLatin1String("model"))
        return QStringLiteral("3d-model");
    if (foldedType == QLatin1String("pbr material") || foldedType == QLatin1String("material"))
        return QStringLiteral("pbr-material");
    if (foldedType == QLatin1String("substance material"))
        return QStringLiteral("sbsar");
    return foldedType;
}

// Holds the raw texts of one feed item while parseRss meets its child elements in whatever order
// they come; assetFromFeedItem interprets them once the item has closed.
struct FeedItem
{
    QString title;
    QString link;
    QString guid;
    QString description;
    QString thumbnail;
};

OnlineCatalogAsset assetFromFeedItem(const FeedItem &item)
{
    // Both patterns are static so that they are compiled once, not per item. The language makes
    // their first initialisation thread-safe, which matters because the feed is parsed on worker
    // threads.
    static const QRegularExpression digits(QStringLiteral("(\\d+)"));
    // The description carries the creator, type and tags as one sentence. "Oak by Ann / Type: 3D
    // Model / Tags: wood,old" yields Ann, 3D Model and the tags wood and old.
    static const QRegularExpression pattern(QStringLiteral(" by (.+?) / Type: (.+?) / Tags: (.*)$"),
                                            QRegularExpression::CaseInsensitiveOption);

    OnlineCatalogAsset asset;
    QString idText = QUrlQuery(QUrl(item.link)).queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    // The link's "id" query item wins; only when it is absent or empty does the first run of
    // digits in the guid count, so a guid of "asset-77" gives 77. A link id that is present but
    // not a number does not fall back: it ends as 0 and parseRss drops the item.
    if (idText.isEmpty()) {
        const QRegularExpressionMatch match = digits.match(item.guid);
        if (match.hasMatch())
            idText = match.captured(1);
    }
    bool ok = false;
    const qint64 id = idText.toLongLong(&ok);
    asset.catalogAssetId = ok ? id : 0;
    asset.assetName = item.title;
    asset.originalUrl = item.link;
    asset.thumbnailUrl = item.thumbnail;
    asset.rssGuid = item.guid;

    const QRegularExpressionMatch match = pattern.match(item.description);
    // A description of another form leaves creator, type and tags empty, but the asset itself
    // survives.
    if (match.hasMatch()) {
        asset.creatorName = match.captured(1).trimmed();
        // The feed gives a creator's name and no slug, so the case-folded name stands in as the
        // slug.
        asset.creatorSlug = asset.creatorName.toCaseFolded();
        const QString type = match.captured(2).trimmed();
        asset.assetTypeSlug = feedTypeSlug(type.toCaseFolded());
        asset.assetTypeName = type;
        asset.tags = match.captured(3).split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    return asset;
}

// The top-level array of a metadata answer, or nothing (with the reason)
// when it is not one or holds more than `limit` entries.
std::optional<QJsonArray> boundedArray(const QJsonDocument &document, QLatin1String what,
                                       qsizetype limit, QString *error)
{
    if (!document.isArray()) {
        if (error)
            *error = QStringLiteral("Trovex %1 response is not an array.").arg(what);
        return std::nullopt;
    }
    QJsonArray elements = document.array();
    // The limit counts raw entries, before the parsers drop those without a slug; a list of
    // exactly that many entries still passes.
    if (elements.size() > limit) {
        if (error)
            *error = QStringLiteral("Trovex %1 response holds more than %2 %1.").arg(what).arg(limit);
        return std::nullopt;
    }
    return elements;
}

} // namespace

// A refused answer and an empty array both return an empty list, and only the refusal sets the
// error text, so a caller that must tell them apart has to pass one. Duplicate slugs are kept in
// the order of the answer.
QList<OnlineCatalogCreator> TrovexCatalog::parseCreators(const QJsonDocument &document, QString *error)
{
    QList<OnlineCatalogCreator> creators;
    const std::optional<QJsonArray> bounded =
        boundedArray(document, QLatin1String("creators"), MaxCreators, error);
    if (!bounded)
        return creators;
    const QJsonArray &elements = *bounded;
    creators.reserve(elements.size());
    for (const QJsonValue &element : elements) {
        // An element that is not an object converts to an empty one, so it has no slug and is
        // skipped by the test below without a separate type check.
        const QJsonObject object = element.toObject();
        OnlineCatalogCreator creator;
        creator.slug = stringOf(object, QLatin1String("slug"));
        if (creator.slug.isEmpty())
            continue;
        creator.displayName = stringOf(object, QLatin1String("name"));
        creator.licenseUrl = stringOf(object, QLatin1String("licenseUrl"));
        creator.description = stringOf(object, QLatin1String("description"));
        // 0 stands for "no usable id"; the creator is kept all the same, since only the slug is
        // required.
        creator.externalId = idOf(object.value(QLatin1String("id")));
        creators.append(creator);
    }
    return creators;
}

// Follows the same rules as parseCreators with its own limit. A type without a name keeps an empty
// displayName; the slug is not copied into it.
QList<OnlineCatalogType> TrovexCatalog::parseTypes(const QJsonDocument &document, QString *error)
{
    QList<OnlineCatalogType> types;
    const std::optional<QJsonArray> bounded =
        boundedArray(document, QLatin1String("types"), MaxTypes, error);
    if (!bounded)
        return types;
    const QJsonArray &elements = *bounded;
    types.reserve(elements.size());
    for (const QJsonValue &element : elements) {
        const QJsonObject object = element.toObject();
        OnlineCatalogType type;
        type.slug = stringOf(object, QLatin1String("slug"));
        if (type.slug.isEmpty())
            continue;
        type.displayName = stringOf(object, QLatin1String("name"));
        types.append(type);
    }
    return types;
}

// Unlike the metadata parsers this one also reports an error for an empty array, because a page
// without a valid asset is a failure to its caller. Single bad elements are skipped silently as
// long as one good one remains.
QList<OnlineCatalogAsset> TrovexCatalog::parseAssets(const QJsonDocument &document, QString *error)
{
    QList<OnlineCatalogAsset> assets;
    if (!document.isArray()) {
        if (error)
            *error = QStringLiteral("Trovex assets response is not an array.");
        return assets;
    }
    const QJsonArray elements = document.array();
    assets.reserve(elements.size());
    for (const QJsonValue &element : elements) {
        const QJsonObject object = element.toObject();
        OnlineCatalogAsset asset;
        asset.catalogAssetId = idOf(object.value(QLatin1String("id")));
        asset.assetName = stringOf(object, QLatin1String("title"));
        // Id and title are the only required fields; everything read after this point may be
        // empty.
        if (asset.catalogAssetId == 0 || asset.assetName.isEmpty())
            continue;
        asset.originalUrl = stringOf(object, QLatin1String("url"));
        asset.thumbnailUrl = stringOf(object, QLatin1String("thumbnail"));

        const QJsonValue creator = object.value(QLatin1String("creator"));
        // The creator comes as a slug or as a numeric id. A number is stored as decimal text in
        // the same field, so 12 becomes "12" and can be matched against a creator's id; any other
        // type leaves the field empty.
        qint64 creatorNumber = 0;
        if (creator.isString())
            asset.creatorSlug = creator.toString().trimmed();
        else if (wholeNumber(creator, &creatorNumber))
            asset.creatorSlug = QString::number(creatorNumber);

        asset.assetTypeSlug = stringOf(object, QLatin1String("type"));
        asset.assetTypeName = defaultAssetTypeName(asset.assetTypeSlug);

        const QJsonValue tags = object.value(QLatin1String("tags"));
        // A tag that is not a string becomes an empty entry rather than being left out, so the
        // list is as long as the array in the answer.
        if (tags.isArray()) {
            const QJsonArray tagArray = tags.toArray();
            asset.tags.reserve(tagArray.size());
            for (const QJsonValue &tag : tagArray)
                asset.tags.append(tag.isString() ? tag.toString() : QString());
        }
        asset.assetDate = stringOf(object, QLatin1String("date"));
        assets.append(asset);
    }
    if (assets.isEmpty() && error)
        *error = QStringLiteral("Trovex assets response contained no valid assets.");
    return assets;
}

QList<OnlineCatalogAsset> TrovexCatalog::parseRss(const QByteArray &feed, QString *error)
{
    QList<OnlineCatalogAsset> assets;
    // The reader resolves no external entity and caps entity expansion by
    // default; both stay that way for a feed from the internet.
    QXmlStreamReader reader(feed);
    // One buffer serves the whole feed and is reset at each item's start tag. That reset also
    // discards the title, link and description of the channel, which use the same element names
    // and come before the first item.
    FeedItem item;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // The local name carries no namespace prefix, so media:thumbnail matches "thumbnail".
            // It is a view into the reader and holds only until the reader advances, hence every
            // comparison comes before the readElementText call of its branch.
            const QStringView name = reader.name();
            if (name == QLatin1String("item"))
                item = FeedItem();
            else if (name == QLatin1String("title"))
                item.title = reader.readElementText();
            else if (name == QLatin1String("link"))
                item.link = reader.readElementText();
            else if (name == QLatin1String("guid"))
                item.guid = reader.readElementText();
            else if (name == QLatin1String("description"))
                item.description = reader.readElementText();
            else if (name == QLatin1String("thumbnail"))
                item.thumbnail = reader.attributes().value(QLatin1String("url")).toString();
        } else if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("item")) {
            const OnlineCatalogAsset asset = assetFromFeedItem(item);
            // An item needs both a usable id and a guid; without either it is dropped and the feed
            // goes on.
            if (asset.catalogAssetId != 0 && !asset.rssGuid.isEmpty())
                assets.append(asset);
        }
    }
    // An XML error also makes atEnd() true, so the loop above ends at the first one, for instance
    // at a title that contains child elements.
    if (reader.hasError() && error)
        *error = reader.errorString();
    return assets;
}

// The match is case-sensitive: "hdri" gives HDRI as its label, while an unknown slug comes back
// unchanged so that there is still something to show.
QString TrovexCatalog::defaultAssetTypeName(const QString &slug)
{
    if (slug == QLatin1String("3d-model"))
        return QStringLiteral("3D model");
    if (slug == QLatin1String("pbr-material"))
        return QStringLiteral("PBR material");
    if (slug == QLatin1String("sbsar"))
        return QStringLiteral("Substance material");
    if (slug == QLatin1String("hdri"))
        return QStringLiteral("HDRI");
    if (slug == QLatin1String("other"))
        return QStringLiteral("Other");
    return slug;
}
