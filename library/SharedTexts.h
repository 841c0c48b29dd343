#pragma once

#include <QSet>
#include <QString>

// Hands out one shared copy of each distinct text: a library's folders, tags
// and category paths repeat across thousands of assets, and each row read from
// the database or normalised is otherwise a string of its own. Not thread-safe:
// one per reading pass.
class SharedTexts
{
public:
    // The held copy equal to `text`; `text` itself is kept when it is new.
    QString get(const QString &text)
    {
        if (text.isEmpty())
            return text;
        const auto found = m_texts.constFind(text);
        if (found != m_texts.cend())
            return *found;
        m_texts.insert(text);
        return text;
    }

private:
    QSet<QString> m_texts;
};
