/*
 * Joins tokens into one string with cumulative end offsets, from which each can be cut again.
 */
#include "search/TokenizedText.h"

TokenizedText::TokenizedText(const QStringList &tokens)
    : m_compact(tokens.join(QString()))
{
    m_tokenEnds.reserve(2 * tokens.size());
    quint32 end = 0;
    for (const QString &token : tokens) {
        end += quint32(token.size());
        // Tokens ab and cde store 2, 0, 5, 0.
        m_tokenEnds.append(quint16(end & 0xffff));
        m_tokenEnds.append(quint16(end >> 16));
    }
}

QStringList TokenizedText::tokens() const
{
    QStringList result;
    result.reserve(tokenCount());
    for (qsizetype i = 0; i < tokenCount(); ++i)
        result.append(token(i).toString());
    return result;
}
