#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// One asset as a browsable provider lists it. Lookups in the online asset
// model go by providerAssetId, first match wins.
struct OnlineAsset
{
    QString providerId;      // "polyhaven", ...
    QString providerAssetId;
    QString name;
    QString description;
    QString assetType;       // "HDRI", "Material/Texture", "Model", "Unknown"
    QString thumbnailUrl;    // replaced by a local source once the thumbnail is cached
    QStringList imageUrls;
    QStringList tags;
    QStringList categories;
    QString author;          // names joined with ", "
    QString license;
    QString sourceUrl;       // the asset's page on the provider's site
    QString maxResolution;   // e.g. "8192 px"
    QVariantMap attributes;
};

Q_DECLARE_METATYPE(OnlineAsset)

// Asset lists travel through queued signals; register the list by name.
inline const int onlineAssetListMetaTypeId = qRegisterMetaType<QList<OnlineAsset>>("QList<OnlineAsset>");
