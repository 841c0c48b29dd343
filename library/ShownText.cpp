#include "library/ShownText.h"

QString ShownText::bounded(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype kept = limit;
    if (kept > 0 && text.at(kept - 1).isHighSurrogate())
        --kept;
    QString cut;
    cut.reserve(kept + 1);
    cut.append(QStringView(text).left(kept));
    cut.append(kCutMark);
    return cut;
}

QStringList ShownText::bounded(const QStringList &texts, qsizetype limit)
{
    QStringList shown = texts;
    for (QString &text : shown) {
        if (text.size() > limit)
            text = bounded(text, limit);
    }
    return shown;
}
