#pragma once

#include <QString>
#include <QtGlobal>

// One analysed library file. A default record (empty type) means the file is
// not indexed.
struct IndexedFile
{
    QString path;
    QString name;
    QString folder;
    QString extension;
    QString type;
    QString channel;
    QString alias;
    QString previewAlias;
    QString packed;
    QString packedChannels;
    QString normalVariant;
    QString assetKey;
    QString settingsSignature;
    qint64 size = 0;
    qint64 modified = 0;
    qint64 lod = -1;
    qint64 udim = -1;
    bool isPreview = false;

    bool operator==(const IndexedFile &other) const = default;
};
