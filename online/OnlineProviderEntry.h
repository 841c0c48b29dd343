#pragma once

#include <QString>

// One creator (asset site) of the catalog that the application supports, as
// the provider registry file describes it.
struct OnlineProviderEntry
{
    QString creator;        // catalog slug, or the creator's numeric catalog id as decimal text; trimmed
    QString displayName;    // trimmed
    bool enabledByDefault = false;
    int priority = 0;
    QString nativeDownload; // built-in provider id ("polyhaven", "ambientcg"); empty when none
    QString description;    // trimmed; empty when the file gives none
};
