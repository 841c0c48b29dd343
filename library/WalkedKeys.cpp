#include "library/WalkedKeys.h"

#include <algorithm>

void WalkedKeys::keepOnly(const std::vector<char> &kept)
{
    if (std::all_of(kept.cbegin(), kept.cend(), [](char k) { return k != 0; }))
        return;
    std::vector<int> renumbered(kept.size(), -1);
    qsizetype next = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (!kept[i])
            continue;
        renumbered[i] = int(next);
        if (qsizetype(i) != next) {
            folderKeys[next] = std::move(folderKeys[qsizetype(i)]);
            pathKeys[next] = std::move(pathKeys[qsizetype(i)]);
        }
        ++next;
    }
    folderKeys.resize(next);
    pathKeys.resize(next);
    for (auto it = byFolder.begin(); it != byFolder.end();) {
        QList<int> &files = it.value();
        qsizetype left = 0;
        for (const int i : std::as_const(files)) {
            if (renumbered[size_t(i)] >= 0)
                files[left++] = renumbered[size_t(i)];
        }
        files.resize(left);
        if (files.isEmpty())
            it = byFolder.erase(it);
        else
            ++it;
    }
}
