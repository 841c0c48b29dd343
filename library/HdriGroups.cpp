/*
 * Sorts walked HDRIs into groups keyed by family folder and name stem, then gathers thumbnails for
 * them. Grouping has to finish first: PNG previews then move out of groups that hold an HDR or
 * EXR, and a second pass over the same records matches JPEGs by stem and folder. Results add up in
 * members that are not cleared, so one object serves one walk. Const methods fill mutable caches
 * too, so threads must not share an object without a lock.
 */
#include "library/HdriGroups.h"

#include "library/AssetAnalyzer.h"
#include "library/MapWordReader.h"
#include "library/PathKeys.h"

#include <QFileInfo>

#include <algorithm>

namespace {

const QString kTexture = QStringLiteral("Texture");
const QString kHdri = QStringLiteral("HDRI");

bool namesHdri(const QString &folderKey)
{
    // Only the last component counts: /lib/hdri/sky gives false here, and the callers climb to
    // /lib/hdri themselves.
    return PathKeys::lastComponent(folderKey).contains(QLatin1String("hdri"), Qt::CaseInsensitive);
}

} // namespace

HdriGroups::HdriGroups(const QString &libraryKey)
    : m_libraryKey(libraryKey)
{
}

QString HdriGroups::previewStem(const QString &fileName)
{
    return stemOf(fileName, true);
}

bool HdriGroups::namesPreview(const QString &fileName)
{
    // Both stems lose resolution words alike, so they differ only by a preview word: "sky_preview"
    // gives "sky" against "sky_preview".
    return stemOf(fileName, true) != stemOf(fileName, false);
}

QString HdriGroups::stemOf(const QString &fileName, bool dropPreviewWords)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    QStringList tokens = AssetAnalyzer::tokens(dot < 0 ? fileName : fileName.left(dot));
    const auto isResolution = [](const QString &token) {
        return !AssetAnalyzer::resolutionTokens(token).isEmpty();
    };
    // Words come off the end until a plain one is met. The tokens sky, small, 2k lose 2k, then
    // small, and leave "sky"; a name of resolution words alone leaves an empty stem.
    while (!tokens.isEmpty()) {
        if (isResolution(tokens.last())) {
            tokens.removeLast();
            continue;
        }
        // A package's format word goes with its resolution ("sky_1K-HDR").
        if (tokens.size() >= 2 && MapWordReader::isFormatWord(tokens.last())
            && isResolution(tokens.at(tokens.size() - 2))) {
            tokens.resize(tokens.size() - 2);
            continue;
        }
        const QString &last = tokens.last();
        if (dropPreviewWords
            && (last == QLatin1String("small") || last == QLatin1String("sm")
                || last == QLatin1String("preview")))
            tokens.removeLast();
        // At most one preview word is taken off as a token.
        break;
    }
    QString stem = tokens.join(QLatin1Char('_'));
    if (!dropPreviewWords)
        return stem;
    // Catches a preview word run together with the name, as in "skysmall". The length test keeps a
    // stem that is just the word from becoming empty.
    if (stem.endsWith(QLatin1String("small")) && stem.size() > 5)
        stem.chop(5);
    else if (stem.endsWith(QLatin1String("preview")) && stem.size() > 7)
        stem.chop(7);
    if (stem.endsWith(QLatin1String("_sm")))
        stem.chop(3);
    return stem;
}

bool HdriGroups::isPreviewFolderName(QStringView name)
{
    return PathKeys::nameIsAnyOf(name, {"thumbnails", "thumbnail", "preview", "previews", "thumb",
                                        "thumbs", "background", "backgrounds"});
}

bool HdriGroups::parentExists(const QString &path) const
{
    auto it = m_dirExistsCache.constFind(path);
    // A missing folder is remembered as well, so each path is examined on disk once in the
    // object's life.
    if (it == m_dirExistsCache.constEnd())
        it = m_dirExistsCache.insert(path, QFileInfo(path).isDir());
    return *it;
}

QString HdriGroups::familyFolder(const QString &folder) const
{
    const auto cached = m_familyCache.constFind(folder);
    if (cached != m_familyCache.constEnd())
        return *cached;

    // Without an "hdri" level the folder is returned as it was spelled; otherwise the result is
    // derived from its key.
    QString result = folder;
    QString level = PathKeys::key(folder);
    for (;;) {
        const bool isLibrary = level == m_libraryKey;
        // The name is tested before the library stop, so the library folder itself can match. It
        // is then its own family, as grouping must not climb out of the library: with library
        // /lib, /lib/hdri/sky gives /lib.
        if (namesHdri(level)) {
            if (isLibrary) {
                result = m_libraryKey;
            } else {
                const QString parent = PathKeys::parentOf(level);
                result = parent.isEmpty() ? level : parent;
            }
            break;
        }
        if (isLibrary)
            break;
        // Moving up stops where the parent no longer exists, as a directory
        // walk would.
        const QString parent = PathKeys::parentOf(level);
        if (parent.isEmpty() || !parentExists(parent))
            break;
        level = parent;
    }
    m_familyCache.insert(folder, result);
    return result;
}

bool HdriGroups::hasHdriAncestor(const QString &folder) const
{
    const auto cached = m_hdriAncestorCache.constFind(folder);
    if (cached != m_hdriAncestorCache.constEnd())
        return *cached;
    bool result = false;
    QString level = PathKeys::key(folder);
    // Goes by the text of the path alone, without asking the disk. An empty parent ends the climb
    // for a folder outside the library.
    while (!level.isEmpty()) {
        if (namesHdri(level)) {
            result = true;
            break;
        }
        if (level == m_libraryKey)
            break;
        level = PathKeys::parentOf(level);
    }
    m_hdriAncestorCache.insert(folder, result);
    return result;
}

