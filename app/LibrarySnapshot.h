#pragma once

#include "library/AssetClassification.h"
#include "library/AssetSummary.h"
#include "library/HeldAssetRows.h"
#include "library/ImageResolutionCache.h"
#include "library/Settings.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class Database;

// One read of the whole library through one connection: what the grid, the
// folder list and the search index are filled from. Plain implicitly shared
// containers, so a worker can hand it to the GUI thread by moving it.
struct LibrarySnapshot
{
    QList<QPair<qint64, QString>> folders;                // user folders only
    QStringList folderPaths;                              // every library folder, managed ones too
    QList<AssetSummary> assets;                           // in the database's order
    QHash<qint64, QStringList> tagsByAssetId;             // tag display names; untagged assets absent
    QHash<qint64, QStringList> classificationsByAssetId;  // taxonomy paths; unclassified assets absent
    QSet<QString> staleAssetKeys;                         // filled by the start-up worker only
    // Filled by the start-up worker only: folders whose first scan was cut
    // short, and folders stored under other rules whose regroup is due.
    QList<qint64> foldersToScanIds;
    // Of those, the folders scanned only to regroup their stored rows under
    // this version's rules (not a first scan that was cut short).
    QSet<qint64> foldersToRegroupIds;
};

// Reads a snapshot through `database`, which must be open and owned by the
// calling thread. Tags and classifications are filed under each asset's id by
// its key, one query each for the whole library. Texts equal to those of the
// `held` row of the same id share its copy as they are read.
LibrarySnapshot loadLibrarySnapshot(const Database &database, const HeldAssetRows &held = {});

// Lays rows over the tag display names and classification rows read by
// asset key, before they are filed under the assets' ids.
using MetadataOverlay = std::function<void(QHash<QString, QStringList> &tagsByKey,
                                           QHash<QString, QList<AssetClassification>> &classificationsByKey)>;

// Called with the asset rows (without their member files' names yet) and
// every asset's member files as the derivation reads them, once both are
// read and before the tags are.
using RowsRead = std::function<void(const QList<AssetSummary> &rows, const MemberFilePartsById &parts)>;

// The same read, with `beside` run on the calling thread while the asset
// rows, their member files, the tags and the classifications are read on
// connections of their own (it must not write: the reads would not see it),
// then `rowsRead` given the rows and files, then `overlay` laid over the tags
// and classifications. The post-scan work derives the rewritten assets' rows
// from what this read gives and shows them before they are written.
LibrarySnapshot loadLibrarySnapshot(const Database &database, const std::function<void()> &beside,
                                    const RowsRead &rowsRead, const MetadataOverlay &overlay);

// Rows of `snapshot` equal to a row already held (found by id) take the held
// row's value, and so share its texts instead of keeping a second copy of
// them; tag lists likewise. The snapshot's content does not change. A reload
// of an unchanged library then costs little more than its row array, and
// freeing the data it replaces returns whole pages instead of leaving them
// half used beside the new load's strings.
void shareUnchangedRows(LibrarySnapshot &snapshot, const QList<AssetSummary> &heldAssets,
                        const QHash<qint64, QStringList> &heldTags);

// True when both lists hold the same rows in the same order, the favourite
// flags aside.
bool sameRowsApartFromFavorites(const QList<AssetSummary> &a, const QList<AssetSummary> &b);

// Keys of the assets holding a classification stamped with a signature other
// than `taxonomySignature`. Unclassified assets are never stale.
QSet<QString> staleClassificationKeys(const Database &database, const QList<AssetSummary> &assets,
                                      const QString &taxonomySignature);

// Keys of `assets` whose derived tags and classifications the start-up
// maintenance must write: the stale ones above, and every asset without a
// derivation mark of `taxonomySignature` (its pass was cut short, failed, or
// ran before the marks existed).
QSet<QString> keysToDerive(const Database &database, const QList<AssetSummary> &assets,
                           const QString &taxonomySignature);

// The library folders a start scans without being asked: those whose first
// scan was cut short, then those whose rows were not all analysed and
// grouped under `settings` (stored by an older version or under other
// settings, or whose regroup was cut short). Stored marks say which: no
// folder is walked to find out.
QList<qint64> foldersToScanAtStart(const Database &database, const Settings &settings);
