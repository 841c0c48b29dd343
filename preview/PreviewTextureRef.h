#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

// One texture slot of a preview material.
struct PreviewTextureRef
{
    // Absolute file path, an embedded reference ("*" and an index), a bare name that
    // matches an embedded texture, or empty.
    QString path;
    // A copy of an embedded texture's bytes: an encoded image file when `compressed`,
    // otherwise raw texels, 4 bytes each in the order blue, green, red, alpha.
    QByteArray data;
    // Size in texels when `data` holds raw texels; (-1, -1) otherwise.
    QSize embeddedSize{-1, -1};
    bool compressed = false;
    qint32 uvIndex = 0;
    // 0 red, 1 green, 2 blue, 3 alpha; -1 uses the whole image.
    qint32 channel = -1;

    bool isEmpty() const { return path.isEmpty() && data.isEmpty(); }
};
