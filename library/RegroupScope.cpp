#include "library/RegroupScope.h"

#include "library/ChangedFolders.h"
#include "library/GroupingIndex.h"
#include "library/HdriGroups.h"
#include "library/MeshFolders.h"
#include "library/PathKeys.h"

#include <QHash>

#include <algorithm>

RegroupScope::RegroupScope(const GroupingIndex &index, const Layouts &layouts)
    : m_index(index)
    , m_layouts(layouts)
{
}

RegroupScope::Rebuilt RegroupScope::widen(ChangedFolders &changed) const
{
    Rebuilt rebuilt;
    const QMap<QString, QString> &meshFolders = m_layouts.walkedMeshes.folders();
    const HdriGroups &hdri = m_layouts.hdriGroups;
    const QMap<QString, QList<IndexedFile>> &hdriGroups = hdri.groups();

    // Nothing stored yet: every folder that holds a walked record is marked
    // already (no file was reused), and so is a folder of every mesh folder
    // and HDRI group. The closure below would take every one of them and
    // mark only folders without records, whose rows are none: take them all
    // at once.
    if (m_index.stored().isEmpty() && m_layouts.storedAssetFolders.isEmpty()) {
        for (auto it = meshFolders.cbegin(); it != meshFolders.cend(); ++it)
            rebuilt.meshFolders.insert(it.key());
        for (auto it = hdriGroups.cbegin(); it != hdriGroups.cend(); ++it)
            rebuilt.hdriGroups.insert(it.key());
        return rebuilt;
    }
    if (changed.isEmpty())
        return rebuilt;

    // A unit is a set of folders regrouped together.
    enum class Kind { WalkedMesh, StoredMesh, Hdri, StoredAsset };
    struct Unit
    {
        Kind kind;
        QString key;
        QStringList folders;
        bool done = false;
    };
    QList<Unit> units;
    QHash<QString, QList<int>> unitsByFolder;
    const auto addUnit = [&](Kind kind, const QString &key, const QStringList &folders) {
        const int id = int(units.size());
        units.append({kind, key, folders});
        for (const QString &folder : folders) {
            QList<int> &ids = unitsByFolder[PathKeys::key(folder)];
            if (ids.isEmpty() || ids.last() != id)
                ids.append(id);
        }
    };
    const auto addMeshUnits = [&](Kind kind, const MeshFolders &layout) {
        const QMap<QString, QString> &folders = layout.folders();
        for (auto it = folders.cbegin(); it != folders.cend(); ++it)
            addUnit(kind, it.key(), QStringList{it.value()} + layout.membersOf(it.key()));
    };
    addMeshUnits(Kind::WalkedMesh, m_layouts.walkedMeshes);
    addMeshUnits(Kind::StoredMesh, m_layouts.storedMeshes);
    // HDRI groups by family folder: a new preview subfolder of the family
    // can hold thumbnails of any of them.
    QHash<QString, QList<int>> hdriUnitsByFamily;
    for (auto it = hdriGroups.cbegin(); it != hdriGroups.cend(); ++it) {
        const QString &group = it.key();
        const QString family = hdri.familyOf(group);
        QStringList folders{family};
        for (const IndexedFile &file : *it)
            folders.append(file.folder);
        folders.append(hdri.candidateFoldersOf(group));
        hdriUnitsByFamily[PathKeys::key(family)].append(int(units.size()));
        addUnit(Kind::Hdri, group, folders);
    }
    for (const QStringList &folders : m_layouts.storedAssetFolders)
        addUnit(Kind::StoredAsset, QString(), folders);

    // Asset keys are lower-cased: folders whose paths differ only in case
    // can share keys, so they are regrouped together.
    QHash<QString, QStringList> caseAliases;
    {
        QHash<QString, QString> firstByLower;
        const auto note = [&](const QString &key) {
            const QString lower = key.toLower();
            const auto first = firstByLower.constFind(lower);
            if (first == firstByLower.constEnd()) {
                firstByLower.insert(lower, key);
                return;
            }
            if (*first == key)
                return;
            QStringList &aliases = caseAliases[lower];
            if (aliases.isEmpty())
                aliases.append(*first);
            if (!aliases.contains(key))
                aliases.append(key);
        };
        const QHash<QString, QList<int>> &walkedByFolder = m_index.walkedByFolder();
        for (auto it = walkedByFolder.cbegin(); it != walkedByFolder.cend(); ++it)
            note(it.key());
        for (const QString &key : m_index.storedFolderKeys())
            note(key);
        for (auto it = unitsByFolder.cbegin(); it != unitsByFolder.cend(); ++it)
            note(it.key());
    }

    QStringList pending = changed.keys().values();
    std::sort(pending.begin(), pending.end());
    const auto mark = [&](const QString &folder) {
        if (changed.mark(folder))
            pending.append(PathKeys::key(folder));
    };
    const auto take = [&](int id) {
        Unit &unit = units[id];
        if (unit.done)
            return;
        unit.done = true;
        if (unit.kind == Kind::WalkedMesh)
            rebuilt.meshFolders.insert(unit.key);
        else if (unit.kind == Kind::Hdri)
            rebuilt.hdriGroups.insert(unit.key);
        for (const QString &folder : std::as_const(unit.folders))
            mark(folder);
    };
    while (!pending.isEmpty()) {
        const QString key = pending.takeLast();
        for (int id : unitsByFolder.value(key))
            take(id);
        // A change in or below an HDRI folder rebuilds its family folder.
        const QString family = hdri.familyFolder(changed.folders().value(key, key));
        if (PathKeys::key(family) != key)
            mark(family);
        if (HdriGroups::isPreviewFolderName(PathKeys::lastComponent(key))) {
            for (int id : hdriUnitsByFamily.value(PathKeys::parentOf(key)))
                take(id);
        }
        if (!caseAliases.isEmpty()) {
            for (const QString &alias : caseAliases.value(key.toLower()))
                mark(changed.folders().value(alias, alias));
        }
    }
    return rebuilt;
}
