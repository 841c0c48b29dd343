#pragma once

#include "online/IAssetProvider.h"
#include "online/OnlineAsset.h"
#include "online/OnlineAssetVariant.h"
#include "online/OnlineEndpoints.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

class DownloadManager;
class OnlineNetworkService;
struct OnlineError;

// Resolves one ambientCG asset chosen in the online catalog: recognises its
// id in the catalog link, fetches the asset with its downloads from the
// ambientCG API, shows the last good answer kept on disk at once, and offers
// its ZIP packages by resolution and format for download. It neither browses
// nor searches.
//
// Answers are strangers' JSON: every field is type-checked, only https ZIP
// packages are offered, and an answer for an asset that is no longer
// selected, or for another asset than the one asked for, changes nothing.
// Nothing is cancelled when the selection moves on; a late answer is dropped,
// and one arriving after the provider is gone never reaches it.
//
// The packages carry no checksum (the API gives none): TLS and the archive
// extractor's checks are what guards them.
//
// GUI thread only; the cache file is read and written there (one small file).
class AmbientCgProvider : public QObject, public IAssetProvider
{
    Q_OBJECT

public:
    AmbientCgProvider(OnlineNetworkService &network, DownloadManager &downloads,
                      QObject *parent = nullptr,
                      const QUrl &apiBase = OnlineEndpoints::ambientCgApiBase());
    ~AmbientCgProvider() override;

    // IAssetProvider
    OnlineProviderInfo providerInfo() const override;
    void initialize() override;
    void browse() override;
    void assetDetails(const QString &assetId) override;
    void variants(const QString &assetId) override;
    void cancelRequest(qint64 requestId) override;

    // The asset id of an ambientCG asset page link ("https://<host>/a/<id>",
    // also under "www."), or empty text for anything else.
    static QString assetIdFromCatalogUrl(const QString &url,
                                         const QString &siteHost = OnlineEndpoints::ambientCgSiteHost());

    // Selects the asset, shows its cached copy at once and requests it.
    // assetTypeSlug is accepted for symmetry with the other providers and
    // unused; catalogUrl, when given, is added to the details of a fresh answer.
    void loadCatalogAsset(const QString &assetId, const QString &assetTypeSlug,
                          const QString &catalogUrl);
    void clearSelection();

    QString selectedAssetId() const { return m_selectedAssetId; }
    QString selectedResolution() const { return m_selectedResolution; }
    QString selectedFormat() const { return m_selectedFormat; }
    int variantCount() const { return int(m_variantList.size()); }
    bool isLoading() const { return m_loading; }
    QVariantMap details() const { return m_details; }
    QList<OnlineAssetVariant> packages() const { return m_variantList; }
    QString preferredImageFormat() const { return m_preferredImageFormat; }
    bool isFormatChosen() const { return m_formatChosen; }
    QUrl apiBase() const { return m_apiBase; }

    // The folder of the answer cache ("online-cache/ambientcg" in the
    // application data folder) and the file of one asset in it.
    QString cacheDirectory() const;
    QString cacheFilePath(const QString &assetId) const;
    // Applies the cached answer of the asset when there is a readable one.
    void loadCached(const QString &assetId);
    // Makes a good answer for assetId the shown state; anything else
    // (another asset, no name, no package) changes nothing.
    void applyDocument(const QJsonDocument &document, const QString &assetId);

    // The request sent for an asset: "/api/v3/assets" under the API base,
    // with the id and the fields wanted.
    QUrl requestUrl(const QString &assetId) const;

    // Parsing of one answer. error (when given) gets the reason of a failure.
    static OnlineAsset parseAsset(const QJsonObject &object, QString *error = nullptr);
    static QList<OnlineAssetVariant> parseDownloads(const QJsonDocument &document,
                                                    QString *error = nullptr);
    // "material" -> "pbr-material", "hdri" -> "hdri", "model"/"3d-model" ->
    // "3d-model" (any letter case); anything else trimmed and case-folded.
    static QString mapAssetType(const QString &type);

    // Package choice rules.
    // "2k" -> 2000, "1.5K" -> 1500; -1 for anything that is not "<n>k".
    static int resolutionValue(const QString &label);
    // 2k when offered, else the largest below it, else the smallest.
    static QString defaultResolution(const QList<OnlineAssetVariant> &packages);
    // The preferred of "jpg"/"png" when both are offered, else the first entry.
    static QString preferredFormat(const QStringList &formats, const QString &preferred);

    // Choice lists for the views: maps with "value" and "label"; package rows
    // with "identity", "resolution", "format", "role", "size", "label" and
    // "downloaded".
    QVariantList selectedResolutions() const;
    QVariantList selectedFormats() const;
    QVariantList selectedVariants() const;
    // The package of the selected resolution and format, or a default one.
    OnlineAssetVariant selectedVariant() const;
    QString selectedPackageIdentity() const;
    // "12.3 MB" / "512.0 KB"; empty without a selected package.
    QString selectedPackageSizeLabel() const;

    void setSelectedResolution(const QString &value);
    void setSelectedFormat(const QString &value);
    // "jpg" or "png" in any case and padding; anything else is ignored.
    void setPreferredImageFormat(const QString &value);

    // Queues the selected package; the task id, or 0 when nothing was queued.
    int downloadSelected();

signals:
    void detailsChanged();
    void variantsChanged();
    void providerError(const QString &message, bool retryable);
    void downloadStarted(int taskId, const QString &assetId, const QString &identity);

private:
    void onAnswer(const QString &assetId, const QString &catalogUrl, const QJsonDocument &document);
    void onFailure(const QString &assetId, const OnlineError &error);
    void writeCache(const QString &assetId, const QJsonDocument &document) const;
    void applySelectionDefaults();
    // Distinct formats of the selected resolution, in offering order.
    QStringList formatChoiceValues() const;
    QStringList resolutionChoiceValues() const;
    const OnlineAssetVariant *findSelectedPackage() const;

    OnlineNetworkService &m_network;
    DownloadManager &m_downloads;
    QList<OnlineAssetVariant> m_variantList;
    QVariantMap m_details;
    QString m_selectedAssetId;
    QString m_selectedResolution;
    QString m_selectedFormat;
    QString m_preferredImageFormat = QStringLiteral("jpg");
    bool m_formatChosen = false;
    bool m_loading = false;
    QUrl m_apiBase;
};
