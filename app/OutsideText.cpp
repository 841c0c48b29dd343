#include "app/OutsideText.h"

#include <algorithm>

namespace {

bool dropped(char16_t c)
{
    if (c == u'\n')
        return false;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return true;
    // Direction embeddings, overrides and isolates can make a message read
    // as something else.
    return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e
           || c == 0x200f || c == 0xfeff;
}

} // namespace

QString OutsideText::sanitized(const QString &text, int maxLength)
{
    QString clean;
    clean.reserve(std::min<qsizetype>(text.size(), qsizetype(maxLength) + 1));
    for (const QChar c : text) {
        if (dropped(c.unicode()) || (clean.isEmpty() && c.isSpace()))
            continue;
        clean.append(c);
        // Enough to know the text is cut; a huge reply is not copied whole.
        if (maxLength > 0 && clean.size() > maxLength)
            break;
    }
    clean = clean.trimmed();
    if (maxLength > 0 && clean.size() > maxLength) {
        qsizetype cut = maxLength - 1;
        // Never split a surrogate pair.
        if (cut > 0 && clean.at(cut - 1).isHighSurrogate())
            --cut;
        clean = clean.left(cut).trimmed() + QChar(0x2026);
    }
    return clean;
}
