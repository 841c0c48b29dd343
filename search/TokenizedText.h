#pragma once

#include "search/TokenizedTextView.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>

// One searchable string, split once so that re-filtering never tokenises
// again: its tokens joined together (`compact`), and where each token ends in
// that text. The tokens are slices of the one string.
class TokenizedText
{
public:
    TokenizedText() = default;
    explicit TokenizedText(const QStringList &tokens);

    const QString &compact() const { return m_compact; }
    qsizetype tokenCount() const { return m_tokenEnds.size(); }
    QStringView token(qsizetype i) const { return view().token(i); }
    QStringList tokens() const;
    TokenizedTextView view() const { return {m_compact, m_tokenEnds.constData(), m_tokenEnds.size()}; }

private:
    QString m_compact;
    QVarLengthArray<quint32, 6> m_tokenEnds;
};
