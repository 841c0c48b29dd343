#pragma once

#include "library/Settings.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// Reads which word of an image's name says what the image is: a channel
// ("diff", "Roughness"), a packed layout ("arm"), a map without a channel of
// its own ("Cavity") or a preview ("preview"). Asset sites and baking tools
// write the asset's own name first, then that word, then only words saying
// which copy of the map it is (resolution and format, level of detail, UDIM
// tile, normal convention): "metal_plate_nor_gl_1k", "Bricks059_1K-PNG_Color",
// "vbqkbdw_4K_Normal_LOD0", "Chair_BaseColor". So of all such words in a name
// the one nearest its end is the one that counts, and the others are words of
// the asset's name: "metal" names the map in "plate_metal_1k" and is part of
// the name in "metal_plate_diff_1k"; "preview" makes "metal_plate_preview" a
// preview and no metallic map. Where several words end at one token, the
// longer wins ("nor_gl" over "gl", "basecolor" over "color").
//
// Built once per settings value; read() keeps no state and runs on any thread.
class MapWordReader
{
public:
    enum class Kind { None, Packed, Channel, UnnamedMap, Preview };

    struct Reading
    {
        Kind kind = Kind::None;
        // The packed rule's name or the channel's key, as the settings hold it.
        QString key;
        // The word as written in the settings (or in the fixed list of maps
        // without a channel).
        QString alias;
        // Ascending indices of the name tokens the word covers.
        QList<int> tokenIndices;
        // Only words saying which copy it is follow the word: it stands
        // where names put a map's word. One that does not ("metal" in
        // "MetalPlates006") still counts when nothing else tells what the
        // image is.
        bool inPlace = false;

        bool namesAMap() const
        {
            return kind == Kind::Packed || kind == Kind::Channel || kind == Kind::UnnamedMap;
        }
    };

    explicit MapWordReader(const Settings &settings);

    // `tokens` as AssetAnalyzer::tokens gives them.
    Reading read(const QStringList &tokens) const;

    // Maps that sites deliver in a set but that no channel stands for:
    // Megascans' cavity, bump, translucency and fuzz, the curvature and
    // thickness of a bake. They keep their set together and get no channel.
    static const QStringList &unnamedMapWords();

    // A file format word as packages write it after their resolution
    // ("1K-PNG", "4K-EXR").
    static bool isFormatWord(QStringView token);
    // Whether the tokens from `first` on only say which copy of a map the
    // file is: resolution and format, level of detail, a number (a UDIM
    // tile, a variant), a normal-map convention.
    static bool onlyCopyWordsFrom(const QStringList &tokens, qsizetype first);

private:
    struct Word
    {
        Kind kind;
        QString key;
        QString written;
        // Its tokens joined without separators: what a span of name tokens
        // must spell.
        QString joined;
    };
    struct Found
    {
        const Word *word = nullptr;
        int start = -1;
        int end = -1;
    };

    static Found lastOf(const QStringList &tokens, const QList<Word> &words);

    QList<Word> m_mapWords;
    QList<Word> m_previewWords;
};
