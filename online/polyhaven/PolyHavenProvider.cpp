// The provider frame: requests, their routing, the disk cache and the
// catalog entry points.

#include "online/polyhaven/PolyHavenProvider.h"

#include "library/AtomicFile.h"
#include "online/DownloadManager.h"
#include "online/OnlineNetworkService.h"
#include "online/RegularFileReader.h"
#include "online/SafePathComponent.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QUrlQuery>

namespace {

// Cache files are our own answers, which the network service caps well
// below this; anything larger is not read into memory.
constexpr qint64 maxCacheFileBytes = 128LL * 1024 * 1024;

} // namespace

// Requests go out through requestJson, which builds the URL, hands the JSON answer to the matching
// apply method and turns a failure into a providerError signal. Opening an asset resets the
// choices, then shows cached details and files before the network answers arrive. The selection
// members are shared state: selectedAssetId has to be set before anything is loaded or requested,
// since answers carry the id they were asked for and count only while it is selected. The network
// service and download manager are held by reference, not owned.
PolyHavenProvider::PolyHavenProvider(OnlineNetworkService &network, DownloadManager &downloads,
                                     QObject *parent)
    : QObject(parent)
    , network(network)
    , downloads(downloads)
{
}

PolyHavenProvider::~PolyHavenProvider() = default;

OnlineProviderInfo PolyHavenProvider::providerInfo() const
{
    return OnlineProviderInfo::polyHaven();
}

// The cache is read before browse so a list can show while the request is pending. The two
// requests are independent: either answer may come first or fail alone.
void PolyHavenProvider::initialize()
{
    loadCachedAssets();
    browse();
    requestJson(QStringLiteral("/taxonomy"),
                [](PolyHavenProvider *self, const QJsonDocument &document) {
                    self->applyTaxonomy(document);
                });
}

void PolyHavenProvider::browse()
{
    requestJson(QStringLiteral("/assets"),
                [](PolyHavenProvider *self, const QJsonDocument &document) {
                    self->applyAssets(document);
                });
}

void PolyHavenProvider::assetDetails(const QString &assetId)
{
    // The id changes first because cached and network answers are taken only for the selected
    // asset. details is not cleared here, so it may describe the previous asset for a while;
    // selectedDetails checks for that.
    selectedAssetId = assetId;
    assetVariants.clear();
    selectedResolution.clear();
    selectedFormat.clear();
    formatChosen = false;
    loadCachedDetails(assetId);
    requestJson(QStringLiteral("/info/") + encodedId(assetId),
                [assetId](PolyHavenProvider *self, const QJsonDocument &document) {
                    self->applyDetails(assetId, document);
                });
    variants(assetId);
}

void PolyHavenProvider::variants(const QString &assetId)
{
    // A cached list shows its choices at once; the answer refreshes them.
    loadCachedVariants(assetId);
    requestJson(QStringLiteral("/files/") + encodedId(assetId),
                [assetId](PolyHavenProvider *self, const QJsonDocument &document) {
                    self->applyFiles(assetId, document);
                });
}

void PolyHavenProvider::cancelRequest(qint64 requestId)
{
    network.cancel(requestId);
}

void PolyHavenProvider::loadCatalogAsset(const QString &assetId, const QString &assetType)
{
    // Stored first, as assetDetails does not reset the type itself and loads cached answers before
    // it returns.
    selectedAssetType = assetType;
    assetDetails(assetId);
}

void PolyHavenProvider::clearSelection()
{
    selectedAssetId.clear();
    selectedAssetType.clear();
    selectedResolution.clear();
    selectedFormat.clear();
    formatChosen = false;
    assetVariants.clear();
    details.clear();
    // Both signals wait until the whole selection is empty, so a slot that reads any getter sees
    // nothing left of the old asset.
    emit variantsChanged();
    emit detailsChanged();
}

