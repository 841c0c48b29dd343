#include "library/MeshFolders.h"

#include "library/FolderFacts.h"
#include "library/PathKeys.h"

#include <algorithm>

namespace {

bool isSourceFolder(QStringView folderKey)
{
    return PathKeys::lastComponent(folderKey).compare(QLatin1String("source"), Qt::CaseInsensitive)
        == 0;
}

// Subfolders that fold into the mesh folder above them ("textures" among
// them, which is also the maps folder of a source layout).
bool isMemberName(QStringView name)
{
    return PathKeys::nameIsAnyOf(name, {"Textures", "Texture", "Maps", "Materials", "Material"});
}

bool isTexturesName(QStringView name)
{
    return name.compare(QLatin1String("textures"), Qt::CaseInsensitive) == 0;
}

void sortFolded(QStringList &paths)
{
    std::sort(paths.begin(), paths.end(), PathKeys::lessFolded);
}

} // namespace

bool MeshFolders::mayBeMember(QStringView name)
{
    return isMemberName(name) || name == QLatin1String("0");
}

MeshFolders::MeshFolders(const QString &libraryKey)
    : m_libraryKey(libraryKey)
{
}

void MeshFolders::find(const FolderFacts &facts)
{
    m_meshFolders.clear();
    m_assetFolderOf.clear();
    m_meshHomeFolder.clear();
    m_memberFolders.clear();
    const QHash<QString, FolderFacts::Folder> &folders = facts.folders();

    // Folders of qualifying meshes, and the "source" folders among them by
    // their parent (never the library folder itself).
    QStringList meshKeys;
    QHash<QString, QStringList> sourcesByParent;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        if (!it->meshes)
            continue;
        meshKeys.append(it.key());
        if (isSourceFolder(it.key())) {
            const QString parent = PathKeys::parentOf(it.key());
            if (!parent.isEmpty() && parent != m_libraryKey)
                sourcesByParent[parent].append(it.key());
        }
    }
    if (meshKeys.isEmpty())
        return;

    // The subfolders that may fold into those folders, by parent: only
    // folders with such a name are looked at.
    QHash<QString, QStringList> children;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        if (!mayBeMember(PathKeys::lastComponent(it.key())))
            continue;
        const QString parent = PathKeys::parentOf(it.key());
        const auto parentFacts = folders.constFind(parent);
        if ((parentFacts != folders.cend() && parentFacts->meshes) || sourcesByParent.contains(parent))
            children[parent].append(it.key());
    }

    // Source layouts: <asset>/source holds the meshes, <asset>/textures the
    // maps. Of "source" folders named alike but for case the least holds the
    // meshes; every "textures" folder that holds a file brings its maps.
    struct SourceLayout
    {
        QString home;
        QStringList textures;
    };
    QHash<QString, SourceLayout> sourceLayouts;
    QHash<QString, QString> foldedSources; // "source" key -> parent key
    for (auto it = sourcesByParent.cbegin(); it != sourcesByParent.cend(); ++it) {
        SourceLayout layout;
        for (const QString &child : children.value(it.key())) {
            if (isTexturesName(PathKeys::lastComponent(child)))
                layout.textures.append(folders.value(child).path);
        }
        if (layout.textures.isEmpty())
            continue;
        sortFolded(layout.textures);
        for (const QString &source : *it) {
            const QString &path = folders.value(source).path;
            if (layout.home.isEmpty() || PathKeys::lessFolded(path, layout.home))
                layout.home = path;
            foldedSources.insert(source, it.key());
        }
        sourceLayouts.insert(it.key(), layout);
    }

    for (const QString &key : std::as_const(meshKeys)) {
        if (!foldedSources.contains(key))
            m_meshFolders.insert(key, folders.value(key).path);
    }
    for (auto it = sourceLayouts.cbegin(); it != sourceLayouts.cend(); ++it)
        m_meshFolders.insert(it.key(), it.key());

    // Each mesh folder's members, filed in key order: a folder that is both a
    // mesh folder and a member of another belongs to the later of the two.
    m_assetFolderOf.reserve(2 * m_meshFolders.size());
    m_meshHomeFolder.reserve(m_meshFolders.size());
    m_memberFolders.reserve(m_meshFolders.size());
    for (auto it = m_meshFolders.cbegin(); it != m_meshFolders.cend(); ++it) {
        const QString &key = it.key();
        const QString &meshFolder = it.value();
        QString home;
        QStringList members;
        const auto layout = sourceLayouts.constFind(key);
        if (layout != sourceLayouts.cend()) {
            home = layout->home;
            members = QStringList{home} + layout->textures;
        } else {
            home = meshFolder;
            // A USD layer folder "0" belongs to its mesh only next to a USD
            // mesh that is there.
            const FolderFacts::Folder *own = facts.find(key);
            const bool usd = own && own->usdMeshes;
            QStringList folded;
            for (const QString &child : children.value(key)) {
                const QStringView name = PathKeys::lastComponent(child);
                if (isMemberName(name) || (usd && name == QLatin1String("0")))
                    folded.append(folders.value(child).path);
            }
            sortFolded(folded);
            members = QStringList{meshFolder} + folded;
        }
        m_assetFolderOf.insert(key, meshFolder);
        for (const QString &member : std::as_const(members))
            m_assetFolderOf.insert(PathKeys::key(member), meshFolder);
        m_meshHomeFolder.insert(key, home);
        m_memberFolders.insert(key, members);
    }
}
