/*
 * Holds one process-wide set of service addresses and overlays the catalog's two from settings.
 */
#include "app/OnlineServiceBases.h"

#include "library/EndpointSettings.h"

namespace {

OnlineServiceBases &processBases()
{
    // Built on the first call, so the defaults are not evaluated during static initialization.
    static OnlineServiceBases bases;
    return bases;
}

} // namespace

OnlineServiceBases OnlineServiceBases::processDefault()
{
    // Returns a copy: a later setProcessDefault() does not alter sets already handed out.
    return processBases();
}

void OnlineServiceBases::setProcessDefault(const OnlineServiceBases &bases)
{
    processBases() = bases;
}

OnlineServiceBases OnlineServiceBases::withEndpointSettings(OnlineServiceBases builtIn,
                                                           QSettings *settings)
{
    builtIn.catalogApi =
        EndpointSettings::url(EndpointSettings::catalogApiBaseKey(), builtIn.catalogApi, settings);
    builtIn.catalogSiteHost = EndpointSettings::host(EndpointSettings::catalogSiteHostKey(),
                                                     builtIn.catalogSiteHost, settings);
    return builtIn;
}
