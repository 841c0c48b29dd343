#include "library/MapWordReader.h"

#include "library/AssetAnalyzer.h"

#include <algorithm>

namespace {

// The first token of the span of one to three tokens that ends at token
// `end` and spells `joined`, or -1.
int spanEndingAt(const QStringList &tokens, int end, QStringView joined)
{
    qsizetype offset = joined.size();
    for (int k = end; k >= 0 && k > end - 3; --k) {
        const QString &token = tokens.at(k);
        if (token.size() > offset || joined.mid(offset - token.size(), token.size()) != token)
            return -1;
        offset -= token.size();
        if (offset == 0)
            return k;
    }
    return -1;
}

} // namespace

MapWordReader::MapWordReader(const Settings &settings)
{
    const auto add = [](QList<Word> &words, Kind kind, const QString &key,
                        const QStringList &aliases) {
        for (const QString &alias : aliases)
            words.append({kind, key, alias, AssetAnalyzer::tokens(alias).join(QString())});
    };
    // Packed rules, then channels, each in stored order: at one place and
    // one length the earlier keeps the word.
    for (auto it = settings.packedMaps.cbegin(); it != settings.packedMaps.cend(); ++it)
        add(m_mapWords, Kind::Packed, it.key(), it.value().aliases);
    for (auto it = settings.channelAliases.cbegin(); it != settings.channelAliases.cend(); ++it)
        add(m_mapWords, Kind::Channel, it.key(), it.value());
    add(m_mapWords, Kind::UnnamedMap, QString(), unnamedMapWords());
    add(m_previewWords, Kind::Preview, QString(), settings.previewNames);
}

const QStringList &MapWordReader::unnamedMapWords()
{
    static const QStringList words{QStringLiteral("cavity"),      QStringLiteral("bump"),
                                   QStringLiteral("translucency"), QStringLiteral("fuzz"),
                                   QStringLiteral("curvature"),   QStringLiteral("thickness")};
    return words;
}

bool MapWordReader::isFormatWord(QStringView token)
{
    static const char *const formats[] = {"png", "jpg", "jpeg", "exr", "tif",
                                          "tiff", "tga", "bmp", "hdr", "webp"};
    return std::any_of(std::begin(formats), std::end(formats),
                       [token](const char *format) { return token == QLatin1String(format); });
}

bool MapWordReader::onlyCopyWordsFrom(const QStringList &tokens, qsizetype first)
{
    const auto isNumber = [](QStringView text) {
        return !text.isEmpty()
            && std::all_of(text.begin(), text.end(),
                           [](QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; });
    };
    for (qsizetype i = first; i < tokens.size(); ++i) {
        const QString &token = tokens.at(i);
        const QString next = i + 1 < tokens.size() ? tokens.at(i + 1) : QString();
        if ((token == QLatin1String("open") && next == QLatin1String("gl"))
            || (token == QLatin1String("direct") && next == QLatin1String("x"))) {
            ++i;
            continue;
        }
        if (!AssetAnalyzer::resolutionLabel(token).isEmpty() || isFormatWord(token)
            || isNumber(token) || token == QLatin1String("lod")
            || (token.startsWith(QLatin1String("lod")) && isNumber(QStringView(token).mid(3)))
            || token == QLatin1String("gl") || token == QLatin1String("dx")
            || token == QLatin1String("opengl") || token == QLatin1String("directx"))
            continue;
        return false;
    }
    return true;
}

MapWordReader::Found MapWordReader::lastOf(const QStringList &tokens, const QList<Word> &words)
{
    Found found;
    // From the last token backwards; the first token at which any word ends
    // decides. There a word replaces the one found only when its spelling is
    // longer than that one as written, so "basecolor" keeps the place
    // against "base_color" and the earlier of two equal words stays.
    for (int end = int(tokens.size()) - 1; end >= 0 && !found.word; --end) {
        for (const Word &word : words) {
            if (word.joined.isEmpty()
                || (found.word && word.joined.size() <= found.word->written.size()))
                continue;
            const int start = spanEndingAt(tokens, end, word.joined);
            if (start >= 0)
                found = {&word, start, end};
        }
    }
    return found;
}

MapWordReader::Reading MapWordReader::read(const QStringList &tokens) const
{
    const Found map = lastOf(tokens, m_mapWords);
    const Found preview = lastOf(tokens, m_previewWords);
    // A preview word after the map's word makes a preview of the set, not a
    // map; before it, it is a word of the asset's name ("hero_sword_diff").
    // A word that is both keeps the map.
    const Found &chosen = preview.word && (!map.word || preview.end > map.end) ? preview : map;
    Reading reading;
    if (!chosen.word)
        return reading;
    reading.kind = chosen.word->kind;
    reading.key = chosen.word->key;
    reading.alias = chosen.word->written;
    for (int k = chosen.start; k <= chosen.end; ++k)
        reading.tokenIndices.append(k);
    reading.inPlace = onlyCopyWordsFrom(tokens, chosen.end + 1);
    return reading;
}
