/*
 * Reduces the state of several jobs to the one summary the indicator shows. The first busy kind in
 * a fixed order wins and the rest go unmentioned. A scan is put together by hand since it has no
 * total, while the other kinds pass through a helper that makes their counts fit for a progress
 * bar. Nothing is kept between calls.
 */
#include "app/BackgroundActivity.h"

#include <QLocale>

#include <algorithm>

namespace {

BackgroundActivity busy(const QString &label, int completed, int total)
{
    BackgroundActivity activity;
    activity.active = true;
    activity.label = label;
    // Counts are forced into range: 7 of 5 becomes 5 of 5, and -1 of 5 becomes 0 of 5. Without a
    // total there is no upper bound, so the count stays and the activity is indeterminate.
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
        activity.label = sources.regrouping ? QStringLiteral("Regrouping library")
                                            : QStringLiteral("Scanning library");
        activity.indeterminate = true;
        activity.detail = scanDetail(sources.scanFilesWalked, sources.scanAssetsFound);
        activity.scanAssetsFound = sources.scanAssetsFound;
        return activity;
    }
    if (sources.thumbnailsBusy)
        return busy(QStringLiteral("Generating thumbnails"), sources.thumbnailsCompleted,
                    sources.thumbnailsTotal);
    if (sources.aiBusy)
        return busy(QStringLiteral("AI tagging"), sources.aiCompleted, sources.aiTotal);
    // A total of 0 makes busy() indeterminate while contacting; later, 3,500 imported reads as
    // 3000 of 3000.
    if (sources.catalogBusy)
        return busy(QStringLiteral("Updating online catalog"), sources.catalogImported,
                    sources.catalogContacting ? 0 : kCatalogSyncTarget);
    return {};
}

QString BackgroundActivity::scanDetail(qint64 filesWalked, qint64 assetsFound)
{
    // An asset count of 0 is a known count, so 0 and 0 still gives text.
    if (filesWalked <= 0 && assetsFound < 0)
        return {};
    // The window's texts are English; so are its digit groups.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const auto counted = [&english](qint64 count, const char *one, const char *many) {
        return QStringLiteral("%1 %2").arg(english.toString(count),
                                           QLatin1String(count == 1 ? one : many));
    };
    QString text = counted(std::max<qint64>(filesWalked, 0), "file", "files");
    if (assetsFound >= 0)
        text += QStringLiteral(" \u00b7 ") + counted(assetsFound, "asset", "assets");
    return text;
}
