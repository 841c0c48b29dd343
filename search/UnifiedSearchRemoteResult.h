#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// One result of a remote provider's own search (for example Sketchfab), as the
// application controller hands it to the unified result grid.
struct UnifiedSearchRemoteResult
{
    QString providerId;
    QString providerAssetId;
    QString assetName;
    QString assetType;
    QString thumbnailUrl;
    QString source;
    QString creator;
    QStringList tags;
};

Q_DECLARE_METATYPE(UnifiedSearchRemoteResult)
