#pragma once

#include <QMetaType>
#include <QString>

// One creator of the catalog: an asset site the catalog indexes, keyed by slug.
struct OnlineCatalogCreator
{
    QString slug;
    QString displayName;
    QString licenseUrl;
    QString description;
    qint64 externalId = 0; // the catalog service's numeric id; 0 when unknown
};

Q_DECLARE_METATYPE(OnlineCatalogCreator)
