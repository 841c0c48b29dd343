/*
 * Reads endpoint overrides from the settings and falls back to the caller's built-in value. url()
 * and host() both fetch the text through storedText(), check it with acceptedUrl() or
 * acceptedHost(), and warn only when a value was present but refused. acceptedHost() itself builds
 * on acceptedUrl(), so both kinds of value pass the same address checks.
 */
#include "library/EndpointSettings.h"

#include <QDebug>
#include <QSettings>
#include <QStringList>

#include <memory>

namespace {

QString fullKey(const QString &name)
{
    return QStringLiteral("endpoints/") + name;
}

// The key's text; `present` tells a refused value from no value at all. A
// list (an INI value with a comma) is present but never an address.
QString storedText(QSettings *settings, const QString &name, bool *present)
{
    // Owns the settings object opened here until the function returns; one handed in stays the
    // caller's.
    std::unique_ptr<QSettings> own;
    if (!settings) {
        own = std::make_unique<QSettings>();
        settings = own.get();
    }
    const QVariant value = settings->value(fullKey(name));
    *present = false;
    if (!value.isValid())
        return QString();
    if (value.userType() == QMetaType::QStringList) {
        *present = true;
        return QString();
    }
    // Blank text counts as absent, so clearing a key brings back the built-in value without a
    // warning.
    const QString text = value.toString().trimmed();
    *present = !text.isEmpty();
    return text;
}

// Names the key only: a refused value may hold a password.
void warnRefused(const QString &name, const QString &what, const QString &builtIn)
{
    qWarning().noquote() << QStringLiteral("Settings: %1 is not %2; using the built-in %3")
                                .arg(fullKey(name), what, builtIn);
}

} // namespace

QUrl EndpointSettings::acceptedUrl(const QString &text)
{
    // Strict parsing refuses malformed text that QUrl's default tolerant mode would try to
    // correct.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0
        || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery()
        || url.hasFragment())
        return QUrl();
    return url;
}

QString EndpointSettings::acceptedHost(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QString();
    const bool written = trimmed.contains(QLatin1String("://"));
    const QUrl url = acceptedUrl(written ? trimmed : QStringLiteral("https://") + trimmed);
    // A host names a host: a path or a port would be silently dropped.
    if (!url.isValid() || url.port() != -1
        || !(url.path().isEmpty() || url.path() == QLatin1String("/")))
        return QString();
    return url.host().toLower();
}

QUrl EndpointSettings::url(const QString &name, const QUrl &builtIn, QSettings *settings)
{
    bool present = false;
    const QString text = storedText(settings, name, &present);
    if (!present)
        return builtIn;
    // A stored list arrives here as empty text with `present` set, fails the check and so gets the
    // warning.
    const QUrl accepted = acceptedUrl(text);
    if (accepted.isValid())
        return accepted;
    warnRefused(name, QStringLiteral("an HTTPS address without user information"),
                builtIn.toString());
    return builtIn;
}

QString EndpointSettings::host(const QString &name, const QString &builtIn, QSettings *settings)
{
    bool present = false;
    const QString text = storedText(settings, name, &present);
    if (!present)
        return builtIn;
    const QString accepted = acceptedHost(text);
    if (!accepted.isEmpty())
        return accepted;
    warnRefused(name, QStringLiteral("a host name (or an HTTPS address of a host alone)"),
                builtIn);
    return builtIn;
}
