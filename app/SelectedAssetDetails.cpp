/*
 * Turns an indexed asset, its tags and its files into nested QVariant maps and lists. The build
 * method drives the rest: it passes each file through fileEntry, each material file through
 * materialFileEntry and the tags through mergedTags, then nests the results in one map. Names,
 * paths and aliases in the asset and file entries go through ShownText, while material entries
 * carry their strings exactly as indexed. Nothing is kept between calls, so each result depends on
 * the arguments alone.
 */
#include "app/SelectedAssetDetails.h"

#include "library/LibraryPictureUrl.h"
#include "library/ShownText.h"

#include <QHash>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace {

// Letter case is ignored but blanks are not: "User" matches, " user" does not.
bool isUserSource(const QString &source)
{
    return source.compare(QLatin1String("user"), Qt::CaseInsensitive) == 0;
}

// The joined string is the only record of a tag's sources, so it is split again for each repeat.
// "user" with "folder" added gives "user, folder"; adding "Folder" after that changes nothing.
QString joinedSources(const QString &existing, const QString &added)
{
    const QString separator = QStringLiteral(", ");
    // An empty first source yields no parts here, so the result does not start with a separator.
    QStringList parts = existing.split(separator, Qt::SkipEmptyParts);
    // Whole parts are compared, so "use" is not taken for a known source because "user" is there.
    const bool known = std::any_of(parts.cbegin(), parts.cend(), [&](const QString &part) {
        return part.compare(added, Qt::CaseInsensitive) == 0;
    });
    if (!known)
        parts.append(added);
    return parts.join(separator);
}

QUrl localUrl(const QString &path)
{
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

} // namespace

// One pass in input order: the list keeps the order of first appearance, and the hash finds an
// earlier entry to merge into. "Wood" from "user" followed by " wood " from "folder" gives one
// entry with source "user, folder" and user true.
QVariantList SelectedAssetDetails::mergedTags(const QList<TagValue> &tags)
{
    QVariantList merged;
    // Holds indexes into the list. Entries are only appended, never moved or removed, so an index
    // stays right as the list grows.
    QHash<QString, qsizetype> positionByKey;
    for (const TagValue &tag : tags) {
        const QString mergeKey = tag.name.trimmed().toCaseFolded();
        if (mergeKey.isEmpty())
            continue;
        const bool user = isUserSource(tag.source);
        const auto found = positionByKey.constFind(mergeKey);
        if (found == positionByKey.cend()) {
            // The size before the append is the index the new entry is about to get, so this must
            // come first.
            positionByKey.insert(mergeKey, merged.size());
            merged.append(QVariantMap{{QStringLiteral("name"), ShownText::boundedTag(tag.name)},
                                      {QStringLiteral("source"), ShownText::bounded(tag.source)},
                                      {QStringLiteral("user"), user}});
            continue;
        }
        // toMap gives a copy; the changes below reach the list only through the assignment at the
        // end of the loop.
        QVariantMap entry = merged.at(found.value()).toMap();
        entry.insert(QStringLiteral("source"),
                     joinedSources(entry.value(QStringLiteral("source")).toString(),
                                   ShownText::bounded(tag.source)));
        // The flag is only ever raised: a later source other than the user does not clear it.
        if (user)
            entry.insert(QStringLiteral("user"), true);
        merged[found.value()] = entry;
    }
    return merged;
}

// The url is built from the indexed path, not from the bounded text under "path". The casts to
// qlonglong fix the number type the views receive, whatever integer type the field has.
QVariantMap SelectedAssetDetails::fileEntry(const IndexedFile &file)
{
    return QVariantMap{
        {QStringLiteral("name"), ShownText::bounded(file.name)},
        {QStringLiteral("path"), ShownText::bounded(file.path)},
        {QStringLiteral("url"), LibraryPictureUrl::of(file.path, file.size, file.modified)},
        {QStringLiteral("folder"), ShownText::bounded(file.folder)},
        {QStringLiteral("type"), file.type},
        {QStringLiteral("channel"), file.channel},
        {QStringLiteral("alias"), ShownText::bounded(file.alias)},
        {QStringLiteral("previewAlias"), ShownText::bounded(file.previewAlias)},
        {QStringLiteral("packed"), file.packed},
        {QStringLiteral("packedChannels"), ShownText::bounded(file.packedChannels)},
        {QStringLiteral("normalVariant"), file.normalVariant},
        {QStringLiteral("lod"), qlonglong(file.lod)},
        {QStringLiteral("udim"), qlonglong(file.udim)},
        {QStringLiteral("size"), qlonglong(file.size)},
    };
}

