#pragma once

#include <QStringView>
#include <QtGlobal>

// One tokenised text as the grid's matching reads it, wherever it is stored:
// its tokens joined together (`compact`) and where each token ends in that
// text. Refers to storage it does not own. The ends are 16-bit units: one
// per end, or two (low half first) when `wide`.
class TokenizedTextView
{
public:
    TokenizedTextView() = default;
    TokenizedTextView(QStringView compact, const quint16 *tokenEnds, qsizetype tokenCount, bool wide)
        : m_compact(compact)
        , m_tokenEnds(tokenEnds)
        , m_tokenCount(tokenCount)
        , m_wide(wide)
    {
    }

    QStringView compact() const { return m_compact; }
    qsizetype tokenCount() const { return m_tokenCount; }
    QStringView token(qsizetype i) const
    {
        const qsizetype start = i == 0 ? 0 : tokenEnd(i - 1);
        return m_compact.sliced(start, tokenEnd(i) - start);
    }

private:
    qsizetype tokenEnd(qsizetype i) const
    {
        if (!m_wide)
            return m_tokenEnds[i];
        return qsizetype(m_tokenEnds[2 * i]) | qsizetype(m_tokenEnds[2 * i + 1]) << 16;
    }

    QStringView m_compact;
    const quint16 *m_tokenEnds = nullptr;
    qsizetype m_tokenCount = 0;
    bool m_wide = false;
};
