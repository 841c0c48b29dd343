#include "library/AssetAssembly.h"

#include "library/AssetAnalyzer.h"
#include "library/ChangedFolders.h"
#include "library/GroupingIndex.h"
#include "library/HdriGroups.h"
#include "library/MeshFolders.h"
#include "library/PathKeys.h"

#include <QStringList>

#include <algorithm>
#include <optional>

namespace {

const QString kTexture = QStringLiteral("Texture");
const QString kMaterial = QStringLiteral("Material");

QString namePart(const QString &assetKey)
{
    const qsizetype bar = assetKey.indexOf(QLatin1Char('|'));
    return bar < 0 ? QString() : assetKey.mid(bar + 1);
}

} // namespace

AssetAssembly::AssetAssembly(const Settings &settings, const GroupingIndex &index,
                             const MeshFolders &meshFolders, const HdriGroups &hdriGroups,
                             const ChangedFolders &changed)
    : m_settings(settings)
    , m_index(index)
    , m_meshFolders(meshFolders)
    , m_hdriGroups(hdriGroups)
    , m_changed(changed)
{
}

void AssetAssembly::assembleMeshFolder(const QString &meshFolder)
{
    const QList<IndexedFile> &walked = m_index.walked();
    const QString key = PathKeys::key(meshFolder);
    const QString home = m_meshFolders.homeFolderOf(key, meshFolder);
    const QString homeKey = PathKeys::key(home);

    QStringList meshKeys;
    for (int i : m_index.walkedIn(homeKey)) {
        const IndexedFile &file = walked.at(i);
        if (AssetAnalyzer::isQualifyingMesh(file, m_settings) && !meshKeys.contains(file.assetKey))
            meshKeys.append(file.assetKey);
    }
    if (meshKeys.isEmpty())
        return;
    QStringList meshNames;
    QList<QStringList> meshTokens;
    for (const QString &meshKey : std::as_const(meshKeys)) {
        meshNames.append(namePart(meshKey));
        meshTokens.append(AssetAnalyzer::tokens(meshNames.last()));
    }

    QStringList memberKeys;
    for (const QString &member : m_meshFolders.membersOf(key))
        memberKeys.append(PathKeys::key(member));

    const auto place = [&](int i, const QString &target) {
        m_building[target].files.append(&walked.at(i));
        m_assetFolderByKey.insert(target, meshFolder);
        m_claimed.insert(m_index.walkedPathKey(i));
    };

    // A file goes to one asset only: written into two, its rows and links
    // would be made twice. A member folder that is a mesh folder of its own
    // (a mesh in "Textures", or in a USD layer folder "0") keeps its files
    // for its own meshes; a file an HDRI group took (a thumbnail) stays
    // there. The home folder is this mesh folder's own, never another's.
    // Looked up once per member folder.
    const QMap<QString, QString> &meshFolders = m_meshFolders.folders();
    QHash<QString, bool> ownedByFolder;
    const auto ownedElsewhere = [&](int i) {
        const QString &folderKey = m_index.walkedFolderKey(i);
        if (folderKey == homeKey)
            return false;
        const auto known = ownedByFolder.constFind(folderKey);
        if (known != ownedByFolder.constEnd())
            return *known;
        const auto other = meshFolders.constFind(folderKey);
        const bool owned = other != meshFolders.constEnd()
            && PathKeys::key(m_meshFolders.homeFolderOf(folderKey, *other)) == folderKey;
        ownedByFolder.insert(folderKey, owned);
        return owned;
    };
    for (int i : m_index.walkedIndicesIn(memberKeys)) {
        const IndexedFile &file = walked.at(i);
        if (m_claimed.contains(m_index.walkedPathKey(i)))
            continue;
        if (m_index.walkedFolderKey(i) == homeKey
            && AssetAnalyzer::isQualifyingMesh(file, m_settings)) {
            place(i, file.assetKey);
            continue;
        }
        if (file.type != kMaterial && file.type != kTexture && !file.isPreview)
            continue;
        if (ownedElsewhere(i))
            continue;
        if (meshKeys.size() == 1) {
            place(i, meshKeys.first());
            continue;
        }
        const QString name = namePart(file.assetKey);
        QList<int> targets;
        for (int m = 0; m < meshKeys.size(); ++m) {
            if (meshNames.at(m) == name)
                targets.append(m);
        }
        if (targets.isEmpty()) {
            const QStringList fileTokens = AssetAnalyzer::tokens(name);
            for (int m = 0; m < meshKeys.size(); ++m) {
                const QStringList &tokens = meshTokens.at(m);
                if (tokens.size() <= fileTokens.size()
                    && std::equal(tokens.cbegin(), tokens.cend(), fileTokens.cbegin()))
                    targets.append(m);
            }
        }
        if (targets.size() == 1)
            place(i, meshKeys.at(targets.first()));
        else
            m_ambiguous.insert(m_index.walkedPathKey(i));
    }
}

