#pragma once

#include "library/PackedMapRule.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The analysis rules and the application preferences that travel with them.
// Fields 1 to 8 and sizeThreshold are the analysis part: only they enter the
// settings signature. The maps are ordered, so iteration, hashing and
// persistence always follow ascending UTF-16 key order.
struct Settings
{
    QMap<QString, QStringList> channelAliases;
    QStringList previewNames{QStringLiteral("preview"), QStringLiteral("thumbnail"),
                             QStringLiteral("thumb"),   QStringLiteral("cover"),
                             QStringLiteral("render"),  QStringLiteral("beauty"),
                             QStringLiteral("hero")};
    QMap<QString, PackedMapRule> packedMaps;
    QStringList meshExtensions{QStringLiteral("fbx"),  QStringLiteral("obj"),
                               QStringLiteral("glb"),  QStringLiteral("gltf"),
                               QStringLiteral("usd"),  QStringLiteral("usda"),
                               QStringLiteral("usdc"), QStringLiteral("usdz")};
    QStringList imageExtensions{QStringLiteral("png"), QStringLiteral("jpg"),
                                QStringLiteral("jpeg"), QStringLiteral("tif"),
                                QStringLiteral("tiff"), QStringLiteral("tga"),
                                QStringLiteral("bmp"), QStringLiteral("exr"),
                                QStringLiteral("hdr")};
    QStringList archiveExtensions{QStringLiteral("zip")};
    QStringList lodPatterns{QStringLiteral("LOD{n}"), QStringLiteral("_lod_{n}")};
    QStringList ignoredTokens;
    QString hdriPath;
    qint64 autoLoadThresholdBytes = 5242880;
    qint64 sizeThreshold = 10240;
    bool rescanOnOpen = false;
    QString defaultDownloadLocation;
    QString preferredImageFormat = QStringLiteral("jpg");
    QString quickSearchShortcut = QStringLiteral("Meta+Alt+Space");

    bool operator==(const Settings &other) const = default;
};
