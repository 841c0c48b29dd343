#pragma once

#include "online/OnlineCatalogAsset.h"
#include "online/OnlineCatalogCreator.h"
#include "online/OnlineCatalogType.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

// The local copy of the catalog service in one SQLite file
// ("online-catalog.sqlite3"): fetched assets, creators, types, the RSS items
// already handled and the sync timestamps. New assets stop being inserted
// once the table holds MaxAssets rows; stored ones are always refreshed.
// Every object is its own named connection; created, used and destroyed on
// the GUI thread. Every multi-row write is one transaction.
class OnlineCatalogDatabase
{
public:
    static constexpr int MaxAssets = 3000;

    explicit OnlineCatalogDatabase(const QString &path);
    ~OnlineCatalogDatabase();

    OnlineCatalogDatabase(const OnlineCatalogDatabase &) = delete;
    OnlineCatalogDatabase &operator=(const OnlineCatalogDatabase &) = delete;

    bool open(QString *error = nullptr);
    bool isOpen() const;
    QString connectionName() const { return m_connectionName; }

    // Reads answer 0, an empty list, false or empty text when they fail.
    int assetCount() const;
    QList<OnlineCatalogAsset> assets() const;
    QList<OnlineCatalogCreator> creators() const;
    QList<OnlineCatalogType> types() const;

    // Inserts new and merges stored assets (a stored field is kept when the
    // new value is empty). Returns the number written; 0 on failure, with
    // nothing changed. skipped receives the new assets refused by the cap.
    int upsertAssets(const QList<OnlineCatalogAsset> &assets, int *skipped = nullptr, QString *error = nullptr);
    bool replaceCreators(const QList<OnlineCatalogCreator> &creators, QString *error = nullptr);
    bool replaceTypes(const QList<OnlineCatalogType> &types, QString *error = nullptr);

    bool hasSeenRss(const QString &guid) const;
    bool markRssSeen(const QString &guid, QString *error = nullptr);

    QString syncState(const QString &key) const;
    bool setSyncState(const QString &key, const QString &value, QString *error = nullptr);

    // Empties assets, RSS guids and sync state; creators and types stay.
    bool clearCatalog(QString *error = nullptr);

private:
    QString m_path;
    QString m_connectionName;
    QSqlDatabase m_connection;
};