void AssetAssembly::choosePreview(Asset &asset)
{
    // Where several files could be the preview, the choice is made by their
    // paths, never by the order the folders listed them in: the file nearest
    // the asset's folder (a mesh's own render beside it before a map in its
    // "Textures"), then the least path, case folded, then as it stands. An
    // HDRI group's thumbnails come after its own images, by path.
    struct Rank
    {
        int tier = 0;
        qsizetype depth = 0;
        QString folded;
        const IndexedFile *file = nullptr;

        bool operator<(const Rank &other) const
        {
            if (tier != other.tier)
                return tier < other.tier;
            if (depth != other.depth)
                return depth < other.depth;
            if (folded != other.folded)
                return folded < other.folded;
            return file->path < other.file->path;
        }
    };
    const QString thumbnailAlias = HdriGroups::thumbnailAlias();
    const auto best = [&asset, &thumbnailAlias](const auto &accept) -> const IndexedFile * {
        std::optional<Rank> chosen;
        for (const IndexedFile *file : std::as_const(asset.files)) {
            if (!accept(*file))
                continue;
            Rank rank;
            rank.file = file;
            if (file->previewAlias == thumbnailAlias) {
                rank.tier = 1; // thumbnails by path alone, as the group lists them
            } else {
                rank.depth = file->path.count(QLatin1Char('/'));
            }
            rank.folded = file->path.toCaseFolded();
            if (!chosen || rank < *chosen)
                chosen = std::move(rank);
        }
        return chosen ? chosen->file : nullptr;
    };
    if (const IndexedFile *file =
            best([](const IndexedFile &f) { return !f.previewAlias.isEmpty(); })) {
        asset.preview = file->path;
        asset.previewAlias = file->previewAlias;
        asset.previewSource = QStringLiteral("Explicit preview");
        return;
    }
    if (const IndexedFile *file =
            best([](const IndexedFile &f) { return f.channel == QLatin1String("Base Color"); })) {
        asset.preview = file->path;
        asset.previewAlias = file->previewAlias;
        asset.previewSource = QStringLiteral("Base Color fallback");
    }
}

