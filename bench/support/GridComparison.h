#pragma once

// The controller's grid against one filled straight from the library
// database on the calling thread, without any of the controller's
// background preparation: the benchmarks' check that their figures were
// taken on the right result.
#include "app/AppController.h"
#include "search/AssetListModel.h"
#include "app/LibrarySnapshot.h"
#include "library/Database.h"

#include <QAbstractItemModel>
#include <QList>
#include <QPair>

namespace BenchGrid {

// The grid's rows (id and favourite flag, in order).
inline QList<QPair<qint64, bool>> rowsOf(QAbstractItemModel *grid)
{
    QList<QPair<qint64, bool>> rows;
    rows.reserve(grid->rowCount());
    for (int row = 0; row < grid->rowCount(); ++row) {
        const QModelIndex index = grid->index(row, 0);
        rows.append({grid->data(index, AssetListModel::AssetIdRole).toLongLong(),
                     grid->data(index, AssetListModel::FavoriteRole).toBool()});
    }
    return rows;
}

inline bool sameAsDirectLoad(QAbstractItemModel *grid)
{
    Database database(AppController::databasePath());
    if (!database.open())
        return false;
    const LibrarySnapshot snapshot = loadLibrarySnapshot(database);
    AssetListModel reference;
    reference.applySnapshot(snapshot.assets, snapshot.tagsByAssetId, snapshot.classificationsByAssetId);
    return rowsOf(grid) == rowsOf(&reference);
}

} // namespace BenchGrid
