#pragma once

#include <QString>
#include <QtGlobal>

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
        // The scan only regroups stored rows under new rules.
        bool regrouping = false;
        qint64 scanFilesWalked = 0;
        qint64 scanAssetsFound = -1; // -1 while no folder of the scan has its assets
        bool thumbnailsBusy = false;
        int thumbnailsCompleted = 0;
        int thumbnailsTotal = 0;
        bool aiBusy = false;
        int aiCompleted = 0;
        int aiTotal = 0;
        bool catalogBusy = false;
        int catalogImported = 0;
        // Busy before the first page was asked for: the service may not even
        // answer, so no count of imported assets is shown yet.
        bool catalogContacting = false;
    };

    static constexpr int kCatalogSyncTarget = 3000;

    bool active = false;
    QString label = idleLabel();
    int completed = 0;
    int total = 0;
    bool indeterminate = false;
    // The counts of a kind without a known total, in words ("48,210 files ·
    // 8,514 assets" while a scan runs); empty otherwise.
    QString detail;
    // While a scan runs: the assets its folders have so far, -1 before any
    // folder has them (the list shows them only when the scan ends).
    qint64 scanAssetsFound = -1;

    static QString idleLabel() { return QStringLiteral("Library up to date"); }
    static BackgroundActivity choose(const Sources &sources);
    // A scan's counts as the window shows them; empty before the first file.
    static QString scanDetail(qint64 filesWalked, qint64 assetsFound);

    bool operator==(const BackgroundActivity &other) const = default;
};
