#include "app/BackgroundActivity.h"

#include <algorithm>

namespace {

BackgroundActivity busy(const QString &label, int completed, int total)
{
    BackgroundActivity activity;
    activity.active = true;
    activity.label = label;
    activity.completed = std::max(completed, 0);
    activity.total = std::max(total, 0);
    activity.indeterminate = activity.total < 1;
    if (!activity.indeterminate)
        activity.completed = std::min(activity.completed, activity.total);
    return activity;
}

} // namespace

BackgroundActivity BackgroundActivity::choose(const Sources &sources)
{
    if (sources.scanning) {
        BackgroundActivity activity;
        activity.active = true;
        activity.label = QStringLiteral("Scanning library");
        activity.indeterminate = true;
        return activity;
    }
    if (sources.thumbnailsBusy)
        return busy(QStringLiteral("Generating thumbnails"), sources.thumbnailsCompleted,
                    sources.thumbnailsTotal);
    if (sources.aiBusy)
        return busy(QStringLiteral("AI tagging"), sources.aiCompleted, sources.aiTotal);
    if (sources.catalogBusy)
        return busy(QStringLiteral("Updating online catalog"), sources.catalogImported,
                    kCatalogSyncTarget);
    return {};
}
