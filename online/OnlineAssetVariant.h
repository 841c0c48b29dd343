#pragma once

#include "online/OnlineAssetFile.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

// One downloadable unit of an online asset: a primary file plus further files,
// with the provider's facts about it. This is what providers hand to the
// download manager; `identity` is unique among the variants of one asset.
struct OnlineAssetVariant
{
    QString assetId;
    QString identity;
    QString resolution;
    QString format;
    QString role;     // "package" or "model"
    QString url;      // primary file
    QString path;     // primary file, relative to the output folder
    qint64 size = -1; // primary file in bytes; -1 when unknown
    QString checksum; // primary file's MD5 as hexadecimal digits
    QList<OnlineAssetFile> dependencies;
    QVariantMap metadata; // "providerId", "assetType", "archive", "sourceUrl", "license", ...
};

Q_DECLARE_METATYPE(OnlineAssetVariant)

// Variant lists travel through queued signals; register the list by name.
inline const int onlineAssetVariantListMetaTypeId =
    qRegisterMetaType<QList<OnlineAssetVariant>>("QList<OnlineAssetVariant>");
