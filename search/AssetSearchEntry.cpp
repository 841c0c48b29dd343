/*
 * Packs the tokenised texts of one asset into two blocks and reads them back as views. A nested
 * builder gathers characters and 32-bit layout values, then narrows the values to 16-bit units
 * when they all fit. Construction and tag replacement both count first, then add name, file names
 * and tags in that order, since readers find a text purely by its index.
 */
#include "search/AssetSearchEntry.h"

#include <algorithm>

namespace {

// Values ahead of the table of record starts: file name count, tag count and folded name length.
constexpr qsizetype Header = 3;

} // namespace

// Fills both blocks of an entry in one pass: the characters allocated once at
// their final size, the layout's values gathered first to choose its width.
class AssetSearchEntry::Builder
{
public:
    // The counts must match the add() calls that follow: the start table is sized here, and one
    // text too many would overwrite the first record. The reserve covers one start per text plus
    // one end per token.
    Builder(QStringView foldedName, qsizetype fileNames, qsizetype tags, qsizetype characters,
            qsizetype tokens)
    {
        const qsizetype texts = 1 + fileNames + tags;
        m_chars.reserve(foldedName.size() + characters);
        m_chars.append(foldedName);
        m_layout.reserve(Header + texts + 1 + texts + tokens);
        m_layout.append(quint32(fileNames));
        m_layout.append(quint32(tags));
        m_layout.append(quint32(foldedName.size()));
        m_layout.resize(Header + texts + 1);
    }

    void add(const QStringList &tokens)
    {
        beginText();
        quint32 end = 0;
        for (const QString &token : tokens) {
            m_chars.append(token);
            end += quint32(token.size());
            m_layout.append(end);
        }
    }

    // Token ends are rebuilt as distances from the start of the compact text, giving the same
    // record as the token list overload.
    void add(const TokenizedTextView &text)
    {
        beginText();
        m_chars.append(text.compact());
        for (qsizetype i = 0; i < text.tokenCount(); ++i)
            m_layout.append(quint32(text.token(i).constEnd() - text.compact().constBegin()));
    }

    AssetSearchEntry finish()
    {
        // The closing slot lets the last text's token count be found like the others, by
        // subtracting neighbouring starts. Folded name "oak", name token "oak" and a tag of
        // "wood", "old" give 0 1 3, starts 6 8 11, then records 3 3 and 6 4 7.
        m_layout[Header + m_texts] = quint32(m_layout.size());
        // A single value above 65535 widens the whole layout, so value() can index it with one
        // fixed stride.
        const bool wide = std::any_of(m_layout.cbegin(), m_layout.cend(),
                                      [](quint32 value) { return value > 0xffff; });
        QList<quint16> layout;
        layout.reserve(1 + (wide ? 2 : 1) * m_layout.size());
        layout.append(wide ? 1 : 0);
        for (const quint32 value : std::as_const(m_layout)) {
            layout.append(quint16(value & 0xffff));
            if (wide)
                layout.append(quint16(value >> 16));
        }
        AssetSearchEntry entry;
        entry.m_chars = std::move(m_chars);
        entry.m_layout = std::move(layout);
        return entry;
    }

private:
    void beginText()
    {
        m_layout[Header + m_texts] = quint32(m_layout.size());
        ++m_texts;
        m_layout.append(quint32(m_chars.size()));
    }

    QString m_chars;
    QList<quint32> m_layout;
    qsizetype m_texts = 0;
};

namespace {

void countTokens(const QStringList &tokens, qsizetype *characters, qsizetype *count)
{
    for (const QString &token : tokens)
        *characters += token.size();
    *count += tokens.size();
}

} // namespace

AssetSearchEntry::AssetSearchEntry(const QString &foldedName, const QStringList &nameTokens,
                                   const QList<QStringList> &fileNameTokens, const QList<QStringList> &tagTokens)
{
    qsizetype characters = 0;
    qsizetype tokens = 0;
    countTokens(nameTokens, &characters, &tokens);
    for (const QStringList &text : fileNameTokens)
        countTokens(text, &characters, &tokens);
    for (const QStringList &text : tagTokens)
        countTokens(text, &characters, &tokens);
    Builder builder(foldedName, fileNameTokens.size(), tagTokens.size(), characters, tokens);
    builder.add(nameTokens);
    for (const QStringList &text : fileNameTokens)
        builder.add(text);
    for (const QStringList &text : tagTokens)
        builder.add(text);
    *this = builder.finish();
}

TokenizedTextView AssetSearchEntry::text(qsizetype i) const
{
    if (i < 0 || i >= textCount())
        return {};
    const qsizetype record = value(Header + i);
    // The record holds one start and then the ends, hence the extra 1: with starts 8 and 11 there
    // are 2 tokens.
    const qsizetype tokenCount = value(Header + 1 + i) - record - 1;
    const qsizetype start = value(record);
    // The last token's end is the text's length. Without tokens that slot would be the start
    // itself, so zero is used.
    const qsizetype length = tokenCount == 0 ? 0 : value(record + tokenCount);
    const bool isWide = wide();
    // Skips the width mark and the record's start. The view points into this entry's blocks, so it
    // must not outlive them.
    const quint16 *tokenEnds = m_layout.constData() + 1 + (isWide ? 2 : 1) * (record + 1);
    return {QStringView(m_chars).sliced(start, length), tokenEnds, tokenCount, isWide};
}

AssetSearchEntry AssetSearchEntry::withTags(const QList<QStringList> &tagTokens) const
{
    const qsizetype kept = 1 + fileNameCount();
    qsizetype characters = 0;
    qsizetype tokens = 0;
    for (qsizetype i = 0; i < kept; ++i) {
        const TokenizedTextView view = text(i);
        characters += view.compact().size();
        tokens += view.tokenCount();
    }
    for (const QStringList &tag : tagTokens)
        countTokens(tag, &characters, &tokens);
    Builder builder(foldedName(), fileNameCount(), tagTokens.size(), characters, tokens);
    for (qsizetype i = 0; i < kept; ++i)
        builder.add(text(i));
    for (const QStringList &tag : tagTokens)
        builder.add(tag);
    return builder.finish();
}
