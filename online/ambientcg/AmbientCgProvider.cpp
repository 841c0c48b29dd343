/*
 * Loads one ambientCG asset at a time, its details and downloadable packages, from the service's
 * JSON API with a cache file per asset. loadCatalogAsset records the asset id, shows a cached
 * answer at once if there is a usable one, and then asks the network in any case. The callbacks
 * compare their id with m_selectedAssetId, so an answer for an earlier selection is ignored
 * without being cancelled. A good answer is written to the cache and shown through applyDocument,
 * the same path the cached one takes. A failure only reports an error and leaves cached details in
 * place.
 */
#include "online/ambientcg/AmbientCgProvider.h"

#include "library/AtomicFile.h"
#include "online/DownloadManager.h"
#include "online/OnlineError.h"
#include "online/RegularFileReader.h"
#include "online/OnlineNetworkService.h"
#include "online/SafePathComponent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonValue>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

const QString providerIdText = QStringLiteral("ambientcg");
// Sent as the request's include list. parseAsset refuses an asset without type, title or url, so
// those must stay in it.
const QString includedFields = QStringLiteral("downloads,type,title,url,tags,releaseDate,thumbnails");

// A cache file is one API answer; anything larger than an answer the network
// service would accept is not ours and is not read.
constexpr qint64 maxCacheFileBytes = OnlineNetworkService::maxResponseBytes;

// Each step tolerates a wrong shape: a missing key, an empty array or a non-object ends as an
// empty object, which parseAsset then refuses for its missing id.
QJsonObject firstAsset(const QJsonDocument &document)
{
    return document.object().value(QLatin1String("assets")).toArray().at(0).toObject();
}

// These failures can pass without any change to the request, so onFailure reports them as worth
// another try; every other kind is reported as final.
bool isRetryable(int kind)
{
    return kind == OnlineError::Offline || kind == OnlineError::Timeout
        || kind == OnlineError::RateLimited || kind == OnlineError::Unavailable;
}

// The page address goes in under both "originalUrl" and "sourceUrl"; the first is also the key the
// catalog's own details map uses.
QVariantMap detailsOf(const OnlineAsset &asset)
{
    return {
        {QStringLiteral("providerAssetId"), asset.providerAssetId},
        {QStringLiteral("provider"), QStringLiteral("ambientCG")},
        {QStringLiteral("name"), asset.name},
        {QStringLiteral("description"), asset.description},
        {QStringLiteral("assetType"), asset.assetType},
        {QStringLiteral("thumbnailUrl"), asset.thumbnailUrl},
        {QStringLiteral("tags"), asset.tags},
        {QStringLiteral("license"), asset.license},
        {QStringLiteral("originalUrl"), asset.sourceUrl},
        {QStringLiteral("sourceUrl"), asset.sourceUrl},
        {QStringLiteral("attributes"), asset.attributes},
    };
}

} // namespace

// Only stores its arguments; the first request goes out when an asset is loaded.
AmbientCgProvider::AmbientCgProvider(OnlineNetworkService &network, DownloadManager &downloads,
                                     QObject *parent, const QUrl &apiBase)
    : QObject(parent)
    , m_network(network)
    , m_downloads(downloads)
    , m_apiBase(apiBase)
{
}

// Outstanding requests run on; their callbacks find the provider gone.
AmbientCgProvider::~AmbientCgProvider() = default;

OnlineProviderInfo AmbientCgProvider::providerInfo() const
{
    return OnlineProviderInfo::ambientCg();
}

// ambientCG assets arrive only through the catalog: there is nothing to browse.
void AmbientCgProvider::initialize() {}

void AmbientCgProvider::browse() {}

// Passes no catalog address, so the details of an asset loaded this way get no "catalogUrl" entry.
void AmbientCgProvider::assetDetails(const QString &assetId)
{
    loadCatalogAsset(assetId, QString(), QString());
}

// Reloads the current selection only; any other id is ignored, so a late call cannot switch the
// selection.
void AmbientCgProvider::variants(const QString &assetId)
{
    // An empty id is "no selection", never an asset to reload.
    if (!assetId.isEmpty() && assetId == m_selectedAssetId)
        loadCatalogAsset(assetId, QString(), QString());
}

void AmbientCgProvider::cancelRequest(qint64 requestId)
{
    m_network.cancel(requestId);
}

// Returns the asset id of an asset page address, or an empty string for anything else. With the
// path "/a/Wood001" on siteHost or its www form the result is "Wood001"; "/a/Wood001/files" has
// three parts and is refused, as is any address with a query or fragment.
QString AmbientCgProvider::assetIdFromCatalogUrl(const QString &text, const QString &siteHost)
{
    const QUrl url(text);
    if (!isHttpsUrl(url))
        return {};
    const QString host = url.host(QUrl::FullyDecoded);
    // Whole host names are compared, so a longer name that merely ends in siteHost does not match.
    if (host.compare(siteHost, Qt::CaseInsensitive) != 0
        && host.compare(QStringLiteral("www.") + siteHost, Qt::CaseInsensitive) != 0)
        return {};
    if (!url.query().isEmpty() || !url.fragment().isEmpty())
        return {};
    // The path is decoded before it is split, so an encoded slash counts as a separator and makes
    // the part count wrong instead of ending up in the id. A trailing slash adds no part and is
    // accepted.
    const QStringList parts = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() != 2 || parts.at(0).compare(QLatin1String("a"), Qt::CaseInsensitive) != 0)
        return {};
    // The id must start with a letter or digit and may go on with hyphens and underscores, which
    // keeps out dots, spaces and slashes.
    static const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]*$"));
    return idPattern.match(parts.at(1)).hasMatch() ? parts.at(1) : QString();
}