QString PolyHavenProvider::assetIdFromCatalogUrl(const QUrl &url, const QUrl &siteBase)
{
    if (!isHttpsUrl(url))
        return QString();
    const QString host = url.host(QUrl::FullyDecoded);
    const QString siteHost = siteBase.host(QUrl::FullyDecoded);
    if (siteHost.isEmpty()
        || (host.compare(siteHost, Qt::CaseInsensitive) != 0
            && host.compare(QStringLiteral("www.") + siteHost, Qt::CaseInsensitive) != 0))
        return QString();
    // Empty parts are dropped, so "/a/rock_01/" still yields "a" and "rock_01". Decoding comes
    // before the split: "/a/x%2Fy" becomes three parts and is refused.
    const QStringList parts =
        url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() != 2 || parts[0].compare(QLatin1String("a"), Qt::CaseInsensitive) != 0)
        return QString();
    return safePathComponent(parts[1]);
}

bool PolyHavenProvider::isCatalogRedirectUrl(const QUrl &url, const QString &catalogSiteHost)
{
    // An empty catalog host is refused first, since a relative URL such as "/go?id=x" has an empty
    // host too and would match it.
    if (catalogSiteHost.isEmpty()
        || url.host(QUrl::FullyDecoded).compare(catalogSiteHost, Qt::CaseInsensitive) != 0)
        return false;
    if (url.path(QUrl::FullyDecoded).compare(QLatin1String("/go"), Qt::CaseInsensitive) != 0)
        return false;
    // A blank id does not count: "?id=%20" decodes to one space, which trimming leaves empty.
    return !QUrlQuery(url)
                .queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded)
                .trimmed()
                .isEmpty();
}

QString PolyHavenProvider::cacheDirectory() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
           + QStringLiteral("/online-cache/polyhaven");
}

void PolyHavenProvider::writeCache(const QString &fileName, const QByteArray &bytes) const
{
    const QString folder = cacheDirectory();
    QDir().mkpath(folder);
    AtomicFile::write(folder + QLatin1Char('/') + fileName, bytes);
}

std::optional<QByteArray> PolyHavenProvider::readCache(const QString &fileName) const
{
    // Only a regular file, opened without waiting: a pipe in the cache
    // folder must not hold the GUI thread.
    QByteArray bytes;
    if (RegularFileReader::read(cacheDirectory() + QLatin1Char('/') + fileName, maxCacheFileBytes,
                                &bytes)
        != RegularFileReader::Result::Read)
        return std::nullopt;
    return bytes;
}

bool PolyHavenProvider::isRetryable(int kind)
{
    return kind == OnlineError::Offline || kind == OnlineError::Timeout
           || kind == OnlineError::RateLimited || kind == OnlineError::Unavailable;
}

void PolyHavenProvider::reportFailure(const OnlineError &error)
{
    emit providerError(error.userMessage(), isRetryable(error.kind));
}

QUrl PolyHavenProvider::apiUrl(const QString &path) const
{
    // The paths passed in start with "/", so trailing slashes of the base go first: a base ending
    // in "/v1//" plus "/assets" ends in "/v1/assets".
    QString base = apiBase.toString();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + path, QUrl::TolerantMode);
}

// Encodes the UTF-8 bytes, so "a b/c" becomes "a%20b%2Fc". The result is plain ASCII, which makes
// the Latin-1 conversion lossless.
QString PolyHavenProvider::encodedId(const QString &assetId)
{
    // Everything but letters, digits and "-._~" is encoded, so an id can
    // never add a path segment or a query.
    return QString::fromLatin1(QUrl::toPercentEncoding(assetId));
}

// Returns the network service's request id, the kind cancelRequest takes. onAnswer gets the
// provider as an argument, so callers need not capture this and bypass the check on self.
qint64 PolyHavenProvider::requestJson(
    const QString &path, std::function<void(PolyHavenProvider *, const QJsonDocument &)> onAnswer)
{
    // The network service may outlive the provider: answers for a provider
    // that is gone are dropped.
    QPointer<PolyHavenProvider> self(this);
    return network.getJson(
        apiUrl(path),
        [self, onAnswer](const QJsonDocument &document) {
            if (self)
                onAnswer(self.data(), document);
        },
        [self](const OnlineError &error) {
            if (self)
                self->reportFailure(error);
        });
}
