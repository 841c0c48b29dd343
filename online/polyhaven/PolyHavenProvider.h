#pragma once

#include "online/IAssetProvider.h"
#include "online/OnlineAsset.h"
#include "online/OnlineAssetFile.h"
#include "online/OnlineAssetModel.h"
#include "online/OnlineAssetVariant.h"
#include "online/OnlineEndpoints.h"
#include "online/OnlineError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

class DownloadManager;
class OnlineNetworkService;

// The Poly Haven provider: browses Poly Haven's JSON API (asset list,
// taxonomy, details, files) through the online network service, keeps the
// last good answers in "online-cache/polyhaven" and shows them first, and
// turns an asset's files into one download package per resolution.
//
// The application controller owns one and reaches it through catalog assets
// (loadCatalogAsset / clearSelection). Answers for an asset that is no
// longer selected are dropped; failures are reported whatever the
// selection. No callback touches a provider that is gone, so it may be
// destroyed with requests in flight. The static functions are pure.
// GUI thread only.
class PolyHavenProvider : public QObject, public IAssetProvider
{
    Q_OBJECT

public:
    PolyHavenProvider(OnlineNetworkService &network, DownloadManager &downloads,
                      QObject *parent = nullptr);
    ~PolyHavenProvider() override;

    // --- Provider interface -------------------------------------------------

    OnlineProviderInfo providerInfo() const override;
    // Shows the cached asset list, then requests the list and the taxonomy.
    void initialize() override;
    void browse() override;
    // Selects the asset, shows its cached details, requests them and then
    // its files.
    void assetDetails(const QString &assetId) override;
    void variants(const QString &assetId) override;
    void cancelRequest(qint64 requestId) override;

    // --- Catalog entry points ----------------------------------------------

    // Selects an asset found through the catalog; assetType is the
    // catalog's type slug and survives the details answer.
    void loadCatalogAsset(const QString &assetId, const QString &assetType);
    // Forgets the selection; answers still in flight for it are dropped.
    void clearSelection();
    // The asset id named by a Poly Haven page URL "https://<site>/a/<id>",
    // made safe as a file name; empty for any other URL.
    static QString assetIdFromCatalogUrl(const QUrl &url,
                                         const QUrl &siteBase = OnlineEndpoints::polyHavenSiteBase());
    // Whether the URL is the catalog site's "/go?id=…" redirect.
    static bool isCatalogRedirectUrl(const QUrl &url,
                                     const QString &catalogSiteHost = OnlineEndpoints::trovexSiteHost());

    // --- Endpoints (tests point them at a local server) --------------------

    void setApiBase(const QUrl &base) { apiBase = base; }
    QUrl apiBaseUrl() const { return apiBase; }
    void setSiteBase(const QUrl &base) { siteBase = base; }
    QUrl siteBaseUrl() const { return siteBase; }

    // --- State for the views -----------------------------------------------

    OnlineAssetModel *model() { return &assetModel; }
    QVariantMap detailsMap() const { return details; }
    QVariantList categories() const { return categoryEntries; }
    QString currentAssetId() const { return selectedAssetId; }
    QString currentAssetType() const { return selectedAssetType; }
    QList<OnlineAssetVariant> fileVariants() const { return assetVariants; }
    QString currentResolution() const { return selectedResolution; }
    QString currentFormat() const { return selectedFormat; }
    QString currentPreferredImageFormat() const { return preferredImageFormat; }
    int variantCount() const { return int(assetVariants.size()); }

    // --- Selection ---------------------------------------------------------

