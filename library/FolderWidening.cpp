#include "library/FolderWidening.h"

#include "library/ChangedFolders.h"
#include "library/GroupingIndex.h"
#include "library/HdriGroups.h"
#include "library/MeshFolders.h"
#include "library/PathKeys.h"

#include <QHash>

#include <algorithm>

FolderWidening::FolderWidening(const GroupingIndex &index, const MeshFolders &meshFolders,
                               HdriGroups &hdriGroups, ChangedFolders &changed,
                               QSet<QString> &affectedMeshFolders,
                               QSet<QString> &affectedHdriGroups)
    : m_index(index)
    , m_meshFolders(meshFolders)
    , m_hdriGroups(hdriGroups)
    , m_changed(changed)
    , m_affectedMeshFolders(affectedMeshFolders)
    , m_affectedHdriGroups(affectedHdriGroups)
{
}

void FolderWidening::widen(const QList<QStringList> &storedAssetFolders)
{
    const QMap<QString, QString> &meshFolders = m_meshFolders.folders();

    // Nothing stored yet: every folder that holds a walked record is marked
    // already (no file was reused), and so is a folder of every mesh folder
    // and HDRI group. The closure below would take every one of them and
    // mark only folders without records, whose rows are none: take them all
    // at once.
    if (m_index.stored().isEmpty() && storedAssetFolders.isEmpty()) {
        for (auto it = meshFolders.cbegin(); it != meshFolders.cend(); ++it)
            m_affectedMeshFolders.insert(it.key());
        m_hdriGroups.find(m_index.walked());
        const QMap<QString, QList<IndexedFile>> &groups = m_hdriGroups.groups();
        for (auto it = groups.cbegin(); it != groups.cend(); ++it)
            m_affectedHdriGroups.insert(it.key());
        return;
    }

    // Mesh folders touched by the walk's changes, with their members.
    const QHash<QString, QString> &assetFolderOf = m_meshFolders.assetFolderOf();
    for (auto it = m_changed.folders().cbegin(); it != m_changed.folders().cend(); ++it) {
        const auto owner = assetFolderOf.constFind(it.key());
        if (owner != assetFolderOf.constEnd())
            m_affectedMeshFolders.insert(PathKeys::key(*owner));
    }
    QStringList affected(m_affectedMeshFolders.cbegin(), m_affectedMeshFolders.cend());
    std::sort(affected.begin(), affected.end());
    for (const QString &key : std::as_const(affected)) {
        const auto meshFolder = meshFolders.constFind(key);
        if (meshFolder == meshFolders.constEnd())
            continue;
        m_changed.mark(*meshFolder);
        for (const QString &member : m_meshFolders.membersOf(key))
            m_changed.mark(member);
    }

    m_hdriGroups.find(m_index.walked());
    const QMap<QString, QList<IndexedFile>> &hdriGroups = m_hdriGroups.groups();

    // A change in or below an HDRI folder rebuilds its family folder.
    QStringList families;
    for (auto it = m_changed.folders().cbegin(); it != m_changed.folders().cend(); ++it) {
        const QString family = m_hdriGroups.familyFolder(it.value());
        if (PathKeys::key(family) != it.key())
            families.append(family);
    }
    for (const QString &family : std::as_const(families))
        m_changed.mark(family);

    // From here on every marked folder brings in every asset it holds a part
    // of, and each such asset all its folders, until nothing new is marked.
    // A unit is one asset's (or one mesh folder's) set of folders.
    enum class Kind { Mesh, Hdri, Stored };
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
    for (auto it = meshFolders.cbegin(); it != meshFolders.cend(); ++it)
        addUnit(Kind::Mesh, it.key(), QStringList{it.value()} + m_meshFolders.membersOf(it.key()));
    // HDRI groups by family folder: a new preview subfolder of the family
    // can hold thumbnails of any of them.
    QHash<QString, QList<int>> hdriUnitsByFamily;
    for (auto it = hdriGroups.cbegin(); it != hdriGroups.cend(); ++it) {
        const QString &group = it.key();
        const QString family = m_hdriGroups.familyOf(group);
        QStringList folders{family};
        for (const IndexedFile &file : *it)
            folders.append(file.folder);
        folders.append(m_hdriGroups.candidateFoldersOf(group));
        hdriUnitsByFamily[PathKeys::key(family)].append(int(units.size()));
        addUnit(Kind::Hdri, group, folders);
    }
    for (const QStringList &folders : storedAssetFolders)
        addUnit(Kind::Stored, QString(), folders);

    // Asset keys are lower-cased: folders whose paths differ only in case
    // can share keys, so they are rewritten together.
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

    QStringList pending = m_changed.keys().values();
    std::sort(pending.begin(), pending.end());
    const auto mark = [&](const QString &folder) {
        if (m_changed.mark(folder))
            pending.append(PathKeys::key(folder));
    };
    const auto take = [&](int id) {
        Unit &unit = units[id];
        if (unit.done)
            return;
        unit.done = true;
        if (unit.kind == Kind::Mesh)
            m_affectedMeshFolders.insert(unit.key);
        else if (unit.kind == Kind::Hdri)
            m_affectedHdriGroups.insert(unit.key);
        for (const QString &folder : std::as_const(unit.folders))
            mark(folder);
    };
    // Mesh folders marked affected before any of their folders changed.
    for (int id = 0; id < units.size(); ++id) {
        if (units.at(id).kind == Kind::Mesh && m_affectedMeshFolders.contains(units.at(id).key))
            take(id);
    }
    while (!pending.isEmpty()) {
        const QString key = pending.takeLast();
        for (int id : unitsByFolder.value(key))
            take(id);
        if (HdriGroups::isPreviewFolderName(PathKeys::lastComponent(key))) {
            for (int id : hdriUnitsByFamily.value(PathKeys::parentOf(key)))
                take(id);
        }
        if (!caseAliases.isEmpty()) {
            for (const QString &alias : caseAliases.value(key.toLower()))
                mark(m_changed.folders().value(alias, alias));
        }
    }
}
