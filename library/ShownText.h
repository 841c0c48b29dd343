#pragma once

#include "library/EditLimits.h"

#include <QString>
#include <QStringList>

// Texts of the library (names, folders, paths, tags) as the views lay them
// out. Laying a text out costs the GUI thread its length, so a row written by
// an older version or by another program (a tag of megabytes) must not reach
// a view whole: each text is cut here, where a model or the controller hands
// it to QML, to a length past anything the library writes itself. A cut text
// ends in "…"; the row itself keeps the whole text. Any thread.
class ShownText
{
public:
    // Past the longest path Linux names (4,096 bytes): a name, a folder or a
    // path of a real file is never cut.
    static constexpr qsizetype kMaxLength = 4096;
    // A tag is shown whole up to the longest one the library takes.
    static constexpr qsizetype kMaxTagLength = EditLimits::kMaxTagLength;
    static constexpr char16_t kCutMark = u'\u2026';

    // `text` itself when it is at most `limit` long; otherwise its first
    // `limit` characters (never half a surrogate pair) followed by "…".
    static QString bounded(const QString &text, qsizetype limit = kMaxLength);
    static QStringList bounded(const QStringList &texts, qsizetype limit = kMaxLength);
    static QString boundedTag(const QString &tag) { return bounded(tag, kMaxTagLength); }
};
