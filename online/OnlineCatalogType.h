#pragma once

#include <QMetaType>
#include <QString>

// One asset type of the catalog, keyed by slug.
struct OnlineCatalogType
{
    QString slug;
    QString displayName;
};

Q_DECLARE_METATYPE(OnlineCatalogType)
