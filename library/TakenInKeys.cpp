#include "library/TakenInKeys.h"

#include "library/AssetAnalyzer.h"
#include "library/AssetGrouping.h"
#include "library/PathKeys.h"

#include <QFileInfo>
#include <QMap>

QHash<QString, QStringList> TakenInKeys::of(const QStringList &roots,
                                            const QList<IndexedFile> &walked,
                                            const Settings &settings)
{
    QHash<QString, QStringList> keys;
    const QString thumbnailAlias = AssetGrouping::hdriThumbnailAlias();
    for (const QString &root : roots) {
        const QString rootKey = PathKeys::key(root);
        QList<IndexedFile> below;
        QMap<QString, QString> folders;
        for (const IndexedFile &file : walked) {
            const QString folderKey = PathKeys::key(file.folder);
            if (folderKey != rootKey && !PathKeys::isBelow(folderKey, rootKey))
                continue;
            below.append(file);
            // A stored HDRI thumbnail carries the alias its group gave it:
            // analysed again, as a scan does before it regroups the file.
            if (file.previewAlias == thumbnailAlias)
                below.last() = AssetAnalyzer::analyze(QFileInfo(file.path), file.size,
                                                      file.modified, settings);
            folders.insert(folderKey, file.folder);
        }
        if (below.isEmpty())
            continue;
        // Every folder is new to a scan of the former library folder alone.
        AssetGrouping grouping(root, settings, below, {}, folders);
        grouping.findLayouts(FolderFacts());
        grouping.regroup();
        grouping.assemble({});
        for (const AssetGrouping::Asset &asset : grouping.assets()) {
            for (const IndexedFile *file : asset.files) {
                QStringList &fileKeys = keys[file->path];
                if (!fileKeys.contains(asset.key))
                    fileKeys.append(asset.key);
            }
        }
    }
    return keys;
}
