#include "library/AssetGrouping.h"

#include "library/AssetAnalyzer.h"
#include "library/ParallelRanges.h"
#include "library/SubfolderListings.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString kTexture = QStringLiteral("Texture");
const QString kMaterial = QStringLiteral("Material");
const QString kHdri = QStringLiteral("HDRI");

bool isAnyOf(const QString &name, std::initializer_list<const char *> names)
{
    for (const char *candidate : names) {
        if (name.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString lastComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The parent folder of an absolute path, empty for the root.
QString parentOf(const QString &path)
{
    if (path.size() <= 1)
        return QString();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString childOf(const QString &parent, const QString &name)
{
    return parent.endsWith(QLatin1Char('/')) ? parent + name : parent + QLatin1Char('/') + name;
}

QString namePart(const QString &assetKey)
{
    const qsizetype bar = assetKey.indexOf(QLatin1Char('|'));
    return bar < 0 ? QString() : assetKey.mid(bar + 1);
}

bool isQualifyingUsdMesh(const IndexedFile &file, const Settings &settings)
{
    return AssetAnalyzer::isQualifyingMesh(file, settings)
        && isAnyOf(file.extension, {"usd", "usda", "usdc", "usdz"});
}

bool isPreviewFolderName(const QString &name)
{
    return isAnyOf(name, {"thumbnails", "thumbnail", "preview", "previews", "thumb", "thumbs",
                          "background", "backgrounds"});
}

} // namespace

AssetGrouping::AssetGrouping(const QString &libraryFolder, const Settings &settings,
                             const QList<IndexedFile> &walkedFiles,
                             const QList<IndexedFile> &storedFiles,
                             const QMap<QString, QString> &changedFolders)
    : m_libraryFolder(pathKey(libraryFolder))
    , m_libraryKey(pathKey(libraryFolder))
    , m_settings(settings)
    , m_walked(walkedFiles)
    , m_stored(storedFiles)
    , m_changed(changedFolders)
{
    m_walkedFolderKeys.reserve(m_walked.size());
    // Each path's key stands alone (a scan over the text): a few threads
    // compute them, each into its own slots.
    m_walkedPathKeys.resize(m_walked.size());
    {
        QString *const keys = m_walkedPathKeys.data();
        parallelRanges(size_t(m_walked.size()), [this, keys](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                keys[i] = pathKey(m_walked.at(qsizetype(i)).path);
        });
    }
    // Files of one folder mostly come together: its key and its list are
    // looked up once per run of them, not once per file.
    QString runFolder;
    QString runKey;
    QList<int> *run = nullptr;
    for (int i = 0; i < m_walked.size(); ++i) {
        const IndexedFile &file = m_walked.at(i);
        if (!run || !(file.folder.isSharedWith(runFolder) || file.folder == runFolder)) {
            runFolder = file.folder;
            runKey = pathKey(file.folder);
            run = &m_walkedByFolder[runKey];
        }
        m_walkedFolderKeys.append(runKey);
        run->append(i);
    }
    for (auto it = m_changed.cbegin(); it != m_changed.cend(); ++it)
        m_changedKeys.insert(it.key());
    // Stored rows come in path order, so mostly a folder's rows together.
    runFolder = QString();
    run = nullptr;
    for (int i = 0; i < m_stored.size(); ++i) {
        const QString &folder = m_stored.at(i).folder;
        if (!run || !(folder.isSharedWith(runFolder) || folder == runFolder)) {
            runFolder = folder;
            run = &m_storedByFolder[pathKey(folder)];
        }
        run->append(i);
    }
}

namespace {

// Whether an absolute path is already clean: no doubled separators, no "." or
// ".." parts, no trailing separator (but "/"), no backslash. One pass, as
// this runs several times for every file of a scan.
bool isCleanAbsolute(QStringView path)
{
    const qsizetype n = path.size();
    if (n == 0 || path.at(0) != QLatin1Char('/'))
        return false;
    if (n == 1)
        return true;
    if (path.at(n - 1) == QLatin1Char('/'))
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = path.at(i);
        if (c == QLatin1Char('\\'))
            return false;
        if (c != QLatin1Char('/') || i + 1 == n)
            continue;
        const QChar next = path.at(i + 1);
        if (next == QLatin1Char('/'))
            return false;
        if (next != QLatin1Char('.'))
            continue;
        if (i + 2 == n || path.at(i + 2) == QLatin1Char('/'))
            return false; // "/." part
        if (path.at(i + 2) == QLatin1Char('.') && (i + 3 == n || path.at(i + 3) == QLatin1Char('/')))
            return false; // "/.." part
    }
    return true;
}

} // namespace

QString AssetGrouping::pathKey(const QString &path)
{
    // Paths from the walk and the database are absolute and clean already;
    // only clean what needs it.
    if (isCleanAbsolute(path))
        return path;
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString AssetGrouping::previewStem(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    QStringList tokens = AssetAnalyzer::tokens(dot < 0 ? fileName : fileName.left(dot));
    while (!tokens.isEmpty()) {
        if (!AssetAnalyzer::resolutionTokens(tokens.last()).isEmpty()) {
            tokens.removeLast();
            continue;
        }
        const QString &last = tokens.last();
        if (last == QLatin1String("small") || last == QLatin1String("sm")
            || last == QLatin1String("preview"))
            tokens.removeLast();
        break;
    }
    QString stem = tokens.join(QLatin1Char('_'));
    if (stem.endsWith(QLatin1String("small")) && stem.size() > 5)
        stem.chop(5);
    else if (stem.endsWith(QLatin1String("preview")) && stem.size() > 7)
        stem.chop(7);
    if (stem.endsWith(QLatin1String("_sm")))
        stem.chop(3);
    return stem;
}

bool AssetGrouping::markChanged(const QString &folder)
{
    const QString path = folder.startsWith(QLatin1Char('/'))
        ? folder
        : QFileInfo(folder).absoluteFilePath();
    const QString key = pathKey(folder);
    m_changed.insert(key, path);
    if (m_changedKeys.contains(key))
        return false;
    m_changedKeys.insert(key);
    return true;
}

bool AssetGrouping::parentExists(const QString &path) const
{
    auto it = m_dirExistsCache.constFind(path);
    if (it == m_dirExistsCache.constEnd())
        it = m_dirExistsCache.insert(path, QFileInfo(path).isDir());
    return *it;
}

QString AssetGrouping::hdriFamilyFolder(const QString &folder) const
{
    const auto cached = m_familyCache.constFind(folder);
    if (cached != m_familyCache.constEnd())
        return *cached;

    QString result = folder;
    QString level = pathKey(folder);
    for (;;) {
        const bool isLibrary = level == m_libraryKey;
        if (lastComponent(level).contains(QLatin1String("hdri"), Qt::CaseInsensitive)) {
            if (isLibrary) {
                result = m_libraryFolder;
            } else {
                const QString parent = parentOf(level);
                result = parent.isEmpty() ? level : parent;
            }
            break;
        }
        if (isLibrary)
            break;
        // Moving up stops where the parent no longer exists, as a directory
        // walk would.
        const QString parent = parentOf(level);
        if (parent.isEmpty() || !parentExists(parent))
            break;
        level = parent;
    }
    m_familyCache.insert(folder, result);
    return result;
}

bool AssetGrouping::hasHdriAncestor(const QString &folder) const
{
    const auto cached = m_hdriAncestorCache.constFind(folder);
    if (cached != m_hdriAncestorCache.constEnd())
        return *cached;
    bool result = false;
    QString level = pathKey(folder);
    while (!level.isEmpty()) {
        if (lastComponent(level).contains(QLatin1String("hdri"), Qt::CaseInsensitive)) {
            result = true;
            break;
        }
        if (level == m_libraryKey)
            break;
        level = parentOf(level);
    }
    m_hdriAncestorCache.insert(folder, result);
    return result;
}

bool AssetGrouping::isPreviewSubfolder(const QString &base, const QString &folder) const
{
    const QString baseKey = pathKey(base);
    const QString folderKey = pathKey(folder);
    return parentOf(folderKey) == baseKey && folderKey != baseKey
        && isPreviewFolderName(lastComponent(folderKey));
}

QStringList AssetGrouping::subfolders(const QString &folder) const
{
    auto it = m_subfolderCache.constFind(folder);
    if (it == m_subfolderCache.constEnd())
        it = m_subfolderCache.insert(folder,
                                     QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot));
    return *it;
}

QList<int> AssetGrouping::walkedIndicesIn(const QStringList &folderKeys) const
{
    QList<int> indices;
    QSet<QString> seen;
    for (const QString &key : folderKeys) {
        if (seen.contains(key))
            continue;
        seen.insert(key);
        indices.append(m_walkedByFolder.value(key));
    }
    std::sort(indices.begin(), indices.end());
    return indices;
}

void AssetGrouping::findMeshFolders()
{
    // The layouts come from the files there now. A deleted mesh's former
    // asset is still rebuilt whole, through its stored rows (see widen()),
    // but no longer shapes the assets: a scan of the same tree afresh would
    // not see it either.
    // Each test below reads a record's memory; the records are many and
    // large, so which are qualifying meshes is found in one pass on a few
    // threads, and the passes below visit the meshes alone, in walk order.
    std::vector<char> isMesh(size_t(m_walked.size()), 0);
    parallelRanges(isMesh.size(), [this, &isMesh](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            isMesh[i] = AssetAnalyzer::isQualifyingMesh(m_walked.at(qsizetype(i)), m_settings);
    });
    std::vector<int> meshes;
    for (size_t i = 0; i < isMesh.size(); ++i) {
        if (isMesh[i])
            meshes.push_back(int(i));
    }
    // Visits the qualifying meshes. A mesh of the same folder text as the one
    // visited just before would repeat its inserts word for word: it is
    // skipped.
    const auto forQualifyingMeshes = [this, &meshes](const auto &visit) {
        QString lastFolder;
        bool first = true;
        for (const int i : meshes) {
            const IndexedFile &file = m_walked.at(i);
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
        for (auto it = m_walkedByFolder.cbegin(); it != m_walkedByFolder.cend(); ++it) {
            const auto qualifying = std::find_if(it->cbegin(), it->cend(),
                                                 [&isMesh](int i) { return isMesh[size_t(i)] != 0; });
            if (qualifying == it->cend())
                continue;
            want(m_walked.at(*qualifying).folder);
            const QString &key = it.key();
            if (lastComponent(key).compare(QLatin1String("source"), Qt::CaseInsensitive) == 0) {
                const QString parent = parentOf(key);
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
        const QString folder = pathKey(file.folder);
        if (lastComponent(folder).compare(QLatin1String("source"), Qt::CaseInsensitive) != 0)
            return;
        const QString parent = parentOf(folder);
        if (parent.isEmpty() || parent == m_libraryKey)
            return;
        const QStringList names = subfolders(parent);
        const auto textures = std::find_if(names.cbegin(), names.cend(), [](const QString &n) {
            return n.compare(QLatin1String("textures"), Qt::CaseInsensitive) == 0;
        });
        if (textures == names.cend())
            return;
        m_sourceMeshFolders.insert(parent, file.folder);
        m_sourceTextureFolders.insert(parent, childOf(parent, *textures));
        m_foldedSourceFolders.insert(folder, parent);
    });

    forQualifyingMeshes([this](const IndexedFile &file) {
        const QString key = pathKey(file.folder);
        if (!m_foldedSourceFolders.contains(key))
            m_meshFolders.insert(key, file.folder);
    });
    for (const QString &source : std::as_const(m_sourceMeshFolders)) {
        const QString parent = parentOf(pathKey(source));
        m_meshFolders.insert(parent, parent);
    }

    // Sized once: growing rehashes every key so far (none is iterated, so
    // the capacity changes no result).
    m_assetFolderOf.reserve(2 * m_meshFolders.size());
    m_meshHomeFolder.reserve(m_meshFolders.size());
    m_memberFolders.reserve(m_meshFolders.size());
    for (auto it = m_meshFolders.cbegin(); it != m_meshFolders.cend(); ++it) {
        const QString &key = it.key();
        const QString &meshFolder = it.value();
        m_assetFolderOf.insert(key, meshFolder);
        if (m_sourceMeshFolders.contains(key)) {
            const QString source = m_sourceMeshFolders.value(key);
            const QString textures = m_sourceTextureFolders.value(key);
            m_meshHomeFolder.insert(key, source);
            m_memberFolders.insert(key, {source, textures});
            m_assetFolderOf.insert(pathKey(source), meshFolder);
            m_assetFolderOf.insert(pathKey(textures), meshFolder);
            continue;
        }
        m_meshHomeFolder.insert(key, meshFolder);
        QStringList members{meshFolder};

        // A USD layer folder "0" belongs to its mesh only next to a USD mesh
        // that is there now: a deleted one must not keep it folded, or the
        // rebuilt asset would differ from a scan of the same tree afresh.
        // The asset it formed is still rebuilt whole through its stored rows.
        const QList<int> indices = m_walkedByFolder.value(key);
        const bool usd = std::any_of(indices.cbegin(), indices.cend(), [&](int i) {
            return isQualifyingUsdMesh(m_walked.at(i), m_settings);
        });

        for (const QString &name : subfolders(meshFolder)) {
            if (isAnyOf(name, {"Textures", "Texture", "Maps", "Materials", "Material"})
                || (name == QLatin1String("0") && usd)) {
                const QString member = childOf(meshFolder, name);
                members.append(member);
                m_assetFolderOf.insert(pathKey(member), meshFolder);
            }
        }
        m_memberFolders.insert(key, members);
    }
}

QList<QPair<QString, QStringList>> AssetGrouping::meshFolderMembers() const
{
    QList<QPair<QString, QStringList>> result;
    for (auto it = m_meshFolders.cbegin(); it != m_meshFolders.cend(); ++it)
        result.append({it.value(), m_memberFolders.value(it.key())});
    return result;
}

QList<QPair<QString, QString>> AssetGrouping::sourceFolderAssetFolders() const
{
    QList<QPair<QString, QString>> result;
    for (auto it = m_walkedByFolder.cbegin(); it != m_walkedByFolder.cend(); ++it) {
        const QString &key = it.key();
        if (lastComponent(key).compare(QLatin1String("source"), Qt::CaseInsensitive) != 0)
            continue;
        const QString parent = parentOf(key);
        if (parent.isEmpty() || parent == m_libraryKey)
            continue;
        const auto qualifying = std::find_if(it->cbegin(), it->cend(), [this](int i) {
            return AssetAnalyzer::isQualifyingMesh(m_walked.at(i), m_settings);
        });
        if (qualifying == it->cend())
            continue;
        const QString &folder = m_walked.at(*qualifying).folder;
        result.append({folder, m_foldedSourceFolders.value(key, folder)});
    }
    return result;
}

void AssetGrouping::markMeshFolderAffected(const QString &meshFolder)
{
    m_affectedMeshFolders.insert(pathKey(meshFolder));
}

void AssetGrouping::findHdriGroups()
{
    for (const IndexedFile &file : m_walked) {
        if (file.type != kHdri)
            continue;
        const QString stem = previewStem(file.name);
        if (stem.isEmpty())
            continue;
        const QString family = hdriFamilyFolder(file.folder);
        // The group key is an asset key, lower-cased like every other.
        const QString group = pathKey(family).toLower() + QLatin1Char('|') + stem;
        m_hdriGroups[group].append(file);
        m_hdriGroupStem.insert(group, stem);
        m_hdriGroupFamily.insert(group, family);
        m_hdriGroupFolders[group].insert(pathKey(file.folder));
    }
    if (m_hdriGroups.isEmpty())
        return;

    QHash<QString, QStringList> groupsByStem;
    for (auto it = m_hdriGroups.cbegin(); it != m_hdriGroups.cend(); ++it)
        groupsByStem[m_hdriGroupStem.value(it.key())].append(it.key());

    for (const IndexedFile &file : m_walked) {
        if (file.type != kTexture
            || (file.extension != QLatin1String("jpg") && file.extension != QLatin1String("jpeg")))
            continue;
        const auto candidates = groupsByStem.constFind(previewStem(file.name));
        if (candidates == groupsByStem.constEnd())
            continue;
        const QString folderKey = pathKey(file.folder);
        QString match;
        int matches = 0;
        for (const QString &group : *candidates) {
            if (m_hdriGroupFolders.value(group).contains(folderKey)
                || isPreviewSubfolder(m_hdriGroupFamily.value(group), file.folder)) {
                match = group;
                ++matches;
                QStringList &folders = m_hdriCandidateFolders[group];
                if (!folders.contains(file.folder))
                    folders.append(file.folder);
            }
        }
        if (matches != 1)
            continue;
        IndexedFile thumbnail = file;
        thumbnail.previewAlias = hdriThumbnailAlias();
        thumbnail.isPreview = true;
        m_hdriThumbnails[match].append(thumbnail);
    }
}

bool AssetGrouping::needsWidening() const
{
    return !m_changed.isEmpty() || !m_affectedMeshFolders.isEmpty();
}

void AssetGrouping::widen(const QList<QStringList> &storedAssetFolders)
{
    if (!needsWidening())
        return;

    // Nothing stored yet: every folder that holds a walked record is marked
    // already (no file was reused), and so is a folder of every mesh folder
    // and HDRI group. The closure below would take every one of them and
    // mark only folders without records, whose rows are none: take them all
    // at once.
    if (m_stored.isEmpty() && storedAssetFolders.isEmpty()) {
        for (auto it = m_meshFolders.cbegin(); it != m_meshFolders.cend(); ++it)
            m_affectedMeshFolders.insert(it.key());
        findHdriGroups();
        for (auto it = m_hdriGroups.cbegin(); it != m_hdriGroups.cend(); ++it)
            m_affectedHdriGroups.insert(it.key());
        return;
    }

    // Mesh folders touched by the walk's changes, with their members.
    for (auto it = m_changed.cbegin(); it != m_changed.cend(); ++it) {
        const auto owner = m_assetFolderOf.constFind(it.key());
        if (owner != m_assetFolderOf.constEnd())
            m_affectedMeshFolders.insert(pathKey(*owner));
    }
    QStringList affected(m_affectedMeshFolders.cbegin(), m_affectedMeshFolders.cend());
    std::sort(affected.begin(), affected.end());
    for (const QString &key : std::as_const(affected)) {
        const auto meshFolder = m_meshFolders.constFind(key);
        if (meshFolder == m_meshFolders.constEnd())
            continue;
        markChanged(*meshFolder);
        for (const QString &member : m_memberFolders.value(key))
            markChanged(member);
    }

    findHdriGroups();

    // A change in or below an HDRI folder rebuilds its family folder.
    QStringList families;
    for (auto it = m_changed.cbegin(); it != m_changed.cend(); ++it) {
        const QString family = hdriFamilyFolder(it.value());
        if (pathKey(family) != it.key())
            families.append(family);
    }
    for (const QString &family : std::as_const(families))
        markChanged(family);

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
            QList<int> &ids = unitsByFolder[pathKey(folder)];
            if (ids.isEmpty() || ids.last() != id)
                ids.append(id);
        }
    };
    for (auto it = m_meshFolders.cbegin(); it != m_meshFolders.cend(); ++it)
        addUnit(Kind::Mesh, it.key(), QStringList{it.value()} + m_memberFolders.value(it.key()));
    // HDRI groups by family folder: a new preview subfolder of the family
    // can hold thumbnails of any of them.
    QHash<QString, QList<int>> hdriUnitsByFamily;
    for (auto it = m_hdriGroups.cbegin(); it != m_hdriGroups.cend(); ++it) {
        const QString &group = it.key();
        const QString family = m_hdriGroupFamily.value(group);
        QStringList folders{family};
        for (const IndexedFile &file : *it)
            folders.append(file.folder);
        folders.append(m_hdriCandidateFolders.value(group));
        hdriUnitsByFamily[pathKey(family)].append(int(units.size()));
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
        for (auto it = m_walkedByFolder.cbegin(); it != m_walkedByFolder.cend(); ++it)
            note(it.key());
        for (auto it = m_storedByFolder.cbegin(); it != m_storedByFolder.cend(); ++it)
            note(it.key());
        for (auto it = unitsByFolder.cbegin(); it != unitsByFolder.cend(); ++it)
            note(it.key());
    }

    QStringList pending = m_changedKeys.values();
    std::sort(pending.begin(), pending.end());
    const auto mark = [&](const QString &folder) {
        if (markChanged(folder))
            pending.append(pathKey(folder));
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
        if (isPreviewFolderName(lastComponent(key))) {
            for (int id : hdriUnitsByFamily.value(parentOf(key)))
                take(id);
        }
        if (!caseAliases.isEmpty()) {
            for (const QString &alias : caseAliases.value(key.toLower()))
                mark(m_changed.value(alias, alias));
        }
    }
}

void AssetGrouping::assembleMeshFolder(const QString &meshFolder)
{
    const QString key = pathKey(meshFolder);
    const QString home = m_meshHomeFolder.value(key, meshFolder);
    const QString homeKey = pathKey(home);

    QStringList meshKeys;
    for (int i : m_walkedByFolder.value(homeKey)) {
        const IndexedFile &file = m_walked.at(i);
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
    for (const QString &member : m_memberFolders.value(key))
        memberKeys.append(pathKey(member));

    const auto place = [&](int i, const QString &target) {
        m_building[target].files.append(&m_walked.at(i));
        m_assetFolderByKey.insert(target, meshFolder);
        m_claimed.insert(m_walkedPathKeys.at(i));
    };

    for (int i : walkedIndicesIn(memberKeys)) {
        const IndexedFile &file = m_walked.at(i);
        if (m_walkedFolderKeys.at(i) == homeKey
            && AssetAnalyzer::isQualifyingMesh(file, m_settings)) {
            place(i, file.assetKey);
            continue;
        }
        if (file.type != kMaterial && file.type != kTexture && !file.isPreview)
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
            m_ambiguous.insert(m_walkedPathKeys.at(i));
    }
}

void AssetGrouping::choosePreview(Asset &asset) const
{
    for (const IndexedFile *file : std::as_const(asset.files)) {
        if (!file->previewAlias.isEmpty()) {
            asset.preview = file->path;
            asset.previewAlias = file->previewAlias;
            asset.previewSource = QStringLiteral("Explicit preview");
            return;
        }
    }
    for (const IndexedFile *file : std::as_const(asset.files)) {
        if (file->channel == QLatin1String("Base Color")) {
            asset.preview = file->path;
            asset.previewAlias = file->previewAlias;
            asset.previewSource = QStringLiteral("Base Color fallback");
            return;
        }
    }
}

void AssetGrouping::assemble(const QSet<QString> &excludedKeys)
{
    // A rewrite of most folders (a first scan) claims most walked files:
    // sized once, the sets are not rehashed a dozen times on the way.
    if (2 * m_changedKeys.size() > m_walkedByFolder.size()) {
        m_claimed.reserve(m_walked.size());
        m_building.reserve(m_walked.size() / 4);
        m_assetFolderByKey.reserve(m_walked.size() / 4);
    }
    QStringList hdriGroups(m_affectedHdriGroups.cbegin(), m_affectedHdriGroups.cend());
    std::sort(hdriGroups.begin(), hdriGroups.end());
    for (const QString &group : std::as_const(hdriGroups)) {
        // Pointers into the group's own lists, which stay as they are now.
        QList<const IndexedFile *> files;
        const auto images = m_hdriGroups.constFind(group);
        if (images != m_hdriGroups.constEnd()) {
            for (const IndexedFile &file : *images)
                files.append(&file);
        }
        QList<const IndexedFile *> thumbnails;
        const auto previews = m_hdriThumbnails.constFind(group);
        if (previews != m_hdriThumbnails.constEnd()) {
            for (const IndexedFile &file : *previews)
                thumbnails.append(&file);
        }
        std::stable_sort(thumbnails.begin(), thumbnails.end(),
                         [](const IndexedFile *a, const IndexedFile *b) {
                             const QString fa = a->path.toCaseFolded();
                             const QString fb = b->path.toCaseFolded();
                             return fa != fb ? fa < fb : a->path < b->path;
                         });
        files.append(thumbnails);
        m_building[group].files = files;
        m_assetFolderByKey.insert(group, m_hdriGroupFamily.value(group));
        for (const IndexedFile *file : std::as_const(files))
            m_claimed.insert(pathKey(file->path));
    }

    for (auto it = m_meshFolders.cbegin(); it != m_meshFolders.cend(); ++it) {
        if (m_affectedMeshFolders.contains(it.key()))
            assembleMeshFolder(it.value());
    }

    // Files of the changed folders that no HDRI group or mesh took.
    struct Remaining
    {
        int index;
        QString pathKey;
    };
    QList<Remaining> remaining;
    for (int i = 0; i < m_walked.size(); ++i) {
        if (!m_changedKeys.contains(m_walkedFolderKeys.at(i)))
            continue;
        const QString &key = m_walkedPathKeys.at(i);
        if (m_claimed.contains(key))
            continue;
        remaining.append({i, key});
    }

    QHash<QString, QStringList> folderKeys;
    for (const Remaining &entry : std::as_const(remaining)) {
        const IndexedFile &file = m_walked.at(entry.index);
        if (m_ambiguous.contains(entry.pathKey)) {
            m_looseFiles.append(&file);
            continue;
        }
        if (file.type == kTexture && hasHdriAncestor(file.folder))
            continue;
        if (file.isPreview || file.size <= m_settings.sizeThreshold)
            continue;
        QStringList &keys = folderKeys[file.folder];
        if (!keys.contains(file.assetKey))
            keys.append(file.assetKey);
    }

    for (const Remaining &entry : std::as_const(remaining)) {
        const IndexedFile &file = m_walked.at(entry.index);
        if (m_ambiguous.contains(entry.pathKey)
            || (file.type == kTexture && hasHdriAncestor(file.folder)))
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
            continue;
        }
        m_building[target].files.append(&file);
    }

    for (const QString &key : excludedKeys)
        m_building.remove(key);

    for (auto it = m_building.begin(); it != m_building.end(); ++it)
        m_assets.insert(it.key(), std::move(it.value()));
    m_building.clear();
    for (auto it = m_assets.begin(); it != m_assets.end(); ++it) {
        Asset &asset = it.value();
        asset.key = it.key();
        asset.name = namePart(asset.key).replace(QLatin1Char('_'), QLatin1Char(' '));
        asset.folder = m_assetFolderByKey.value(asset.key);
        if (asset.folder.isEmpty() && !asset.files.isEmpty())
            asset.folder = asset.files.first()->folder;
        choosePreview(asset);
    }
}
