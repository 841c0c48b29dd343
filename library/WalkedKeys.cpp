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
    // Every list is renumbered in one pass, and the emptied folders go in a
    // second: an erase moves a later entry back into the freed slot, which
    // can be one the pass visited already (from the table's start), and a
    // list renumbered twice names other files.
    bool emptied = false;
    for (auto it = byFolder.begin(); it != byFolder.end(); ++it) {
        QList<int> &files = it.value();
        qsizetype left = 0;
        for (const int i : std::as_const(files)) {
            if (renumbered[size_t(i)] >= 0)
                files[left++] = renumbered[size_t(i)];
        }
        files.resize(left);
        emptied = emptied || left == 0;
    }
    if (emptied)
        byFolder.removeIf([](const auto &entry) { return entry.value().isEmpty(); });
}