bool HdriGroups::isPreviewSubfolder(const QString &base, const QString &folder) const
{
    const QString baseKey = PathKeys::key(base);
    const QString folderKey = PathKeys::key(folder);
    // Direct children only: below /lib, /lib/thumbs counts and /lib/a/thumbs does not. The
    // inequality excludes a path that is its own parent.
    return PathKeys::parentOf(folderKey) == baseKey && folderKey != baseKey
        && isPreviewFolderName(PathKeys::lastComponent(folderKey));
}

void HdriGroups::find(const QList<IndexedFile> &walked)
{
    for (const IndexedFile &file : walked) {
        if (file.type != kHdri)
            continue;
        const QString stem = previewStem(file.name);
        if (stem.isEmpty())
            continue;
        const QString family = familyFolder(file.folder);
        // The group key is an asset key, lower-cased like every other.
        const QString group = PathKeys::key(family).toLower() + QLatin1Char('|') + stem;
        // The group gets a copy, so the changes made to it below leave the walked record as it
        // was.
        m_groups[group].append(file);
        // A stored row of a preview picture once taken as this group's
        // thumbnail still carries the alias: as an image of the group it is
        // read as a fresh one, which no alias names.
        IndexedFile &image = m_groups[group].last();
        if (image.previewAlias == thumbnailAlias()) {
            image.previewAlias.clear();
            image.isPreview = false;
        }
        m_stem.insert(group, stem);
        // Family folders differing only in case make one group: it takes the
        // least of them, whichever was walked first.
        const auto known = m_family.constFind(group);
        if (known == m_family.constEnd() || PathKeys::lessFolded(family, *known))
            m_family.insert(group, family);
        // Noted before any PNG is moved out, so a JPEG beside such a PNG still matches the group.
        m_folders[group].insert(PathKeys::key(file.folder));
    }
    if (m_groups.isEmpty())
        return;
    takePreviewImagesOut();

    QHash<QString, QStringList> groupsByStem;
    for (auto it = m_groups.cbegin(); it != m_groups.cend(); ++it)
        groupsByStem[m_stem.value(it.key())].append(it.key());

    // A pass of its own, because a JPEG may be walked before the HDRI it belongs to.
    for (const IndexedFile &file : walked) {
        if (file.type != kTexture
            || (file.extension != QLatin1String("jpg") && file.extension != QLatin1String("jpeg")))
            continue;
        const auto candidates = groupsByStem.constFind(previewStem(file.name));
        if (candidates == groupsByStem.constEnd())
            continue;
        const QString folderKey = PathKeys::key(file.folder);
        QString match;
        int matches = 0;
        // The loop goes on after a match: every matching group has to note the folder, and the
        // matches must be counted.
        for (const QString &group : *candidates) {
            if (m_folders.value(group).contains(folderKey)
                || isPreviewSubfolder(m_family.value(group), file.folder)) {
                match = group;
                ++matches;
                QStringList &folders = m_candidateFolders[group];
                if (!folders.contains(file.folder))
                    folders.append(file.folder);
            }
        }
        // An ambiguous JPEG goes to no group. If /lib/hdri/sky.hdr groups under /lib and
        // /lib/preview/sky.hdr under /lib/preview, then /lib/preview/sky.jpg matches both.
        if (matches != 1)
            continue;
        IndexedFile thumbnail = file;
        thumbnail.previewAlias = thumbnailAlias();
        thumbnail.isPreview = true;
        m_thumbnails[match].append(thumbnail);
    }
}

void HdriGroups::retakeThumbnail(const IndexedFile &file)
{
    for (QList<IndexedFile> &thumbnails : m_thumbnails) {
        for (IndexedFile &thumbnail : thumbnails) {
            if (thumbnail.path != file.path)
                continue;
            // The assignment overwrites the thumbnail marks too, so they are set again. A path
            // that is no thumbnail changes nothing.
            thumbnail = file;
            thumbnail.previewAlias = thumbnailAlias();
            thumbnail.isPreview = true;
        }
    }
}

void HdriGroups::takePreviewImagesOut()
{
    // A site's preview picture of an HDRI is a PNG named like it with a
    // preview word ("sky-preview.png" beside "sky_2k.hdr"); typed HDRI by its
    // folder, it would join the group as a lighting image. Beside a true
    // HDR or EXR of the group it is the group's thumbnail instead; a group of
    // PNGs alone keeps them all, having nothing better to light with.
    for (auto it = m_groups.begin(); it != m_groups.end(); ++it) {
        QList<IndexedFile> &images = *it;
        const bool hasRadiance = std::any_of(images.cbegin(), images.cend(), [](const IndexedFile &f) {
            return f.extension == QLatin1String("hdr") || f.extension == QLatin1String("exr");
        });
        if (!hasRadiance)
            continue;
        // The index advances only past images that stay, since a removal moves the next one into
        // the same place. Only PNGs leave, so the HDR or EXR found above keeps the group from
        // becoming empty.
        for (qsizetype i = 0; i < images.size();) {
            const IndexedFile &file = images.at(i);
            if (file.extension != QLatin1String("png") || !namesPreview(file.name)) {
                ++i;
                continue;
            }
            // Copied before the removal, which ends the life of the record `file` refers to.
            IndexedFile thumbnail = file;
            thumbnail.previewAlias = thumbnailAlias();
            thumbnail.isPreview = true;
            m_thumbnails[it.key()].append(thumbnail);
            images.removeAt(i);
        }
    }
}