QUrl AmbientCgProvider::requestUrl(const QString &assetId) const
{
    QUrl url = m_apiBase;
    QString path = url.path();
    // Trailing slashes of the base are removed so that the fixed path below does not produce a
    // double one: "/x/" becomes "/x/api/v3/assets".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/api/v3/assets"));
    // The id is encoded whole, so no id can add or change a query item.
    const QString query = QStringLiteral("id=")
        + QString::fromLatin1(QUrl::toPercentEncoding(assetId))
        + QStringLiteral("&include=") + includedFields;
    // Replaces any query the base address had. The text is already encoded and is taken as such:
    // an id of "a&b" travels as "a%26b" and stays one value.
    url.setQuery(query, QUrl::StrictMode);
    url.setFragment(QString());
    return url;
}

void AmbientCgProvider::loadCatalogAsset(const QString &assetId, const QString &assetTypeSlug,
                                         const QString &catalogUrl)
{
    Q_UNUSED(assetTypeSlug);
    // The id and the cleared state must be in place before loadCached, which fills the same
    // members and emits signals. Resolution and format are reset because a choice made for the
    // previous asset need not exist for this one.
    m_selectedAssetId = assetId;
    m_selectedResolution.clear();
    m_selectedFormat.clear();
    m_formatChosen = false;
    m_variantList.clear();
    m_details.clear();

    loadCached(assetId);

    // Set after the cached answer was shown and before the request goes out: the packages may
    // already be listed while loading is still reported, and either callback ends it.
    m_loading = true;
    emit variantsChanged();

    const QPointer<AmbientCgProvider> self(this);
    // The callbacks hold copies of the id and address, since the references passed in need not
    // live until the answer, and a QPointer, since the provider may be gone by then.
    m_network.getJson(
        requestUrl(assetId),
        [self, assetId, catalogUrl](const QJsonDocument &document) {
            if (self)
                self->onAnswer(assetId, catalogUrl, document);
        },
        [self, assetId](const OnlineError &error) {
            if (self)
                self->onFailure(assetId, error);
        });
}

void AmbientCgProvider::clearSelection()
{
    // With the id empty, outstanding answers for the former asset no longer match and are dropped,
    // so nothing has to be cancelled here.
    m_selectedAssetId.clear();
    m_details.clear();
    m_variantList.clear();
    m_selectedResolution.clear();
    m_selectedFormat.clear();
    m_formatChosen = false;
    m_loading = false;
    emit variantsChanged();
    emit detailsChanged();
}

// Checks the whole answer before it touches the cache or the shown state; each refusal ends the
// loading state, reports an error and leaves what the cache provided.
void AmbientCgProvider::onAnswer(const QString &assetId, const QString &catalogUrl,
                                 const QJsonDocument &document)
{
    if (assetId != m_selectedAssetId)
        return;

    QString error;
    const OnlineAsset asset = parseAsset(firstAsset(document), &error);
    const QList<OnlineAssetVariant> packages = parseDownloads(document, &error);

    if (asset.name.isEmpty() || packages.isEmpty()) {
        m_loading = false;
        emit providerError(error, true);
        emit variantsChanged();
        return;
    }

    // An answer about another asset would overwrite that asset's cache file
    // and show nothing of the one asked for: it is refused outright.
    if (firstAsset(document).value(QLatin1String("id")).toString() != assetId) {
        m_loading = false;
        emit providerError(QStringLiteral("ambientCG returned a different asset than requested."), false);
        emit variantsChanged();
        return;
    }

    // Written only after the checks above, so an incomplete answer never replaces a good cache
    // file.
    writeCache(assetId, document);
    applyDocument(document, assetId);
    // Added after applyDocument, which replaces the whole details map and would discard the entry.
    if (!catalogUrl.isEmpty())
        m_details.insert(QStringLiteral("catalogUrl"), catalogUrl);
    m_loading = false;
    emit variantsChanged();
}

// Details and packages are left alone, so an asset shown from the cache stays usable offline; only
// the loading state ends.
void AmbientCgProvider::onFailure(const QString &assetId, const OnlineError &error)
{
    if (assetId != m_selectedAssetId)
        return;
    m_loading = false;
    emit providerError(QStringLiteral("ambientCG request failed: %1").arg(error.message),
                       isRetryable(error.kind));
    emit variantsChanged();
}

QString AmbientCgProvider::cacheDirectory() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/online-cache/ambientcg");
}

