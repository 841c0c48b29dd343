#pragma once

#include "preview/PreviewTextureRef.h"
#include "preview/PreviewTextureSemantic.h"

#include <QHash>
#include <QList>
#include <QImage>
#include <QMutex>
#include <QString>

// Turns one texture slot into an image a renderer uploads as it is: RGBA8888, or
// Grayscale8 for a slot that takes one channel of a picture; labelled sRGB for base
// colour and linear for every other slot. Pictures are decoded at preview
// size (no side above the preparation's maximum) and every preparation holds at most its
// byte budget of decoded pixels, so an 8K or 16K texture set costs what its preview needs.
class PreviewTextureLoader
{
public:
    struct DecodedTexture
    {
        QImage image;       // null when the slot yields no texture
        bool srgb = false;  // true only for a non-null base colour image
    };

    // A 256x256 thumbnail samples nothing finer than this.
    static constexpr int ThumbnailMaxSide = 1024;
    // The interactive viewport may ask for more, never beyond this.
    static constexpr int MaxSide = 4096;
    // Pixels one thumbnail render may hold decoded: 24 textures of 1024x1024.
    static constexpr qint64 DefaultBudgetBytes = qint64(96) << 20;
    // The interactive viewport, closer up: sharper textures, 16 of them at 2048x2048.
    static constexpr int ViewportMaxSide = 2048;
    static constexpr qint64 ViewportBudgetBytes = qint64(256) << 20;

    // The decode caches of one render: each source is read once and each variant of
    // it (slot meaning, channel) built once. Entries live until the preparation dies.
    // A picture that would take the held pixels past the budget is refused, its slot
    // left empty as for an unreadable file.
    class Preparation
    {
    public:
        explicit Preparation(int maxSide = ThumbnailMaxSide,
                             qint64 budgetBytes = DefaultBudgetBytes);
        Preparation(const Preparation &) = delete;
        Preparation &operator=(const Preparation &) = delete;

        qsizetype sourceCount() const;
        qsizetype decodedCount() const;
        qint64 heldBytes() const;
        int maxSide() const { return m_maxSide; }
        qint64 budgetBytes() const { return m_budgetBytes; }

    private:
        friend class PreviewTextureLoader;
        mutable QMutex mutex;
        QHash<QString, QImage> sources;
        // Grey pictures of single channels, split while the prefetch decoded their source.
        QHash<QString, QImage> splits;
        QHash<QString, DecodedTexture> decoded;
        qint64 held = 0;
        int m_maxSide;
        qint64 m_budgetBytes;
    };

    static DecodedTexture decode(const PreviewTextureRef &ref, PreviewTextureSemantic semantic,
                                 Preparation &preparation);

    struct Slot
    {
        PreviewTextureRef ref;
        PreviewTextureSemantic semantic = PreviewTextureSemantic::BaseColor;
    };
    // Reads the distinct pictures the requested slots name side by side on Qt's global pool, so
    // that a render's decodes then find them in the preparation instead of reading one
    // after another. Failures are left for decode to meet; the budget still holds.
    static void prefetch(const QList<Slot> &requested, Preparation &preparation);
};
