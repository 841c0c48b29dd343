// What the provider makes of Poly Haven's asset list, taxonomy and details
// answers (and of their cached copies), and the thumbnails of listed assets.

#include "online/polyhaven/PolyHavenProvider.h"

#include "online/OnlineNetworkService.h"
#include "online/SafePathComponent.h"

#include <QDebug>
#include <QJsonArray>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A value that is no array gives an empty list. An element that is no string becomes an empty
// string instead of being dropped, so the list keeps the array's length and order.
QStringList stringList(const QJsonValue &value)
{
    QStringList list;
    const QJsonArray array = value.toArray();
    list.reserve(array.size());
    for (const QJsonValue &element : array)
        list.append(element.toString());
    return list;
}

// An integral JSON number inside [low, high]; fallback otherwise.
qint64 integralNumber(const QJsonValue &value, qint64 low, qint64 high, qint64 fallback)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // The range is checked before the cast, because casting an out-of-range double to an integer
    // is undefined. With the int limits that normalizeAsset passes, 2.0 gives 2, while 2.5 and 3e9
    // give the fallback.
    if (!std::isfinite(number) || number != std::floor(number) || number < double(low)
        || number > double(high))
        return fallback;
    return static_cast<qint64>(number);
}

// A number clamped into the int range (fractions cut); fallback when the
// value is no number.
int clampedInt(const QJsonValue &value, int fallback)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return fallback;
    // Saturating here keeps the final cast in range: 3e9 becomes 2147483647, and -2.7 reaches the
    // cast and becomes -2.
    if (number >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (number <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(number);
}

QString siteText(const QUrl &siteBase)
{
    QString text = siteBase.toString();
    // All trailing slashes go, because normalizeAsset appends "/a/" and the id; a base ending in
    // "/" would otherwise give a double slash.
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// Appends the node before its children, so the flat list is in depth-first order with each parent
// ahead of its subtree. The type is handed down unchanged from the top-level key, and "children"
// counts direct children only. A node without a children array ends the recursion.
void walkTaxonomyNode(const QJsonValue &node, const QString &type, QVariantList &entries)
{
    const QJsonObject object = node.toObject();
    const QJsonArray children = object.value(QLatin1String("children")).toArray();
    entries.append(QVariantMap{
        {QStringLiteral("type"), type},
        {QStringLiteral("name"), object.value(QLatin1String("name")).toString()},
        {QStringLiteral("path"), object.value(QLatin1String("path")).toString()},
        {QStringLiteral("children"), QVariant::fromValue(qint64(children.size()))},
    });
    for (const QJsonValue &child : children)
        walkTaxonomyNode(child, type, entries);
}

// loadCachedDetails reads and applyDetails writes under this name, so both must build it here. The
// id comes from outside and passes safePathComponent before it becomes part of a file name.
QString infoCacheName(const QString &assetId)
{
    return QStringLiteral("info_") + safePathComponent(assetId) + QStringLiteral(".json");
}

} // namespace

QString PolyHavenProvider::typeName(int type)
{
    switch (type) {
    case 0:
        return QStringLiteral("HDRI");
    case 1:
        return QStringLiteral("Material/Texture");
    case 2:
        return QStringLiteral("Model");
    default:
        return QStringLiteral("Unknown");
    }
}

// The list and the details view both build their assets here, so a field reads the same in both.
// It cannot fail: a missing or mistyped field turns into an empty value or a default.
OnlineAsset PolyHavenProvider::normalizeAsset(const QString &assetId, const QJsonObject &record,
                                              const QUrl &siteBase)
{
    OnlineAsset asset;
    asset.providerId = QStringLiteral("polyhaven");
    asset.providerAssetId = assetId;
    asset.name = record.value(QLatin1String("name")).toString();
    asset.description = record.value(QLatin1String("description")).toString();
    // The fallback is -1 and not 0, because 0 is a real type: a missing or fractional type must
    // end up as "Unknown", not as "HDRI".
    asset.assetType = typeName(int(integralNumber(record.value(QLatin1String("type")),
                                                  std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max(), -1)));
    asset.thumbnailUrl = record.value(QLatin1String("thumbnail_url")).toString();
    asset.imageUrls = QStringList{asset.thumbnailUrl};
    // The authors are the keys of an object, and its values are ignored. QJsonObject returns its
    // keys sorted, so keys B and A give "A, B".
    asset.author = record.value(QLatin1String("authors")).toObject().keys().join(QStringLiteral(", "));
    asset.tags = stringList(record.value(QLatin1String("tags")));
    const QString category = record.value(QLatin1String("category")).toString();
    // A non-empty single category takes precedence over the categories array, which is read only
    // when the single one is missing or empty.
    asset.categories = category.isEmpty() ? stringList(record.value(QLatin1String("categories")))
                                          : QStringList{category};
    const QJsonArray maxResolution = record.value(QLatin1String("max_resolution")).toArray();
    if (!maxResolution.isEmpty()) {
        const QJsonValue width = maxResolution.first();
        // Only the first element counts: [8192, 4096] gives "8192 px". The clamp to 9.0e18 keeps
        // the cast inside qint64, whose limit is about 9.22e18. A first element that is no number
        // gives "0 px", while a missing or empty array leaves the text empty.
        const qint64 pixels = width.isDouble() && std::isfinite(width.toDouble())
                                  ? qint64(std::clamp(width.toDouble(), -9.0e18, 9.0e18))
                                  : 0;
        asset.maxResolution = QString::number(pixels) + QStringLiteral(" px");
    }
    asset.attributes = record.value(QLatin1String("attributes")).toObject().toVariantMap();
    asset.license = QStringLiteral("CC0");
    asset.sourceUrl = siteText(siteBase) + QStringLiteral("/a/") + assetId;
    return asset;
}

// An empty list means failure, and in both failing cases a non-null error gets a text. On success
// error is left as it was.
QList<OnlineAsset> PolyHavenProvider::parseAssets(const QJsonDocument &document, QString *error,
                                                  const QUrl &siteBase)
{
    QList<OnlineAsset> assets;
    if (!document.isObject()) {
        if (error)
            *error = QStringLiteral("Assets response is not an object.");
        return assets;
    }
    const QJsonObject root = document.object();
    assets.reserve(root.size());
    // The key is the asset's id. A value that is no object still yields an asset with empty texts,
    // so only a root object without keys counts as "no assets".
    for (auto it = root.constBegin(); it != root.constEnd(); ++it)
        assets.append(normalizeAsset(it.key(), it.value().toObject(), siteBase));
    if (assets.isEmpty() && error)
        *error = QStringLiteral("Assets response contained no assets.");
    return assets;
}

// Flattens the trees of all types into one list. A document of another shape gives an empty list,
// with no error reported.
QVariantList PolyHavenProvider::parseTaxonomy(const QJsonDocument &document)
{
    QVariantList entries;
    const QJsonObject types = document.object().value(QLatin1String("types")).toObject();
    for (auto it = types.constBegin(); it != types.constEnd(); ++it) {
        const QJsonArray nodes = it.value().toArray();
        for (const QJsonValue &node : nodes)
            walkTaxonomyNode(node, it.key(), entries);
    }
    return entries;
}

// Both thumbnail entries start as the same URL. applyThumbnail later replaces "thumbnailUrl" with
// the cached image source, while "thumbnailDownloadUrl" keeps the original URL for fetching.
QVariantMap PolyHavenProvider::detailsFromRecord(const QString &assetId, const QJsonObject &record,
                                                 const QUrl &siteBase)
{
    const OnlineAsset asset = normalizeAsset(assetId, record, siteBase);
    const QJsonValue dimensions = record.value(QLatin1String("dimensions"));
    return QVariantMap{
        {QStringLiteral("providerAssetId"), assetId},
        {QStringLiteral("provider"), QStringLiteral("Poly Haven")},
        {QStringLiteral("name"), asset.name},
        {QStringLiteral("description"), asset.description},
        {QStringLiteral("assetType"), asset.assetType},
        {QStringLiteral("author"), asset.author},
        {QStringLiteral("sourceUrl"), asset.sourceUrl},
        {QStringLiteral("maxResolution"), asset.maxResolution},
        {QStringLiteral("thumbnailUrl"), asset.thumbnailUrl},
        {QStringLiteral("thumbnailDownloadUrl"), asset.thumbnailUrl},
        {QStringLiteral("tags"), asset.tags},
        {QStringLiteral("categories"), asset.categories},
        {QStringLiteral("license"), asset.license},
        {QStringLiteral("attributes"), asset.attributes},
        {QStringLiteral("polycount"), clampedInt(record.value(QLatin1String("polycount")), 0)},
        {QStringLiteral("dimensions"),
         dimensions.isUndefined() ? QVariant() : dimensions.toVariant()},
    };
}

void PolyHavenProvider::loadCachedAssets()
{
    const std::optional<QByteArray> bytes = readCache(QStringLiteral("assets.json"));
    if (!bytes)
        return;
    // The cache holds the raw answer, so it goes through the same parser as a network answer. No
    // error text is asked for: an unusable cache is passed over silently and the model keeps what
    // it has.
    const QList<OnlineAsset> assets =
        parseAssets(QJsonDocument::fromJson(*bytes), nullptr, siteBase);
    if (assets.isEmpty())
        return;
    qInfo().noquote() << "Online metadata cache hit provider=Poly Haven assets=" << assets.size();
    assetModel.setAssets(assets);
    cacheThumbnails(assets);
}

// Replaces details without comparing the id to selectedAssetId, so the caller must pass the asset
// that is being shown.
void PolyHavenProvider::loadCachedDetails(const QString &assetId)
{
    // A damaged file still shows the fixed facts of the asset.
    const std::optional<QByteArray> bytes = readCache(infoCacheName(assetId));
    if (!bytes)
        return;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    details = detailsFromRecord(assetId, document.object(), siteBase);
    emit detailsChanged();
    const QString thumbnail = details.value(QStringLiteral("thumbnailDownloadUrl")).toString();
    if (!thumbnail.isEmpty()) {
        // Only the id and the URL are filled in, because cacheThumbnails reads nothing else of an
        // asset.
        OnlineAsset asset;
        asset.providerAssetId = assetId;
        asset.thumbnailUrl = thumbnail;
        cacheThumbnails({asset});
    }
}

void PolyHavenProvider::cacheThumbnails(const QList<OnlineAsset> &assets)
{
    // The image may arrive after the provider is gone. The guarded pointer is null by then and the
    // callback does nothing.
    QPointer<PolyHavenProvider> self(this);
    for (const OnlineAsset &asset : assets) {
        const QString assetId = asset.providerAssetId;
        // The key joins id and URL, so an asset whose thumbnail URL changes gets a new key. The
        // callback captures its own copy of the id, as the loop's reference does not outlive the
        // loop.
        fetchThumbnail(assetId + QLatin1Char('|') + asset.thumbnailUrl,
                       QUrl(asset.thumbnailUrl, QUrl::TolerantMode),
                       [self, assetId](const QString &source) {
                           if (self)
                               self->applyThumbnail(assetId, source);
                       });
    }
}

void PolyHavenProvider::applyThumbnail(const QString &assetId, const QString &source)
{
    // Without a source the URL already in the row and in details stays in place.
    if (source.isEmpty())
        return;
    assetModel.setThumbnailUrl(assetId, source);
    // A thumbnail may arrive after the selection has moved on; then only the list row changes. The
    // test for an empty selection keeps an asset with an empty id from matching "nothing
    // selected".
    if (!selectedAssetId.isEmpty() && assetId == selectedAssetId) {
        details.insert(QStringLiteral("thumbnailUrl"), source);
        emit detailsChanged();
    }
}

void PolyHavenProvider::fetchThumbnail(const QString &key, const QUrl &url, ImageReady onReady)
{
    network.cacheImage(key, url, std::move(onReady));
}

void PolyHavenProvider::applyAssets(const QJsonDocument &document)
{
    QString error;
    const QList<OnlineAsset> assets = parseAssets(document, &error, siteBase);
    if (assets.isEmpty()) {
        emit providerError(error, true);
        return;
    }
    qInfo().noquote() << "Online parsed assets provider=Poly Haven count=" << assets.size();
    // Written only once the answer has yielded at least one asset, so a bad answer cannot replace
    // a usable cache. The whole document is stored, which lets loadCachedAssets parse it again.
    writeCache(QStringLiteral("assets.json"), document.toJson(QJsonDocument::Indented));
    // The rows go in before their thumbnails are requested, so that a source delivered at once
    // finds its row.
    assetModel.setAssets(assets);
    cacheThumbnails(assets);
    emit modelChanged();
}

void PolyHavenProvider::applyTaxonomy(const QJsonDocument &document)
{
    writeCache(QStringLiteral("taxonomy.json"), document.toJson(QJsonDocument::Indented));
    categoryEntries = parseTaxonomy(document);
    emit categoriesChanged();
}

void PolyHavenProvider::applyDetails(const QString &assetId, const QJsonDocument &document)
{
    // An answer for an asset that is no longer selected is dropped and not cached, unlike a files
    // answer in applyFiles.
    if (assetId != selectedAssetId)
        return;
    const QJsonObject record = document.object();
    details = detailsFromRecord(assetId, record, siteBase);
    // Filled in only when the type is still unknown. formatChoices and the package functions work
    // from it, so a type already set is not overridden by the details.
    if (selectedAssetType.isEmpty())
        selectedAssetType = details.value(QStringLiteral("assetType")).toString();
    writeCache(infoCacheName(assetId), document.toJson(QJsonDocument::Indented));
    emit detailsChanged();
    // A catalog asset never passes through the asset list, so its thumbnail
    // is fetched here.
    OnlineAsset asset;
    asset.providerAssetId = assetId;
    // Takes the download entry, not "thumbnailUrl", because applyThumbnail may put a cached image
    // source into the latter.
    asset.thumbnailUrl = details.value(QStringLiteral("thumbnailDownloadUrl")).toString();
    if (!asset.thumbnailUrl.isEmpty())
        cacheThumbnails({asset});
}
