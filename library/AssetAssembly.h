#pragma once

#include "library/IndexedFile.h"
#include "library/Settings.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>

class ChangedFolders;
class GroupingIndex;
class HdriGroups;
class MeshFolders;

// Builds the assets and loose files of a scan's changed folders: the
// affected HDRI groups and mesh folders first, then every file of a changed
// folder that neither took, each with its preview choice.
class AssetAssembly
{
public:
    struct Asset
    {
        QString key;
        QString name;
        QString folder;
        QString preview;
        QString previewAlias;
        QString previewSource;
        // The records of the walk (or the HDRI groups' own thumbnail copies),
        // not copies: they stay valid as long as those lists do.
        QList<const IndexedFile *> files;
    };

    AssetAssembly(const Settings &settings, const GroupingIndex &index,
                  const MeshFolders &meshFolders, const HdriGroups &hdriGroups,
                  const ChangedFolders &changed);

    void assemble(const QSet<QString> &affectedMeshFolders, const QSet<QString> &affectedHdriGroups,
                  const QSet<QString> &excludedKeys);

    const QMap<QString, Asset> &assets() const { return m_assets; }
    const QList<const IndexedFile *> &looseFiles() const { return m_looseFiles; }
    // Of the loose files, those no asset took because they are no larger
    // than the size threshold (the user is told how many).
    int smallFilesLeftOut() const { return m_smallFilesLeftOut; }
    // By key, the files of the assets held back because the user removed
    // their key: hidden by the removal, they are remembered with it.
    const QMap<QString, QList<const IndexedFile *>> &heldBackFiles() const
    {
        return m_heldBack;
    }

private:
    // By folder path, the distinct keys its substantial files carry.
    using FolderKeys = QHash<QString, QSet<QString>>;

    void assembleMeshFolder(const QString &meshFolder);
    // `files`: the records of the changed folders that neither an HDRI group
    // nor a mesh took; a set's bare-named file is replaced by its reading.
    void readBareNames(QList<const IndexedFile *> &files, const FolderKeys &folderKeys);
    const IndexedFile *asSetsBareFile(const IndexedFile &file, const QString &setKey);
    static void choosePreview(Asset &asset);

    const Settings &m_settings;
    const GroupingIndex &m_index;
    const MeshFolders &m_meshFolders;
    const HdriGroups &m_hdriGroups;
    const ChangedFolders &m_changed;

    QHash<QString, Asset> m_building;
    QMap<QString, Asset> m_assets;
    QHash<QString, QString> m_assetFolderByKey;
    QSet<QString> m_claimed;
    QSet<QString> m_ambiguous;
    QList<const IndexedFile *> m_looseFiles;
    // The bare-named files of sets as their sets read them (see
    // asSetsBareFile); the assets point at these copies, which a deque
    // keeps in place as it grows.
    std::deque<IndexedFile> m_setsBareFiles;
    // The pictures of numbered meshes as those read them (the number their
    // mesh's, no tile), kept in place the same way.
    std::deque<IndexedFile> m_numberedFiles;
    QMap<QString, QList<const IndexedFile *>> m_heldBack;
    int m_smallFilesLeftOut = 0;
};
