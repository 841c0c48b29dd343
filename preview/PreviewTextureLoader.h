#pragma once

#include "preview/PreviewTextureRef.h"
#include "preview/PreviewTextureSemantic.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>

// Turns one texture slot into an RGBA8888 image a renderer uploads as it is, labelled
// sRGB for base colour and linear for every other slot.
class PreviewTextureLoader
{
public:
    struct DecodedTexture
    {
        QImage image;       // null when the slot yields no texture
        bool srgb = false;  // true only for a non-null base colour image
    };

    // The decode caches of one render: each source is read once and each variant of
    // it (slot meaning, channel) built once. Entries live until the preparation dies.
    class Preparation
    {
    public:
        Preparation() = default;
        Preparation(const Preparation &) = delete;
        Preparation &operator=(const Preparation &) = delete;

        qsizetype sourceCount() const;
        qsizetype decodedCount() const;

    private:
        friend class PreviewTextureLoader;
        mutable QMutex mutex;
        QHash<QString, QImage> sources;
        QHash<QString, DecodedTexture> decoded;
    };

    static DecodedTexture decode(const PreviewTextureRef &ref, PreviewTextureSemantic semantic,
                                 Preparation &preparation);

    // Texture files named by a mesh can be anything on disk; a picture that would need
    // more than this many bytes decoded is refused.
    static constexpr qint64 maxDecodedBytes = qint64(1) << 30;
};
