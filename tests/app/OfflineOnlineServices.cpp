// Linked into every program that builds a controller without naming its
// online bases: before main() runs, every online service is pointed at a
// closed local port, so a search text or the catalog's start-up never sends
// a request to the internet. Tests that talk to a fake service pass its
// bases to the controller explicitly.
#include "app/OnlineServiceBases.h"

namespace {

const bool offline = [] {
    const QUrl closed(QStringLiteral("https://127.0.0.1:9"));
    OnlineServiceBases bases;
    bases.catalogApi = QUrl(QStringLiteral("https://127.0.0.1:9/api/v2"));
    bases.catalogSiteHost = QStringLiteral("127.0.0.1");
    bases.polyHavenApi = closed;
    bases.polyHavenSite = closed;
    bases.ambientCgApi = closed;
    bases.ambientCgSiteHost = QStringLiteral("127.0.0.1");
    bases.sketchfabApi = closed;
    bases.sketchfabSite = closed;
    OnlineServiceBases::setProcessDefault(bases);
    return true;
}();

} // namespace
