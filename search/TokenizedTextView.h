#pragma once

#include <QStringView>
#include <QtGlobal>

// One tokenised text as the grid's matching reads it, wherever it is stored:
// its tokens joined together (`compact`) and where each token ends in that
// text. Refers to storage it does not own.
class TokenizedTextView
{
public:
    TokenizedTextView() = default;
    TokenizedTextView(QStringView compact, const quint32 *tokenEnds, qsizetype tokenCount)
        : m_compact(compact)
        , m_tokenEnds(tokenEnds)
        , m_tokenCount(tokenCount)
    {
    }

    QStringView compact() const { return m_compact; }
    qsizetype tokenCount() const { return m_tokenCount; }
    QStringView token(qsizetype i) const
    {
        const qsizetype start = i == 0 ? 0 : qsizetype(m_tokenEnds[i - 1]);
        return m_compact.sliced(start, qsizetype(m_tokenEnds[i]) - start);
    }

private:
    QStringView m_compact;
    const quint32 *m_tokenEnds = nullptr;
    qsizetype m_tokenCount = 0;
};