// Strings stay unbounded because these entries are turned back into IndexedFile values: a changed
// path or assetKey would no longer name the same file.
QVariantMap SelectedAssetDetails::materialFileEntry(const IndexedFile &file)
{
    return QVariantMap{
        {QStringLiteral("name"), file.name},
        {QStringLiteral("path"), file.path},
        {QStringLiteral("folder"), file.folder},
        {QStringLiteral("extension"), file.extension},
        {QStringLiteral("type"), file.type},
        {QStringLiteral("channel"), file.channel},
        {QStringLiteral("alias"), file.alias},
        {QStringLiteral("previewAlias"), file.previewAlias},
        {QStringLiteral("packed"), file.packed},
        {QStringLiteral("packedChannels"), file.packedChannels},
        {QStringLiteral("normalVariant"), file.normalVariant},
        {QStringLiteral("assetKey"), file.assetKey},
        {QStringLiteral("settingsSignature"), file.settingsSignature},
        {QStringLiteral("size"), qlonglong(file.size)},
        {QStringLiteral("modified"), qlonglong(file.modified)},
        {QStringLiteral("lod"), qlonglong(file.lod)},
        {QStringLiteral("udim"), qlonglong(file.udim)},
    };
}

QVariantMap SelectedAssetDetails::build(const AssetSummary &asset, const QList<TagValue> &tags,
                                        const QList<IndexedFile> &files,
                                        const QList<IndexedFile> &materialFiles,
                                        const std::optional<IndexedFile> &previewMesh)
{
    QVariantList fileEntries;
    fileEntries.reserve(files.size());
    for (const IndexedFile &file : files)
        fileEntries.append(fileEntry(file));
    QVariantList materialEntries;
    materialEntries.reserve(materialFiles.size());
    for (const IndexedFile &file : materialFiles)
        materialEntries.append(materialFileEntry(file));

    // Without a preview mesh the path is an empty QUrl and the size is -1, which keeps "no mesh"
    // apart from a mesh file of 0 bytes.
    return QVariantMap{
        {QStringLiteral("id"), qlonglong(asset.id)},
        {QStringLiteral("key"), asset.key},
        {QStringLiteral("name"), ShownText::bounded(asset.name)},
        {QStringLiteral("folder"), ShownText::bounded(asset.folder)},
        {QStringLiteral("meshPreviewPath"), previewMesh ? localUrl(previewMesh->path) : QUrl()},
        {QStringLiteral("meshPreviewSize"), previewMesh ? qlonglong(previewMesh->size) : qlonglong(-1)},
        {QStringLiteral("previewUrl"),
         LibraryPictureUrl::of(asset.preview, asset.previewSize, asset.previewModified)},
        {QStringLiteral("previewPath"), ShownText::bounded(asset.preview)},
        {QStringLiteral("previewAlias"), ShownText::bounded(asset.previewAlias)},
        {QStringLiteral("previewSource"), ShownText::bounded(asset.previewSource)},
        {QStringLiteral("meshes"), qlonglong(asset.meshes)},
        {QStringLiteral("textures"), qlonglong(asset.textures)},
        {QStringLiteral("archives"), qlonglong(asset.archives)},
        {QStringLiteral("hasHdri"), asset.hasHdri},
        {QStringLiteral("favorite"), asset.favorite},
        {QStringLiteral("tags"), mergedTags(tags)},
        {QStringLiteral("files"), fileEntries},
        {QStringLiteral("materialFiles"), materialEntries},
    };
}