    // Takes the cached files answer of the asset, when there is a usable one
    // and the asset is still the selected one; silent otherwise.
    void loadCachedVariants(const QString &assetId);
    // Choice entries {"value", "label"}: the resolutions of the files in
    // resolution order, and (for a model, once a resolution is chosen) the
    // formats found at the chosen resolution in preferred order.
    QVariantList selectedResolutions() const;
    QVariantList selectedFormats() const;
    // One entry per resolution package: identity, resolution, format, role,
    // size (of its first file), checksum, dependencies (count), label and
    // downloaded. Asks the download manager once per row; that answer never
    // hashes a file here.
    QVariantList selectedVariants() const;
    // "2K All" for " 2k", "8K All" for "8k+".
    static QString resolutionLabel(const QString &resolution);
    // The setters store the matching choice's own spelling; a value that is
    // no choice is ignored without a signal.
    void setSelectedResolution(const QString &resolution);
    void setSelectedFormat(const QString &format);
    // "jpg" or "png" (trimmed, any case); anything else is ignored.
    void setPreferredImageFormat(const QString &format);
    // The package the current choices designate: its identity and its size
    // in KB or MB ("512.0 KB", "23.5 MB"); empty texts when there is none.
    QString selectedPackageIdentity() const;
    QString selectedPackageSizeLabel() const;
    // "%1 KB" below 1 MiB, else "%1 MB", one decimal.
    static QString sizeLabel(qint64 bytes);

    // --- Downloads ---------------------------------------------------------

    // Queues the designated package with the asset's preview picture; the
    // task id, or 0 when nothing was queued (already on disk, or no package,
    // which is reported through providerError).
    int downloadSelected();
    // The same for one per-file variant (an index into fileVariants()).
    int downloadVariant(int index);
    // Appends the asset's preview picture "<id>-preview.png" to the
    // variant's files, unless the details name no HTTPS preview or a file of
    // that name (any case) is there already.
    static void addPreviewFile(OnlineAssetVariant &variant, const QVariantMap &details);

    // --- Disk cache ----------------------------------------------------------

    QString cacheDirectory() const;
    // Atomic write of one cache file; silently skipped when it cannot open.
    void writeCache(const QString &fileName, const QByteArray &bytes) const;

    // --- Failures --------------------------------------------------------------

    // Offline, time-out, rate limit and unavailable are worth another try.
    static bool isRetryable(int kind);

    // --- Asset metadata ------------------------------------------------------

    static OnlineAsset normalizeAsset(const QString &assetId, const QJsonObject &record,
                                      const QUrl &siteBase = OnlineEndpoints::polyHavenSiteBase());
    static QString typeName(int type);
    static QList<OnlineAsset> parseAssets(const QJsonDocument &document, QString *error = nullptr,
                                          const QUrl &siteBase = OnlineEndpoints::polyHavenSiteBase());
    static QVariantList parseTaxonomy(const QJsonDocument &document);
    // The sixteen-key details map of one details answer.
    static QVariantMap detailsFromRecord(const QString &assetId, const QJsonObject &record,
                                         const QUrl &siteBase = OnlineEndpoints::polyHavenSiteBase());
    void loadCachedAssets();
    void loadCachedDetails(const QString &assetId);
    void cacheThumbnails(const QList<OnlineAsset> &assets);

signals:
    void modelChanged();
    void detailsChanged();
    void variantsChanged();
    void categoriesChanged();
    void providerError(const QString &message, bool retryable);
    void downloadStarted(int taskId, const QString &assetId, const QString &identity);

public:
    // --- Files tree -------------------------------------------------------

    // Flattens a files answer into one variant per HTTPS file record, in the
    // order of a depth-first walk over ascending keys. error (when given) is
    // written only when the result is empty.
    static QList<OnlineAssetVariant> parseFiles(const QJsonDocument &document,
                                                QString *error = nullptr);
    // One step of that walk. role is the top-level key the value lies under
    // (empty for the answer itself); keyPath joins the keys with "/".
    static void walkFilesTree(const QJsonValue &value, const QString &keyPath,
                              const QString &role, const QString &resolution,
                              const QString &format, QList<OnlineAssetVariant> &out);
    // Appends the variant of one file record, or nothing when its url is not
    // HTTPS.
    static void variantFromFileRecord(const QJsonObject &record, const QString &role,
                                      const QString &resolution, const QString &format,
                                      QList<OnlineAssetVariant> &out);
    // "1k", "8K+", "1.5k": digits, an optional fraction, k and an optional +.
    static bool isResolutionKey(const QString &key);
    // The decoded file name of the URL's path, made safe as one path component.
    static QString fileNameFromUrl(const QString &url);
    // Every member of the object as its natural variant value.
    static QVariantMap jsonObjectToVariantMap(const QJsonObject &object);

    // --- Resolutions ------------------------------------------------------

