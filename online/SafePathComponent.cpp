#include "online/SafePathComponent.h"

namespace {

constexpr qsizetype MaxComponentBytes = 200;

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

qsizetype utf8Length(char32_t c)
{
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (c < 0x10000)
        return 3;
    return 4;
}

} // namespace

QString safePathComponent(const QString &text)
{
    QString cleaned;
    cleaned.reserve(text.size());
    for (const QChar ch : text) {
        if (!isControl(ch.unicode()))
            cleaned.append(ch);
    }
    cleaned = cleaned.trimmed();
    cleaned.replace(QLatin1Char('\\'), QLatin1Char('_'));
    cleaned.replace(QLatin1Char('/'), QLatin1Char('_'));
    cleaned.replace(QLatin1String(".."), QLatin1String("_"));

    // "." would name the parent folder itself; after the ".." rule only a
    // single dot can be left of a name made of dots.
    if (cleaned == QLatin1String("."))
        cleaned = QStringLiteral("_");

    // Cut at a code point boundary so a multi-byte letter is never split.
    qsizetype bytes = 0;
    qsizetype keep = 0;
    while (keep < cleaned.size()) {
        char32_t code = cleaned.at(keep).unicode();
        qsizetype units = 1;
        if (QChar::isHighSurrogate(code) && keep + 1 < cleaned.size()
            && cleaned.at(keep + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(cleaned.at(keep), cleaned.at(keep + 1));
            units = 2;
        }
        const qsizetype length = utf8Length(code);
        if (bytes + length > MaxComponentBytes)
            break;
        bytes += length;
        keep += units;
    }
    cleaned.truncate(keep);

    if (cleaned.isEmpty())
        return QStringLiteral("asset");
    return cleaned;
}
