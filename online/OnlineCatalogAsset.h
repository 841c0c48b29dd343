#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// One asset of the online catalog. Outside the catalog database an asset is
// identified by catalogAssetId alone; the database keys it by
// (catalogSource, catalogAssetId). The default value (id 0, source "trovex")
// is also what lookups return when nothing matches and what library rows of
// search results carry.
struct OnlineCatalogAsset
{
    qint64 catalogAssetId = 0; // 0 means no asset
    QString catalogSource = QStringLiteral("trovex");
    QString creatorSlug;
    QString creatorName;
    QString assetName;
    QString assetTypeSlug;
    QString assetTypeName;
    QString license;
    QString originalUrl;
    QString thumbnailUrl; // remote address, or an "image://" source once cached locally
    QString description;
    QStringList tags;     // in the order received
    QString assetDate;    // as the service gives it
    QString rssGuid;      // only set on records parsed from the RSS feed; never stored

    bool operator==(const OnlineCatalogAsset &other) const = default;
};

Q_DECLARE_METATYPE(OnlineCatalogAsset)

// Lists of catalog assets travel through queued signals; registering the list
// by name in every program that sees the record keeps name lookups working.
inline const int onlineCatalogAssetListMetaTypeId =
    qRegisterMetaType<QList<OnlineCatalogAsset>>("QList<OnlineCatalogAsset>");