    // 1000 times the number before the k, rounded; -1 for no resolution;
    // clamped to the largest int.
    static int resolutionValue(const QString &resolution);
    // The one resolution order: resolutions ascending by value, texts that
    // are no resolution after them. A strict weak ordering; sort stably.
    static bool resolutionLessThan(const QString &a, const QString &b);
    // The distinct non-empty resolution texts of the variants (first spelling
    // met wins), stably sorted in resolution order.
    static QStringList sortedResolutions(const QList<OnlineAssetVariant> &variants);
    // The resolution to preselect: 2k, else the largest below it, else the
    // smallest above it; empty when no variant has a resolution.
    static QString defaultResolution(const QList<OnlineAssetVariant> &variants);

    // --- Packages ---------------------------------------------------------

    static bool isModelFormat(const QString &format);
    static int formatRank(const QString &format);
    // formatRank with png ahead of jpg when png is the preferred image format.
    static int preferredFormatRank(const QString &format, const QString &preferredImageFormat);
    static bool isModelAssetType(const QString &assetType);
    // The format a model package of that resolution takes when none was
    // chosen: the best-ranked model format there; empty when the resolution
    // has no model file (maps only) or no file at all.
    static QString defaultModelFormat(const QList<OnlineAssetVariant> &variants,
                                      const QString &resolution,
                                      const QString &preferredImageFormat);
    // Appends the file unless its url or path was taken already (first wins).
    static void addPackageFile(const OnlineAssetFile &file, QList<OnlineAssetFile> &files,
                               QSet<QString> &urlsSeen, QSet<QString> &pathsSeen);
    // The package of one resolution (and, for a model, one format); a
    // default-constructed variant (empty url) when there is none, with the
    // reason in error (when given).
    static OnlineAssetVariant makePackage(const QList<OnlineAssetVariant> &variants,
                                          const QString &assetType, const QString &resolution,
                                          const QString &format, QString *error,
                                          const QString &preferredImageFormat);
    // One package per resolution that yields one, in resolution order.
    static QList<OnlineAssetVariant> groupedPackages(const QList<OnlineAssetVariant> &variants,
                                                     const QString &assetType, QString *error,
                                                     const QString &preferredImageFormat);

private:
    using ImageReady = std::function<void(const QString &source)>;

    QUrl apiUrl(const QString &path) const;
    static QString encodedId(const QString &assetId);
    qint64 requestJson(const QString &path,
                       std::function<void(PolyHavenProvider *, const QJsonDocument &)> onAnswer);
    void reportFailure(const OnlineError &error);
    // The bytes of a cache file; nothing when it cannot be opened.
    std::optional<QByteArray> readCache(const QString &fileName) const;

    void applyAssets(const QJsonDocument &document);
    void applyTaxonomy(const QJsonDocument &document);
    void applyDetails(const QString &assetId, const QJsonDocument &document);
    void applyFiles(const QString &assetId, const QJsonDocument &document);
    void takeVariants(const QString &assetId, const QList<OnlineAssetVariant> &variants);
    // Values of the format choices at that resolution, in choice order.
    QStringList formatChoices(const QString &resolution) const;
    // The format to take while none is chosen: the default model format,
    // spelled as its choice; empty when there are no choices.
    QString defaultFormatChoice(const QStringList &choices) const;
    OnlineAssetVariant selectedPackage(QString *error) const;
    // The details, when they are the selected asset's (they lag behind a
    // new selection until its answer arrives).
    QVariantMap selectedDetails() const;
    int queueDownload(OnlineAssetVariant variant);
    void applyThumbnail(const QString &assetId, const QString &source);
    void fetchThumbnail(const QString &key, const QUrl &url, ImageReady onReady);

    OnlineNetworkService &network;
    DownloadManager &downloads;
    OnlineAssetModel assetModel;
    QList<OnlineAssetVariant> assetVariants;
    QVariantMap details;
    QVariantList categoryEntries;
    QString selectedAssetId;
    QString selectedAssetType;
    QString selectedResolution;
    QString selectedFormat;
    QString preferredImageFormat = QStringLiteral("jpg");
    bool formatChosen = false;

    QUrl apiBase = OnlineEndpoints::polyHavenApiBase();
    QUrl siteBase = OnlineEndpoints::polyHavenSiteBase();
};
