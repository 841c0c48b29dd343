#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>

// One searchable string of the asset grid, split once so that re-filtering
// never tokenises again: its name tokens joined together (`compact`), and where
// each token ends in that text. The tokens are slices of the one string: the
// grid keeps one of these per name, file name and tag of every asset, and one
// allocation each keeps a large library's index small and quick to build.
class TokenizedText
{
public:
    TokenizedText() = default;
    explicit TokenizedText(const QStringList &tokens);

    const QString &compact() const { return m_compact; }
    qsizetype tokenCount() const { return m_tokenEnds.size(); }
    QStringView token(qsizetype i) const
    {
        const qsizetype start = i == 0 ? 0 : m_tokenEnds[i - 1];
        return QStringView(m_compact).mid(start, m_tokenEnds[i] - start);
    }
    QStringList tokens() const;

private:
    QString m_compact;
    QVarLengthArray<qint32, 6> m_tokenEnds;
};
