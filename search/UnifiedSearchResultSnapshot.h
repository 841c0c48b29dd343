#pragma once

#include "library/AssetSummary.h"
#include "online/OnlineCatalogAsset.h"

#include <QList>
#include <QMetaType>
#include <QString>

// One ranked search result as the passes hand it out: a library asset
// (resultType "local") or a catalog asset (resultType "online").
struct UnifiedSearchResultSnapshot
{
    int score = 0;              // lower is better
    QString resultType;         // "local" or "online"
    AssetSummary local;         // empty for catalog rows
    OnlineCatalogAsset online;  // the default value for library rows
};

Q_DECLARE_METATYPE(UnifiedSearchResultSnapshot)
