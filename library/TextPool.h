#pragma once

#include <QSet>
#include <QString>

// Hands out one shared copy of texts that repeat across many rows (folders,
// kinds, channels, signatures), so a large library is held once in memory.
// A few recent texts are tried before any hashing: rows of one folder come
// together, and kinds, channels and extensions take a handful of values that
// mostly arrive shared already.
class TextPool
{
public:
    QString operator()(const QString &text)
    {
        if (text.isEmpty())
            return text;
        for (const QString &recent : m_recent) {
            if (text.isSharedWith(recent) || text == recent)
                return recent;
        }
        const auto it = m_texts.constFind(text);
        const QString kept = it != m_texts.constEnd() ? *it : text;
        if (it == m_texts.constEnd())
            m_texts.insert(text);
        m_recent[m_nextRecent] = kept;
        m_nextRecent = (m_nextRecent + 1) % kRecent;
        return kept;
    }

private:
    static constexpr int kRecent = 8;
    QSet<QString> m_texts;
    QString m_recent[kRecent];
    int m_nextRecent = 0;
};