void AssetAssembly::assemble(const QSet<QString> &affectedMeshFolders,
                             const QSet<QString> &affectedHdriGroups,
                             const QSet<QString> &excludedKeys)
{
    const QList<IndexedFile> &walked = m_index.walked();
    // A rewrite of most folders (a first scan) claims most walked files:
    // sized once, the sets are not rehashed a dozen times on the way.
    if (2 * m_changed.keys().size() > m_index.walkedByFolder().size()) {
        m_claimed.reserve(walked.size());
        m_building.reserve(walked.size() / 4);
        m_assetFolderByKey.reserve(walked.size() / 4);
    }
    QStringList hdriGroups(affectedHdriGroups.cbegin(), affectedHdriGroups.cend());
    std::sort(hdriGroups.begin(), hdriGroups.end());
    for (const QString &group : std::as_const(hdriGroups)) {
        // Pointers into the groups' own lists, which stay as they are now.
        QList<const IndexedFile *> files;
        const auto images = m_hdriGroups.groups().constFind(group);
        if (images != m_hdriGroups.groups().constEnd()) {
            for (const IndexedFile &file : *images)
                files.append(&file);
        }
        QList<const IndexedFile *> thumbnails;
        const auto previews = m_hdriGroups.thumbnails().constFind(group);
        if (previews != m_hdriGroups.thumbnails().constEnd()) {
            for (const IndexedFile &file : *previews)
                thumbnails.append(&file);
        }
        // Images and thumbnails each by path, whatever order they were walked in.
        const auto byPath = [](const IndexedFile *a, const IndexedFile *b) {
            return PathKeys::lessFolded(a->path, b->path);
        };
        std::sort(files.begin(), files.end(), byPath);
        std::sort(thumbnails.begin(), thumbnails.end(), byPath);
        files.append(thumbnails);
        m_building[group].files = files;
        m_assetFolderByKey.insert(group, m_hdriGroups.familyOf(group));
        for (const IndexedFile *file : std::as_const(files))
            m_claimed.insert(PathKeys::key(file->path));
    }

    const QMap<QString, QString> &meshFolders = m_meshFolders.folders();
    for (auto it = meshFolders.cbegin(); it != meshFolders.cend(); ++it) {
        if (affectedMeshFolders.contains(it.key()))
            assembleMeshFolder(it.value());
    }

    // Files of the changed folders that no HDRI group or mesh took.
    struct Remaining
    {
        int index;
        QString pathKey;
    };
    QList<Remaining> remaining;
    for (int i = 0; i < walked.size(); ++i) {
        if (!m_changed.containsKey(m_index.walkedFolderKey(i)))
            continue;
        const QString &key = m_index.walkedPathKey(i);
        if (m_claimed.contains(key))
            continue;
        remaining.append({i, key});
    }

    QHash<QString, QStringList> folderKeys;
    for (const Remaining &entry : std::as_const(remaining)) {
        const IndexedFile &file = walked.at(entry.index);
        if (m_ambiguous.contains(entry.pathKey)) {
            m_looseFiles.append(&file);
            continue;
        }
        if (file.type == kTexture && m_hdriGroups.hasHdriAncestor(file.folder))
            continue;
        if (file.isPreview || file.size <= m_settings.sizeThreshold)
            continue;
        QStringList &keys = folderKeys[file.folder];
        if (!keys.contains(file.assetKey))
            keys.append(file.assetKey);
    }

    for (const Remaining &entry : std::as_const(remaining)) {
        const IndexedFile &file = walked.at(entry.index);
        if (m_ambiguous.contains(entry.pathKey)
            || (file.type == kTexture && m_hdriGroups.hasHdriAncestor(file.folder)))
            continue;
        QString target = file.assetKey;
        const QStringList keys = folderKeys.value(file.folder);
        if (file.isPreview && !keys.contains(target)) {
            if (keys.size() != 1) {
                m_looseFiles.append(&file);
                continue;
            }
            target = keys.first();
        }
        if (file.size <= m_settings.sizeThreshold && !keys.contains(target)) {
            m_looseFiles.append(&file);
            ++m_smallFilesLeftOut;
            continue;
        }
        m_building[target].files.append(&file);
    }

    for (const QString &key : excludedKeys) {
        const auto held = m_building.constFind(key);
        if (held == m_building.cend())
            continue;
        m_heldBack.insert(key, held->files);
        m_building.erase(held);
    }
    // A file placed by two mesh folders can be held back under one key and
    // shown under the other: the shown asset stores it. And each file is
    // held back once.
    if (!m_heldBack.isEmpty()) {
        QSet<QString> heldPaths;
        for (const QList<const IndexedFile *> &files : std::as_const(m_heldBack)) {
            for (const IndexedFile *file : files)
                heldPaths.insert(file->path);
        }
        QSet<QString> shown;
        for (const Asset &asset : std::as_const(m_building)) {
            for (const IndexedFile *file : asset.files) {
                if (heldPaths.contains(file->path))
                    shown.insert(file->path);
            }
        }
        QSet<QString> once;
        for (QList<const IndexedFile *> &files : m_heldBack) {
            files.removeIf([&](const IndexedFile *file) {
                if (shown.contains(file->path) || once.contains(file->path))
                    return true;
                once.insert(file->path);
                return false;
            });
        }
    }

    for (auto it = m_building.begin(); it != m_building.end(); ++it)
        m_assets.insert(it.key(), std::move(it.value()));
    m_building.clear();
    for (auto it = m_assets.begin(); it != m_assets.end(); ++it) {
        Asset &asset = it.value();
        asset.key = it.key();
        asset.name = namePart(asset.key).replace(QLatin1Char('_'), QLatin1Char(' '));
        asset.folder = m_assetFolderByKey.value(asset.key);
        if (asset.folder.isEmpty()) {
            // Folders whose paths differ only in case can share a key: the
            // asset takes the least of them, whichever was walked first.
            for (const IndexedFile *file : std::as_const(asset.files)) {
                if (asset.folder.isEmpty())
                    asset.folder = file->folder;
                else if (!file->folder.isSharedWith(asset.folder) && file->folder != asset.folder
                         && PathKeys::lessFolded(file->folder, asset.folder))
                    asset.folder = file->folder;
            }
        }
        choosePreview(asset);
    }
}
