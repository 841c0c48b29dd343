/*
 * Judges a link by its parsed parts, whichever overload receives it.
 */
#include "app/SafeWebLink.h"

bool SafeWebLink::isOpenable(const QUrl &url)
{
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
           && !url.host().isEmpty() && url.userInfo().isEmpty();
}

bool SafeWebLink::isOpenable(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Surrounding whitespace is refused rather than trimmed, so the text passes exactly as given.
    if (trimmed.isEmpty() || trimmed != text)
        return false;
    return isOpenable(QUrl(text, QUrl::StrictMode));
}
