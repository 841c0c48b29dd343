#include "search/TokenizedText.h"

TokenizedText::TokenizedText(const QStringList &tokens)
    : m_compact(tokens.join(QString()))
{
    m_tokenEnds.reserve(tokens.size());
    quint32 end = 0;
    for (const QString &token : tokens) {
        end += quint32(token.size());
        m_tokenEnds.append(end);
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
