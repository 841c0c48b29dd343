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

// Whether the word a file's key lost ends its bare name ("speed_bump",
// "brick_wall_rough"): there it stands where a map's word stands and may
// well be one; before other words ("hero_rock", "metal_stone") it is
// taken for one only for want of another.
bool lostWordEndsName(const QString &key, const QString &bareKey)
{
    const QString name = namePart(key);
    const QString bare = namePart(bareKey);
    return bare.size() > name.size() && bare.startsWith(name)
           && bare.at(name.size()) == QLatin1Char('_');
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

    // A folder may hold thousands of meshes: their keys, names and words
    // are looked up by hash, never searched file by file.
    QStringList meshKeys;
    QSet<QString> knownMeshKeys;
    for (int i : m_index.walkedIn(homeKey)) {
        const IndexedFile &file = walked.at(i);
        if (AssetAnalyzer::isQualifyingMesh(file, m_settings)
            && !knownMeshKeys.contains(file.assetKey)) {
            knownMeshKeys.insert(file.assetKey);
            meshKeys.append(file.assetKey);
        }
    }
    if (meshKeys.isEmpty())
        return;
    QStringList meshNames;
    QHash<QString, QList<int>> meshesByName;
    QHash<QStringList, QList<int>> meshesByTokens;
    for (int m = 0; m < meshKeys.size(); ++m) {
        meshNames.append(namePart(meshKeys.at(m)));
        meshesByName[meshNames.last()].append(m);
        meshesByTokens[AssetAnalyzer::tokens(meshNames.last())].append(m);
    }

    QStringList memberKeys;
    for (const QString &member : m_meshFolders.membersOf(key))
        memberKeys.append(PathKeys::key(member));

    const auto placeAs = [&](int i, const QString &target, const IndexedFile *placed) {
        m_building[target].files.append(placed);
        m_assetFolderByKey.insert(target, meshFolder);
        m_claimed.insert(m_index.walkedPathKey(i));
    };
    const auto place = [&](int i, const QString &target) {
        const IndexedFile &file = walked.at(i);
        const IndexedFile *placed = &file;
        // A picture named as its mesh ("metal_shelf.png" beside
        // "metal_shelf.fbx") is the mesh's bare-named file, whatever word
        // its own key lost.
        if (file.type == kTexture && namePart(file.assetKey) != namePart(target)) {
            const QString bare = AssetAnalyzer::bareNameKey(file);
            if (bare != file.assetKey && namePart(bare) == namePart(target))
                placed = asSetsBareFile(file, bare);
        }
        placeAs(i, target, placed);
    };
    // A tile number in a picture's name that is a mesh's number
    // ("rock_1001_albedo.png" beside "rock_1001.obj" and "rock_1002.obj")
    // names that mesh, and the picture is no tile: it goes to the one mesh
    // whose whole name a reading of it gives, as that reading.
    const auto placeNumbered = [&](int i) {
        const IndexedFile &file = walked.at(i);
        for (IndexedFile &reading : AssetAnalyzer::numberedReadings(file, m_settings)) {
            const QList<int> named = meshesByName.value(namePart(reading.assetKey));
            if (named.size() != 1)
                continue;
            const IndexedFile &placed = m_numberedFiles.emplace_back(std::move(reading));
            placeAs(i, meshKeys.at(named.first()), &placed);
            return true;
        }
        return false;
    };
    // The meshes a file's name part names: the one of equal name, else
    // those whose name's words begin it (a mesh without words names all).
    // In mesh order either way.
    const auto meshesNamedBy = [&](const QString &name) {
        QList<int> targets = meshesByName.value(name);
        if (targets.isEmpty()) {
            const QStringList fileTokens = AssetAnalyzer::tokens(name);
            for (qsizetype run = 0; run <= fileTokens.size(); ++run) {
                const auto named = meshesByTokens.constFind(fileTokens.first(run));
                if (named != meshesByTokens.cend())
                    targets.append(*named);
            }
            std::sort(targets.begin(), targets.end());
        }
        return targets;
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
        if (file.udim >= 0 && placeNumbered(i))
            continue;
        if (meshKeys.size() == 1) {
            place(i, meshKeys.first());
            continue;
        }
        QList<int> targets = meshesNamedBy(namePart(file.assetKey));
        // A picture may name its mesh by all its words where its key lost
        // one ("hero_sword.png" beside "hero_sword.fbx" and "hero_shield.fbx",
        // its key "sword"): so when its key names no single mesh, and when
        // its whole name is a mesh's and the lost word stood before others.
        if (file.type == kTexture) {
            const QString bare = AssetAnalyzer::bareNameKey(file);
            if (bare != file.assetKey) {
                const QList<int> byBareName = meshesNamedBy(namePart(bare));
                if (byBareName.size() == 1
                    && (targets.size() != 1
                        || (meshNames.at(byBareName.first()) == namePart(bare)
                            && !lostWordEndsName(file.assetKey, bare))))
                    targets = byBareName;
            }
        }
        if (targets.size() == 1)
            place(i, meshKeys.at(targets.first()));
        else
            m_ambiguous.insert(m_index.walkedPathKey(i));
    }
}

