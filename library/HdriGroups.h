#pragma once

#include "library/IndexedFile.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

// HDRI families: the HDRIs of one stem under one family folder (the parent
// of the nearest folder whose name holds "hdri") make one asset, with the
// JPEGs of the same stem beside them or in a preview subfolder of the family
// as its thumbnails. Group keys are asset keys, lower-cased like every other.
class HdriGroups
{
public:
    explicit HdriGroups(const QString &libraryKey);

    static QString previewStem(const QString &fileName);
    // Whether the name carries a preview word ("sky_preview", "sky-small").
    static bool namesPreview(const QString &fileName);
    // The preview alias a JPEG gets as an HDRI group's thumbnail.
    static QString thumbnailAlias() { return QStringLiteral("hdri-thumbnail"); }
    // Names of the folders that hold previews and thumbnails.
    static bool isPreviewFolderName(QStringView name);

    // Groups the walked HDRIs and finds their thumbnails.
    void find(const QList<IndexedFile> &walked);
    // Takes a thumbnail's copy again from its walked record, analysed afresh
    // since the groups were found.
    void retakeThumbnail(const IndexedFile &file);

    // The HDRIs of each group (copies, which stay put once found).
    const QMap<QString, QList<IndexedFile>> &groups() const { return m_groups; }
    QString familyOf(const QString &group) const { return m_family.value(group); }
    // The thumbnails of a group: copies of the JPEGs with the thumbnail alias.
    const QMap<QString, QList<IndexedFile>> &thumbnails() const { return m_thumbnails; }
    // Folders of every JPEG that matches a group's stem and place, whether or
    // not it matched that group alone: their change can move a thumbnail.
    QStringList candidateFoldersOf(const QString &group) const
    {
        return m_candidateFolders.value(group);
    }

    // The family folder a folder's HDRIs group under (the folder itself when
    // no folder from it up to the library folder names "hdri").
    QString familyFolder(const QString &folder) const;
    // Whether the folder or one above it, up to the library folder, names "hdri".
    bool hasHdriAncestor(const QString &folder) const;

private:
    static QString stemOf(const QString &fileName, bool dropPreviewWords);
    void takePreviewImagesOut();
    bool isPreviewSubfolder(const QString &base, const QString &folder) const;
    bool parentExists(const QString &path) const;

    QString m_libraryKey;
    QMap<QString, QList<IndexedFile>> m_groups;
    QHash<QString, QString> m_stem;
    QHash<QString, QString> m_family;
    QHash<QString, QSet<QString>> m_folders;
    QMap<QString, QList<IndexedFile>> m_thumbnails;
    QHash<QString, QStringList> m_candidateFolders;

    mutable QHash<QString, QString> m_familyCache;
    mutable QHash<QString, bool> m_hdriAncestorCache;
    mutable QHash<QString, bool> m_dirExistsCache;
};
