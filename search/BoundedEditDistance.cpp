/*
 * Fills the edit distance table row by row while keeping two rows, so memory grows with the length
 * of b and not with the product of both lengths.
 */
#include "search/BoundedEditDistance.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cstdlib>

int boundedEditDistance(QStringView a, QStringView b, int limit)
{
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    // Closing a length gap costs one edit per character: lengths 3 and 6 under limit 2 give 3 at
    // once.
    if (std::abs(n - m) > limit)
        return limit + 1;
    QVarLengthArray<int, 64> previous(m + 1);
    QVarLengthArray<int, 64> current(m + 1);
    for (qsizetype j = 0; j <= m; ++j)
        previous[j] = int(j);
    const QChar *ad = a.data();
    const QChar *bd = b.data();
    for (qsizetype i = 1; i <= n; ++i) {
        current[0] = int(i);
        int rowMinimum = current[0];
        const QChar c = ad[i - 1];
        for (qsizetype j = 1; j <= m; ++j) {
            const int substitution = previous[j - 1] + (c == bd[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            rowMinimum = std::min(rowMinimum, current[j]);
        }
        if (rowMinimum > limit)
            return limit + 1;
        // The finished row becomes previous, which is where the result is read.
        std::swap(previous, current);
    }
    return std::min(previous[m], limit + 1);
}