void AssetAssembly::readBareNames(QList<const IndexedFile *> &files, const FolderKeys &folderKeys)
{
    // A set's bare-named file ("speed_bump.png", "hero_rock.png", ambientCG's
    // "MetalPlates006.png" unpacked flat) has no map word of its own, so a
    // word of its set's name is read as one, and its key lacks it. Its
    // whole name gives the key its set's maps carry: beside them it is
    // theirs. Not where the key it was read under is another set's of the
    // folder and the word it lost ends its name: that word is then as
    // likely a map's ("brick_wall_rough_1k.jpg" beside the sets
    // "brick_wall" and "brick_wall_rough").
    QHash<qsizetype, QString> bareKeys;
    for (qsizetype n = 0; n < files.size(); ++n) {
        const IndexedFile &file = *files.at(n);
        if (file.type != kTexture)
            continue;
        // Only where the folder's files carry a key other than its own.
        const auto keys = folderKeys.constFind(file.folder);
        if (keys == folderKeys.constEnd() || keys->isEmpty()
            || (keys->size() == 1 && keys->contains(file.assetKey)))
            continue;
        QString bare = AssetAnalyzer::bareNameKey(file);
        if (bare != file.assetKey && keys->contains(bare))
            bareKeys.insert(n, std::move(bare));
    }
    if (bareKeys.isEmpty())
        return;
    // The sets of each folder as the files that are no such candidates
    // carry them.
    QHash<QString, QSet<QString>> sets;
    for (qsizetype n = 0; n < files.size(); ++n) {
        const IndexedFile &file = *files.at(n);
        if (!file.isPreview && file.size > m_settings.sizeThreshold && !bareKeys.contains(n))
            sets[file.folder].insert(file.assetKey);
    }
    for (auto it = bareKeys.cbegin(); it != bareKeys.cend(); ++it) {
        const IndexedFile &file = *files.at(it.key());
        const auto folderSets = sets.constFind(file.folder);
        if (folderSets != sets.cend() && folderSets->contains(it.value())
            && (!folderSets->contains(file.assetKey)
                || !lostWordEndsName(file.assetKey, it.value())))
            files[it.key()] = asSetsBareFile(file, it.value());
    }
}

const IndexedFile *AssetAssembly::asSetsBareFile(const IndexedFile &file, const QString &setKey)
{
    // The word its analysis took for a channel or packed layout is its set's
    // name: the file names no map. A preview word leaves it its set's
    // picture, as a picture named after its folder is its folder's.
    IndexedFile &read = m_setsBareFiles.emplace_back(file);
    read.assetKey = setKey;
    read.channel.clear();
    read.alias.clear();
    read.packed.clear();
    read.packedChannels.clear();
    read.normalVariant.clear();
    return &read;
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

    // Files of the changed folders that no HDRI group or mesh took; those a
    // mesh folder found ambiguous are loose, and the textures below an HDRI
    // folder are not written at all.
    QList<const IndexedFile *> remaining;
    for (int i = 0; i < walked.size(); ++i) {
        if (!m_changed.containsKey(m_index.walkedFolderKey(i)))
            continue;
        const QString &key = m_index.walkedPathKey(i);
        if (m_claimed.contains(key))
            continue;
        const IndexedFile &file = walked.at(i);
        if (m_ambiguous.contains(key)) {
            m_looseFiles.append(&file);
            continue;
        }
        if (file.type == kTexture && m_hdriGroups.hasHdriAncestor(file.folder))
            continue;
        remaining.append(&file);
    }

    // The keys the substantial files of each folder carry, previews aside:
    // a set per folder, as a flat folder holds thousands of them and each
    // of its files is looked up in them.
    const auto keysByFolder = [this, &remaining] {
        FolderKeys folderKeys;
        for (const IndexedFile *entry : std::as_const(remaining)) {
            const IndexedFile &file = *entry;
            if (file.isPreview || file.size <= m_settings.sizeThreshold)
                continue;
            folderKeys[file.folder].insert(file.assetKey);
        }
        return folderKeys;
    };
    FolderKeys folderKeys = keysByFolder();
    if (!folderKeys.isEmpty() && !remaining.isEmpty()) {
        const qsizetype retoldBefore = qsizetype(m_setsBareFiles.size());
        readBareNames(remaining, folderKeys);
        if (qsizetype(m_setsBareFiles.size()) != retoldBefore)
            folderKeys = keysByFolder();
    }

    const QSet<QString> noKeys;
    for (const IndexedFile *entry : std::as_const(remaining)) {
        const IndexedFile &file = *entry;
        QString target = file.assetKey;
        const auto found = folderKeys.constFind(file.folder);
        const QSet<QString> &keys = found == folderKeys.cend() ? noKeys : *found;
        if (file.isPreview && !keys.contains(target)) {
            if (keys.size() != 1) {
                m_looseFiles.append(&file);
                continue;
            }
            target = *keys.cbegin();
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
