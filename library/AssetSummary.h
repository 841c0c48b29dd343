#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// One visible library asset as the grid, the search index and the unified
// results see it. Counts and flags ignore files at or below 10240 bytes where
// noted, so stray tiny files do not make an asset look like a mesh.
struct AssetSummary
{
    qint64 id = 0;
    qint64 meshes = 0;   // member meshes above 10240 bytes
    qint64 textures = 0; // member textures above 10240 bytes that are not previews
    qint64 archives = 0; // member archives above 10240 bytes
    QString key;
    QString name;
    QString folder;
    QString preview;
    // The preview file's size and modification time as the last scan
    // recorded them (0 when it is no member file): its picture's version.
    qint64 previewSize = 0;
    qint64 previewModified = 0;
    QString previewAlias;
    QString previewSource;
    QStringList fileNames;   // every member file name, ordered by name, repeats kept
    QStringList resolutions; // labels of non-preview textures and HDRI images, first appearance order
    bool hasMesh = false;
    bool hasMaterial = false;
    bool hasHdri = false;
    bool hasLod = false;
    bool hasPacked = false;
    bool favorite = false;

    bool operator==(const AssetSummary &other) const = default;
};

Q_DECLARE_METATYPE(AssetSummary)
