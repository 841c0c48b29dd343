#pragma once

#include <QUrl>

// The one test a link from the network passes before the desktop opens it or
// a request follows it: HTTPS, a host, and no user name or password that
// could disguise where it leads.
class SafeWebLink
{
public:
    SafeWebLink() = delete;

    static bool isOpenable(const QUrl &url);
    // Parses `text` strictly; anything that does not parse fails.
    static bool isOpenable(const QString &text);
};
