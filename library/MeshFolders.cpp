#include "library/MeshFolders.h"

#include "library/AssetAnalyzer.h"
#include "library/GroupingIndex.h"
#include "library/ParallelRanges.h"
#include "library/PathKeys.h"
#include "library/SubfolderListings.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

bool isSourceFolder(const QString &folderKey)
{
    return PathKeys::lastComponent(folderKey).compare(QLatin1String("source"), Qt::CaseInsensitive)
        == 0;
}

} // namespace

MeshFolders::MeshFolders(const QString &libraryKey, const Settings &settings,
                         const GroupingIndex &index)
    : m_libraryKey(libraryKey)
    , m_settings(settings)
    , m_index(index)
{
}

QStringList MeshFolders::listedSubfolders(const QString &folder) const
{
    const auto it = m_subfolderCache.constFind(folder);
    if (it != m_subfolderCache.constEnd())
        return *it;
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

void MeshFolders::find()
{
    const QList<IndexedFile> &walked = m_index.walked();
    // The layouts come from the files there now. A deleted mesh's former
    // asset is still rebuilt whole, through its stored rows (see
    // FolderWidening), but no longer shapes the assets: a scan of the same
    // tree afresh would not see it either.
    // Each test below reads a record's memory; the records are many and
    // large, so which are qualifying meshes is found in one pass on a few
    // threads, and the passes below visit the meshes alone, in walk order.
    std::vector<char> isMesh(size_t(walked.size()), 0);
    parallelRanges(isMesh.size(), [this, &walked, &isMesh](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            isMesh[i] = AssetAnalyzer::isQualifyingMesh(walked.at(qsizetype(i)), m_settings);
    });
    std::vector<int> meshes;
    for (size_t i = 0; i < isMesh.size(); ++i) {
        if (isMesh[i])
            meshes.push_back(int(i));
    }
    // Visits the qualifying meshes. A mesh of the same folder text as the one
    // visited just before would repeat its inserts word for word: it is
    // skipped.
    const auto forQualifyingMeshes = [&walked, &meshes](const auto &visit) {
        QString lastFolder;
        bool first = true;
        for (const int i : meshes) {
            const IndexedFile &file = walked.at(i);
            if (!first && file.folder.isSharedWith(lastFolder))
                continue;
            first = false;
            lastFolder = file.folder;
            visit(file);
        }
    };

    // Every listing the layouts below can ask for and the scan has not read
    // ahead already, read on a few threads: the folders of qualifying meshes
    // and the parents of "source" folders among them.
    {
        QStringList wanted;
        QSet<QString> seen;
        const auto want = [&](const QString &folder) {
            if (!seen.contains(folder) && !m_subfolderCache.contains(folder)) {
                seen.insert(folder);
                wanted.append(folder);
            }
        };
        const QHash<QString, QList<int>> &byFolder = m_index.walkedByFolder();
        for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
            const auto qualifying = std::find_if(it->cbegin(), it->cend(),
                                                 [&isMesh](int i) { return isMesh[size_t(i)] != 0; });
            if (qualifying == it->cend())
                continue;
            want(walked.at(*qualifying).folder);
            const QString &key = it.key();
            if (isSourceFolder(key)) {
                const QString parent = PathKeys::parentOf(key);
                if (!parent.isEmpty() && parent != m_libraryKey)
                    want(parent);
            }
        }
        const std::vector<QStringList> listings = SubfolderListings::list(wanted);
        for (size_t i = 0; i < listings.size(); ++i)
            m_subfolderCache.insert(wanted.at(qsizetype(i)), listings[i]);
    }

    // Source layouts: <asset>/source holds the meshes, <asset>/textures the maps.
    forQualifyingMeshes([this](const IndexedFile &file) {
        const QString folder = PathKeys::key(file.folder);
        if (!isSourceFolder(folder))
            return;
        const QString parent = PathKeys::parentOf(folder);
        if (parent.isEmpty() || parent == m_libraryKey)
            return;
        // Of folders named alike but for case ("textures", "Textures";
        // "source", "Source"), the least: not whichever was listed first.
        QString textures;
        for (const QString &name : listedSubfolders(parent)) {
            if (name.compare(QLatin1String("textures"), Qt::CaseInsensitive) == 0
                && (textures.isEmpty() || PathKeys::lessFolded(name, textures)))
                textures = name;
        }
        if (textures.isEmpty())
            return;
        const auto known = m_sourceMeshFolders.constFind(parent);
        if (known == m_sourceMeshFolders.constEnd() || PathKeys::lessFolded(file.folder, *known))
            m_sourceMeshFolders.insert(parent, file.folder);
        m_sourceTextureFolders.insert(parent, PathKeys::childOf(parent, textures));
        m_foldedSourceFolders.insert(folder, parent);
    });

    forQualifyingMeshes([this](const IndexedFile &file) {
        const QString key = PathKeys::key(file.folder);
        if (!m_foldedSourceFolders.contains(key))
            m_meshFolders.insert(key, file.folder);
    });
    for (const QString &source : std::as_const(m_sourceMeshFolders)) {
        const QString parent = PathKeys::parentOf(PathKeys::key(source));
        m_meshFolders.insert(parent, parent);
    }

    // Each mesh folder's layout stands alone: a few threads work them out,
    // each into its own slots, reading the listings and the index only.
    // This thread then files them in key order, as later entries of one key
    // overwrite earlier ones.
    struct Layout
    {
        QString home;
        QStringList members;
        // Keys of the folders besides its own that belong to the mesh folder.
        QStringList memberKeys;
    };
    std::vector<QMap<QString, QString>::const_iterator> folders;
    folders.reserve(size_t(m_meshFolders.size()));
    for (auto it = m_meshFolders.cbegin(); it != m_meshFolders.cend(); ++it)
        folders.push_back(it);
    std::vector<Layout> layouts(folders.size());
    parallelRanges(folders.size(), [&](size_t begin, size_t end) {
        for (size_t f = begin; f < end; ++f) {
            const QString &key = folders[f].key();
            const QString &meshFolder = folders[f].value();
            Layout &layout = layouts[f];
            const auto source = m_sourceMeshFolders.constFind(key);
            if (source != m_sourceMeshFolders.constEnd()) {
                const QString textures = m_sourceTextureFolders.value(key);
                layout.home = *source;
                layout.members = {*source, textures};
                layout.memberKeys = {PathKeys::key(*source), PathKeys::key(textures)};
                continue;
            }
            layout.home = meshFolder;
            layout.members = {meshFolder};

            // A USD layer folder "0" belongs to its mesh only next to a USD
            // mesh that is there now: a deleted one must not keep it folded,
            // or the rebuilt asset would differ from a scan of the same tree
            // afresh. The asset it formed is still rebuilt whole through its
            // stored rows.
            const QList<int> indices = m_index.walkedIn(key);
            const bool usd = std::any_of(indices.cbegin(), indices.cend(), [&](int i) {
                return isMesh[size_t(i)]
                    && PathKeys::nameIsAnyOf(walked.at(i).extension, {"usd", "usda", "usdc", "usdz"});
            });

            for (const QString &name : listedSubfolders(meshFolder)) {
                if (PathKeys::nameIsAnyOf(name, {"Textures", "Texture", "Maps", "Materials", "Material"})
                    || (name == QLatin1String("0") && usd)) {
                    const QString member = PathKeys::childOf(meshFolder, name);
                    layout.members.append(member);
                    layout.memberKeys.append(PathKeys::key(member));
                }
            }
        }
    }, 256);

    // Sized once: growing rehashes every key so far (none is iterated, so
    // the capacity changes no result).
    m_assetFolderOf.reserve(2 * m_meshFolders.size());
    m_meshHomeFolder.reserve(m_meshFolders.size());
    m_memberFolders.reserve(m_meshFolders.size());
    for (size_t f = 0; f < folders.size(); ++f) {
        const QString &key = folders[f].key();
        const QString &meshFolder = folders[f].value();
        Layout &layout = layouts[f];
        m_assetFolderOf.insert(key, meshFolder);
        for (const QString &memberKey : std::as_const(layout.memberKeys))
            m_assetFolderOf.insert(memberKey, meshFolder);
        m_meshHomeFolder.insert(key, std::move(layout.home));
        m_memberFolders.insert(key, std::move(layout.members));
    }
}

QList<QPair<QString, QStringList>> MeshFolders::members() const
{
    QList<QPair<QString, QStringList>> result;
    for (auto it = m_meshFolders.cbegin(); it != m_meshFolders.cend(); ++it)
        result.append({it.value(), m_memberFolders.value(it.key())});
    return result;
}

QList<QPair<QString, QString>> MeshFolders::sourceFolderAssetFolders() const
{
    QList<QPair<QString, QString>> result;
    const QHash<QString, QList<int>> &byFolder = m_index.walkedByFolder();
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
        const QString &key = it.key();
        if (!isSourceFolder(key))
            continue;
        const QString parent = PathKeys::parentOf(key);
        if (parent.isEmpty() || parent == m_libraryKey)
            continue;
        const auto qualifying = std::find_if(it->cbegin(), it->cend(), [this](int i) {
            return AssetAnalyzer::isQualifyingMesh(m_index.walked().at(i), m_settings);
        });
        if (qualifying == it->cend())
            continue;
        const QString &folder = m_index.walked().at(*qualifying).folder;
        result.append({folder, m_foldedSourceFolders.value(key, folder)});
    }
    return result;
}
