#pragma once

#include "search/TokenizedTextView.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the asset grid's own text filter matches for one asset: its name,
// its member file names and its tags, each tokenised. Taxonomy memberships
// are not searched. Beside them, the case-folded name the grid sorts by.
//
// The grid holds one of these per asset of the library, so all of an asset's
// texts live in two blocks: every text's tokens joined one after another,
// and a table of where each text and each of its tokens ends. One text and
// one list per text cost several times the characters themselves at
// 100,000 assets. Copies share the blocks.
class AssetSearchEntry
{
public:
    AssetSearchEntry() = default;
    // From the tokens of the name, of each file name and of each tag.
    AssetSearchEntry(const QString &foldedName, const QStringList &nameTokens,
                     const QList<QStringList> &fileNameTokens, const QList<QStringList> &tagTokens);

    QStringView foldedName() const { return QStringView(m_chars).first(value(2)); }

    TokenizedTextView name() const { return text(0); }
    qsizetype fileNameCount() const { return value(0); }
    TokenizedTextView fileName(qsizetype i) const { return text(1 + i); }
    qsizetype tagCount() const { return value(1); }
    TokenizedTextView tag(qsizetype i) const { return text(1 + fileNameCount() + i); }

    // Every text in order: the name, the file names, the tags.
    qsizetype textCount() const { return m_layout.isEmpty() ? 0 : 1 + fileNameCount() + tagCount(); }
    TokenizedTextView text(qsizetype i) const;

    // The same names and file names with these tags.
    AssetSearchEntry withTags(const QList<QStringList> &tagTokens) const;

    // True when both refer to the same blocks (one was copied from the other).
    bool sharesStorageWith(const AssetSearchEntry &other) const
    {
        return m_layout.constData() == other.m_layout.constData();
    }

private:
    class Builder;

    bool wide() const { return !m_layout.isEmpty() && m_layout.at(0) != 0; }
    // The layout's value `k` (0 for an empty entry).
    qsizetype value(qsizetype k) const
    {
        if (m_layout.isEmpty())
            return 0;
        if (m_layout.at(0) == 0)
            return m_layout.at(1 + k);
        return qsizetype(m_layout.at(1 + 2 * k)) | qsizetype(m_layout.at(2 + 2 * k)) << 16;
    }

    // The folded name, then every text's tokens.
    QString m_chars;
    // After a width mark (0: one 16-bit unit per value, 1: two, low half
    // first; nearly every asset needs only one), the values: file name
    // count, tag count, folded name length, where each text's record starts
    // (one more for the end), then per text: where its characters start in
    // m_chars and where each token ends, counted from that start.
    QList<quint16> m_layout;
};
