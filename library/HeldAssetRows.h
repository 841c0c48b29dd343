#pragma once

#include "library/AssetSummary.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The asset rows a reader already holds (the grid's), looked up by id while
// the library is read again: a text read equal to the held row's becomes the
// held one at once, so a reload of a mostly unchanged library never builds a
// second copy of its texts beside the one shown. Read-only once built; safe to
// share between reading threads.
class HeldAssetRows
{
public:
    HeldAssetRows() = default;
    explicit HeldAssetRows(QList<AssetSummary> rows);

    bool isEmpty() const { return m_rows.isEmpty(); }
    // The held row of `id` (the first, should an id repeat), or null.
    const AssetSummary *find(qint64 id) const;

    // `text` becomes `held` when they are equal.
    template <typename T>
    static void share(T &text, const T &held)
    {
        if (text == held)
            text = held;
    }
    // The texts of `row` that equal those of the held row of the same id.
    void shareTexts(AssetSummary &row) const;

private:
    QList<AssetSummary> m_rows;
    QHash<qint64, qsizetype> m_positions;
};
