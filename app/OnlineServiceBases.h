#pragma once

#include "online/OnlineEndpoints.h"

#include <QString>
#include <QUrl>

class QSettings;

// Where the controller's online services send their requests and which hosts
// their page links are recognised on. The defaults are the real services;
// tests point every one of them at a local HTTPS server.
struct OnlineServiceBases
{
    QUrl catalogApi = OnlineEndpoints::trovexApiBase();
    QString catalogSiteHost = OnlineEndpoints::trovexSiteHost();
    QUrl polyHavenApi = OnlineEndpoints::polyHavenApiBase();
    QUrl polyHavenSite = OnlineEndpoints::polyHavenSiteBase();
    QUrl ambientCgApi = OnlineEndpoints::ambientCgApiBase();
    QString ambientCgSiteHost = OnlineEndpoints::ambientCgSiteHost();
    QUrl sketchfabApi = OnlineEndpoints::sketchfabApiBase();
    QUrl sketchfabSite = OnlineEndpoints::sketchfabSiteBase();

    // What a controller built without explicit bases uses: the real services,
    // unless the program replaced them first (test programs point them at a
    // closed local port, so no test reaches the internet).
    static OnlineServiceBases processDefault();
    static void setProcessDefault(const OnlineServiceBases &bases);

    // `builtIn` with the catalog's addresses the settings file sets
    // ("endpoints/catalogApiBase", "endpoints/catalogSiteHost"); a key that
    // is absent or refused keeps the built-in address (EndpointSettings).
    static OnlineServiceBases withEndpointSettings(OnlineServiceBases builtIn,
                                                   QSettings *settings = nullptr);
};
