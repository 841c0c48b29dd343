#pragma once

#include <QString>
#include <QUrl>

class QSettings;

// The addresses of the online services a user may set in the settings file,
// under the group "endpoints" (for example "endpoints/catalogApiBase"). A
// value is taken only when it is an HTTPS address with a host and no user
// name or password, and, for a base, no query or fragment; anything else
// keeps the built-in address the caller passes and logs one warning naming
// the key. An absent or blank key keeps it silently. Read once at start, on
// the thread that starts the program; every call opens its own settings
// object unless the caller hands one in.
class EndpointSettings
{
public:
    EndpointSettings() = delete;

    // The keys the program reads (the part after "endpoints/").
    static QString catalogApiBaseKey() { return QStringLiteral("catalogApiBase"); }
    static QString catalogSiteHostKey() { return QStringLiteral("catalogSiteHost"); }
    static QString announcementFeedKey() { return QStringLiteral("announcementFeed"); }

    // "endpoints/<name>" as an HTTPS address, else `builtIn`.
    static QUrl url(const QString &name, const QUrl &builtIn, QSettings *settings = nullptr);
    // "endpoints/<name>" as a host name, written bare ("catalog.example.com")
    // or as an HTTPS address with nothing after its host; else `builtIn`.
    static QString host(const QString &name, const QString &builtIn, QSettings *settings = nullptr);

    // The address `text` stands for, or an invalid URL when it is not one the
    // program may use: HTTPS, a host, no user information, no query, no
    // fragment.
    static QUrl acceptedUrl(const QString &text);
    // The host `text` names (lower-cased), or an empty text.
    static QString acceptedHost(const QString &text);
};
