#pragma once

#include <QString>

// The one-kind-at-a-time summary of background work shown by the activity
// indicator: scanning first, then thumbnails, AI tagging and the online
// catalog. choose() is a pure function of the sources, so the priority rule
// is tested without a controller.
struct BackgroundActivity
{
    // What each kind of work reports; a kind whose service does not exist
    // yet stays idle.
    struct Sources
    {
        bool scanning = false;
        bool thumbnailsBusy = false;
        int thumbnailsCompleted = 0;
        int thumbnailsTotal = 0;
        bool aiBusy = false;
        int aiCompleted = 0;
        int aiTotal = 0;
        bool catalogBusy = false;
        int catalogImported = 0;
    };

    static constexpr int kCatalogSyncTarget = 3000;

    bool active = false;
    QString label = idleLabel();
    int completed = 0;
    int total = 0;
    bool indeterminate = false;

    static QString idleLabel() { return QStringLiteral("Library up to date"); }
    static BackgroundActivity choose(const Sources &sources);

    bool operator==(const BackgroundActivity &other) const = default;
};
