#pragma once

#include "library/AssetSummary.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

class Database;

// One read of the whole library through one connection: what the grid, the
// folder list and the search index are filled from. Plain implicitly shared
// containers, so a worker can hand it to the GUI thread by moving it.
struct LibrarySnapshot
{
    QList<QPair<qint64, QString>> folders;                // user folders only
    QList<AssetSummary> assets;                           // in the database's order
    QHash<qint64, QStringList> tagsByAssetId;             // tag display names; untagged assets absent
    QHash<qint64, QStringList> classificationsByAssetId;  // taxonomy paths; unclassified assets absent
    QSet<QString> staleAssetKeys;                         // filled by the start-up worker only
};

// Reads a snapshot through `database`, which must be open and owned by the
// calling thread. Tags and classifications are filed under each asset's id by
// its key, one query each for the whole library.
LibrarySnapshot loadLibrarySnapshot(const Database &database);

// Keys of the assets holding a classification stamped with a signature other
// than `taxonomySignature`. Unclassified assets are never stale.
QSet<QString> staleClassificationKeys(const Database &database, const QList<AssetSummary> &assets,
                                      const QString &taxonomySignature);
