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
    QStringView token(qsizetype i) const { return view().token(i); }
    QStringList tokens() const;
    qsizetype tokenCount() const { return m_tokenEnds.size() / 2; }
    TokenizedTextView view() const { return {m_compact, m_tokenEnds.constData(), tokenCount(), true}; }

private:
    QString m_compact;
    QVarLengthArray<quint16, 12> m_tokenEnds; // two halves per end, low first
};
