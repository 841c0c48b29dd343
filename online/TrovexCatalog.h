#pragma once

#include "online/OnlineCatalogAsset.h"
#include "online/OnlineCatalogCreator.h"
#include "online/OnlineCatalogType.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QString>

// Client of the catalog service. The response parsers are pure static
// functions: the asset page and feed parsers run on worker threads. Each
// takes an optional error text, set only for an answer of the wrong shape,
// a page without any valid asset, or a feed the XML reader stopped on; every
// field of the answers is type-checked and a wrong type reads as empty.
class TrovexCatalog : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    static QList<OnlineCatalogCreator> parseCreators(const QJsonDocument &document, QString *error = nullptr);
    static QList<OnlineCatalogType> parseTypes(const QJsonDocument &document, QString *error = nullptr);
    static QList<OnlineCatalogAsset> parseAssets(const QJsonDocument &document, QString *error = nullptr);
    // Records completed before a reader error are returned with the error text.
    static QList<OnlineCatalogAsset> parseRss(const QByteArray &feed, QString *error = nullptr);
    // Built-in label of a type slug (exact match), else the slug itself.
    static QString defaultAssetTypeName(const QString &slug);
};