// assetDetails accepts any text as an id, so it is passed through safePathComponent before it
// becomes part of a path.
QString AmbientCgProvider::cacheFilePath(const QString &assetId) const
{
    return cacheDirectory() + QLatin1Char('/') + safePathComponent(assetId) + QStringLiteral(".json");
}

void AmbientCgProvider::loadCached(const QString &assetId)
{
    // Only a plain file: anything else in the cache folder (a pipe, a
    // folder) is not an answer and must not block the GUI thread.
    QByteArray bytes;
    if (RegularFileReader::read(cacheFilePath(assetId), maxCacheFileBytes, &bytes)
        != RegularFileReader::Result::Read)
        return;
    // Unreadable JSON parses to a null document without assets, which applyDocument ignores; a
    // broken cache file therefore behaves like a missing one.
    applyDocument(QJsonDocument::fromJson(bytes), assetId);
}

void AmbientCgProvider::writeCache(const QString &assetId, const QJsonDocument &document) const
{
    // The cache only saves a round trip: when it cannot be written, the
    // answer is shown all the same.
    if (!QDir().mkpath(cacheDirectory()))
        return;
    AtomicFile::write(cacheFilePath(assetId), document.toJson(QJsonDocument::Compact));
}

// Shows an answer from the cache or the network. All checks come before the first assignment, so a
// refused document changes nothing and emits nothing. No error text is requested: onAnswer has
// already reported network faults, and a bad cache file is no error to the user.
void AmbientCgProvider::applyDocument(const QJsonDocument &document, const QString &assetId)
{
    const QJsonArray assets = document.object().value(QLatin1String("assets")).toArray();
    if (assets.isEmpty())
        return;
    // A cache file could hold another asset's answer, so the id inside the document decides, not
    // the file name.
    if (assets.at(0).toObject().value(QLatin1String("id")).toString() != assetId)
        return;
    const OnlineAsset asset = parseAsset(assets.at(0).toObject());
    const QList<OnlineAssetVariant> packages = parseDownloads(document);
    if (asset.name.isEmpty() || packages.isEmpty())
        return;

    m_details = detailsOf(asset);
    m_variantList = packages;
    // Runs once the new packages are in place and before the signals, so that receivers see
    // details, packages and selection of the same asset.
    applySelectionDefaults();
    emit detailsChanged();
    emit variantsChanged();
}

// Maps the service's type names to the slugs the catalog uses, ignoring case. An unlisted type is
// trimmed and folded, so "Decal" becomes "decal".
QString AmbientCgProvider::mapAssetType(const QString &type)
{
    if (type.compare(QLatin1String("material"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("pbr-material");
    if (type.compare(QLatin1String("hdri"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("hdri");
    if (type.compare(QLatin1String("model"), Qt::CaseInsensitive) == 0
        || type.compare(QLatin1String("3d-model"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("3d-model");
    return type.trimmed().toCaseFolded();
}

// On incomplete metadata returns a default asset, whose empty name is what onAnswer and
// applyDocument test for; the error text is optional.
OnlineAsset AmbientCgProvider::parseAsset(const QJsonObject &object, QString *error)
{
    const QString id = object.value(QLatin1String("id")).toString().trimmed();
    const QString title = object.value(QLatin1String("title")).toString().trimmed();
    const QString type = object.value(QLatin1String("type")).toString().trimmed();
    const QString url = object.value(QLatin1String("url")).toString().trimmed();
    if (id.isEmpty() || title.isEmpty() || type.isEmpty() || !isHttpsUrl(QUrl(url))) {
        if (error)
            *error = QStringLiteral("ambientCG asset metadata is incomplete.");
        return {};
    }

    OnlineAsset asset;
    asset.providerId = providerIdText;
    asset.providerAssetId = id;
    asset.name = title;
    asset.assetType = mapAssetType(type);

    const QJsonObject thumbnails = object.value(QLatin1String("thumbnails")).toObject();
    // Takes the first size and background present, in this order of preference; with none of them
    // the thumbnail address stays empty and the asset is still valid.
    for (const QLatin1String key : {QLatin1String("256-PNG"), QLatin1String("256-JPG-242424"),
                                    QLatin1String("256-JPG-FFFFFF")}) {
        const QJsonValue value = thumbnails.value(key);
        if (value.isString()) {
            asset.thumbnailUrl = value.toString();
            break;
        }
    }
    asset.imageUrls.append(asset.thumbnailUrl);

    const QJsonArray tags = object.value(QLatin1String("tags")).toArray();
    asset.tags.reserve(tags.size());
    for (const QJsonValue &tag : tags)
        asset.tags.append(tag.toString());

    // Set here rather than read from the answer, as ambientCG publishes its assets under CC0.
    asset.license = QStringLiteral("CC0");
    asset.sourceUrl = url;
    asset.attributes.insert(QStringLiteral("releaseDate"),
                            object.value(QLatin1String("releaseDate")).toString());
    // Keeps the type as the service wrote it beside the mapped one: "Material" is stored here
    // while assetType holds "pbr-material".
    asset.attributes.insert(QStringLiteral("ambientType"), type);
    return asset;
}
