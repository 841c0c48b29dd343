#pragma once

#include <QString>
#include <QUrl>

// The remote services the online layer talks to. Each client takes its base
// in its constructor, so tests point it at a local server instead.
namespace OnlineEndpoints {

// The catalog service's API. Its real host is not known to this project;
// the placeholder under ".invalid" never resolves, so an unconfigured build
// reports the catalog as not configured instead of reaching a stranger's
// server.
inline QUrl trovexApiBase()
{
    return QUrl(QStringLiteral("https://catalog.trovex.invalid/api/v2"));
}

// Whether `host` is a stand-in that names no service: empty, or under the
// reserved ".invalid" domain, which never resolves (the placeholders above).
// A client given one has not been told where its service is.
inline bool isPlaceholderHost(const QString &host)
{
    return host.isEmpty() || host.compare(QLatin1String("invalid"), Qt::CaseInsensitive) == 0
        || host.endsWith(QLatin1String(".invalid"), Qt::CaseInsensitive);
}

// The catalog's web site, whose "/go?id=…" pages redirect to an asset's
// origin. Same placeholder host as its API.
inline QString trovexSiteHost()
{
    return QStringLiteral("catalog.trovex.invalid");
}

// Poly Haven's JSON API and its web site (asset pages live under "/a/<id>").
inline QUrl polyHavenApiBase()
{
    return QUrl(QStringLiteral("https://api.polyhaven.com"));
}

inline QUrl polyHavenSiteBase()
{
    return QUrl(QStringLiteral("https://polyhaven.com"));
}

// ambientCG: the API base (requests add "/api/v3/...") and the host of the
// site whose asset pages ("/a/<id>") the catalog links to.
inline QUrl ambientCgApiBase()
{
    return QUrl(QStringLiteral("https://ambientcg.com"));
}

inline QString ambientCgSiteHost()
{
    return QStringLiteral("ambientcg.com");
}

// Sketchfab: the API ("/v3/...") and the web site, whose model pages live
// under "/3d-models/<uid>".
inline QUrl sketchfabApiBase()
{
    return QUrl(QStringLiteral("https://api.sketchfab.com"));
}

inline QUrl sketchfabSiteBase()
{
    return QUrl(QStringLiteral("https://sketchfab.com"));
}

} // namespace OnlineEndpoints
