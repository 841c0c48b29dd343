// The selected asset's files list (cached, then from the network) and the
// choices resting on it: resolution, format, preferred image format, the
// package rows and the designated package.

#include "online/polyhaven/PolyHavenProvider.h"

#include "online/DownloadManager.h"
#include "online/SafePathComponent.h"

#include <QDebug>
#include <QSet>

#include <algorithm>
#include <limits>

namespace {

// Shared by loadCachedVariants and applyFiles, which must agree on the name for a stored answer to
// be found again.
QString filesCacheName(const QString &assetId)
{
    return QStringLiteral("files_") + safePathComponent(assetId) + QStringLiteral(".json");
}

// Packages match a resolution trimmed and case-folded; the choices follow
// the same rule so a choice always has its package.
QString resolutionKey(const QString &resolution)
{
    return resolution.trimmed().toCaseFolded();
}

QVariantMap choice(const QString &value, const QString &label)
{
    return QVariantMap{{QStringLiteral("value"), value}, {QStringLiteral("label"), label}};
}

// The choice spelled like text (ignoring case), or an empty text.
QString matchingChoice(const QStringList &choices, const QString &text)
{
    // Returns the list's own spelling, not the caller's: asking for "PNG" in a list with "png"
    // gives "png". The setters store this result, so what they keep is an entry of the list.
    for (const QString &value : choices) {
        if (value.compare(text, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QString();
}

} // namespace

// A missing, damaged or empty cache changes nothing and reports nothing. A usable one takes the
// same path through takeVariants as the network's answer, which may replace it later.
void PolyHavenProvider::loadCachedVariants(const QString &assetId)
{
    const std::optional<QByteArray> bytes = readCache(filesCacheName(assetId));
    if (!bytes)
        return;
    QList<OnlineAssetVariant> parsed = parseFiles(QJsonDocument::fromJson(*bytes));
    if (parsed.isEmpty())
        return;
    // parseFiles sees only the document, so the id is put on each variant here, before
    // takeVariants copies the list.
    for (OnlineAssetVariant &variant : parsed)
        variant.assetId = assetId;
    takeVariants(assetId, parsed);
}

void PolyHavenProvider::applyFiles(const QString &assetId, const QJsonDocument &document)
{
    QString error;
    QList<OnlineAssetVariant> parsed = parseFiles(document, &error);
    // Returning here leaves the cache file and the variants on show untouched, so a failed refresh
    // does not take away a list loaded earlier.
    if (parsed.isEmpty()) {
        emit providerError(error, true);
        return;
    }
    qInfo().noquote() << "Online parsed variants provider=Poly Haven asset=" + assetId
                             + " count=" + QString::number(parsed.size());
    for (OnlineAssetVariant &variant : parsed)
        variant.assetId = assetId;
    // Cached even when another asset is selected by now: selecting it again
    // then shows this answer at once.
    writeCache(filesCacheName(assetId), document.toJson(QJsonDocument::Indented));
    takeVariants(assetId, parsed);
}

// Both sources of variants end here. The order matters: the default resolution is derived from
// assetVariants, and the formats from both, so each must be set before the next is worked out.
void PolyHavenProvider::takeVariants(const QString &assetId,
                                     const QList<OnlineAssetVariant> &variants)
{
    if (assetId != selectedAssetId)
        return;
    assetVariants = variants;
    // A resolution shown from the cache (or chosen by the user) survives the
    // network's list, even when that list no longer has it.
    if (selectedResolution.isEmpty())
        selectedResolution = defaultResolution(assetVariants);
    const QStringList formats = formatChoices(selectedResolution);
    // Assets that are not models have no format choices, and then selectedFormat stays as it is.
    if (!formats.isEmpty()) {
        const QString kept = matchingChoice(formats, selectedFormat);
        // The old format survives only if the user picked it and the new list still has it;
        // otherwise the default applies. A picked "fbx" is kept as "FBX" if the list spells it so,
        // while a format that was itself a default is worked out anew.
        selectedFormat = formatChosen && !kept.isEmpty() ? kept : defaultFormatChoice(formats);
    }
    assetModel.setVariants(assetId, int(assetVariants.size()));
    emit variantsChanged();
}

// Gives the distinct formats of one resolution, best ranked first. The result is empty for
// anything but a model type, and callers take that as "no format to choose".
QStringList PolyHavenProvider::formatChoices(const QString &resolution) const
{
    if (!isModelAssetType(selectedAssetType) || resolution.isEmpty())
        return QStringList();
    const QString key = resolutionKey(resolution);
    QStringList formats;
    QSet<QString> seen;
    for (const OnlineAssetVariant &variant : assetVariants) {
        if (variant.format.isEmpty() || resolutionKey(variant.resolution) != key)
            continue;
        // Formats differing only in case count as one, and the spelling met first is the one
        // shown.
        const QString folded = variant.format.toCaseFolded();
        if (seen.contains(folded))
            continue;
        seen.insert(folded);
        formats.append(variant.format);
    }
    const QString preferred = preferredImageFormat;
    // preferredFormatRank decides first, with the lower rank in front, and equal ranks are ordered
    // by case-folded name. The order therefore depends on the preferred image format and changes
    // with it.
    std::stable_sort(formats.begin(), formats.end(), [&preferred](const QString &a, const QString &b) {
        const int rankA = preferredFormatRank(a, preferred);
        const int rankB = preferredFormatRank(b, preferred);
        if (rankA != rankB)
            return rankA < rankB;
        return a.toCaseFolded() < b.toCaseFolded();
    });
    return formats;
}

// Reads selectedResolution as well as the choices, so the resolution must be set before this is
// called.
QString PolyHavenProvider::defaultFormatChoice(const QStringList &choices) const
{
    if (choices.isEmpty())
        return QString();
    // A model's default download must hold a model, which the first choice
    // (often an image format) need not; where the resolution has maps only,
    // nothing is chosen, and the package stays empty until the user picks.
    return matchingChoice(
        choices, defaultModelFormat(assetVariants, selectedResolution, preferredImageFormat));
}

QVariantList PolyHavenProvider::selectedResolutions() const
{
    QVariantList entries;
    const QStringList resolutions = sortedResolutions(assetVariants);
    // The value keeps the variant's own spelling, which setSelectedResolution can match again; the
    // label is for display only.
    for (const QString &resolution : resolutions)
        entries.append(choice(resolution, resolutionLabel(resolution)));
    return entries;
}

QVariantList PolyHavenProvider::selectedFormats() const
{
    QVariantList entries;
    const QStringList formats = formatChoices(selectedResolution);
    for (const QString &format : formats)
        entries.append(choice(format, format.toUpper()));
    return entries;
}

QVariantList PolyHavenProvider::selectedVariants() const
{
    QVariantList entries;
    // The rows are grouped afresh on each call, so they follow the current preferred image format,
    // and "downloaded" is asked of the download manager each time. "dependencies" is only a count,
    // not the files.
    const QList<OnlineAssetVariant> packages =
        groupedPackages(assetVariants, selectedAssetType, nullptr, preferredImageFormat);
    for (const OnlineAssetVariant &package : packages) {
        entries.append(QVariantMap{
            {QStringLiteral("identity"), package.identity},
            {QStringLiteral("resolution"), package.resolution},
            {QStringLiteral("format"), package.format},
            {QStringLiteral("role"), package.role},
            {QStringLiteral("size"), QVariant::fromValue(package.size)},
            {QStringLiteral("checksum"), package.checksum},
            {QStringLiteral("dependencies"), QVariant::fromValue(qint64(package.dependencies.size()))},
            {QStringLiteral("label"), resolutionLabel(package.resolution)},
            {QStringLiteral("downloaded"),
             downloads.isDownloaded(package.assetId, package.identity, QString())},
        });
    }
    return entries;
}

QString PolyHavenProvider::resolutionLabel(const QString &resolution)
{
    // Drops one closing plus sign, so "4k+" and "4k" both read "4K All".
    QString label = resolution.trimmed().toUpper();
    if (label.endsWith(QLatin1Char('+')))
        label.chop(1);
    return label + QStringLiteral(" All");
}

void PolyHavenProvider::setSelectedResolution(const QString &resolution)
{
    // A resolution the variants do not have is ignored, with no change and no signal.
    const QString chosen = matchingChoice(sortedResolutions(assetVariants), resolution);
    if (chosen.isEmpty())
        return;
    selectedResolution = chosen;
    // The new resolution may lack the current format, so the format is settled again by the rule
    // of takeVariants: the user's pick if it is still there, else the default.
    const QStringList formats = formatChoices(selectedResolution);
    if (!formats.isEmpty()) {
        const QString kept = matchingChoice(formats, selectedFormat);
        selectedFormat = formatChosen && !kept.isEmpty() ? kept : defaultFormatChoice(formats);
    }
    emit variantsChanged();
}

void PolyHavenProvider::setSelectedFormat(const QString &format)
{
    const QString chosen = matchingChoice(formatChoices(selectedResolution), format);
    if (chosen.isEmpty())
        return;
    selectedFormat = chosen;
    // From here on, a change of resolution, variants or preferred image format keeps this pick as
    // long as it is on offer.
    formatChosen = true;
    emit variantsChanged();
}

void PolyHavenProvider::setPreferredImageFormat(const QString &format)
{
    // " PNG " is accepted as "png"; anything other than jpg or png, "jpeg" included, leaves the
    // preference alone.
    const QString folded = format.trimmed().toCaseFolded();
    if (folded != QLatin1String("jpg") && folded != QLatin1String("png"))
        return;
    preferredImageFormat = folded;
    // A format the user picked is not replaced. The signal is still sent in that case, because the
    // order of the choices and the packages depend on the preference too.
    if (!formatChosen) {
        const QStringList formats = formatChoices(selectedResolution);
        if (!formats.isEmpty())
            selectedFormat = defaultFormatChoice(formats);
    }
    emit variantsChanged();
}

// Builds the package from the current choices on each call and stores nothing. The callers below
// take an empty url as "no package".
OnlineAssetVariant PolyHavenProvider::selectedPackage(QString *error) const
{
    return makePackage(assetVariants, selectedAssetType, selectedResolution, selectedFormat, error,
                       preferredImageFormat);
}

QString PolyHavenProvider::selectedPackageIdentity() const
{
    if (selectedResolution.isEmpty())
        return QString();
    const OnlineAssetVariant package = selectedPackage(nullptr);
    return package.url.isEmpty() ? QString() : package.identity;
}

QString PolyHavenProvider::selectedPackageSizeLabel() const
{
    if (selectedResolution.isEmpty())
        return QString();
    const OnlineAssetVariant package = selectedPackage(nullptr);
    if (package.url.isEmpty())
        return QString();
    // Sizes from the answer may be absurd; the sum saturates.
    qint64 total = 0;
    auto add = [&total](qint64 size) {
        // A negative size counts as zero, so it cannot lower the sum.
        const qint64 counted = std::max<qint64>(size, 0);
        // Comparing with the room left avoids an overflowing addition: with total 5 below the
        // maximum and a size of 10, the result is the maximum.
        total = counted > std::numeric_limits<qint64>::max() - total
                    ? std::numeric_limits<qint64>::max()
                    : total + counted;
    };
    add(package.size);
    for (const OnlineAssetFile &file : package.dependencies)
        add(file.size);
    return sizeLabel(total);
}

// Below one mebibyte the unit is KB, from there on MB, with no larger unit: 1536 gives "1.5 KB",
// 1048576 gives "1.0 MB" and 2 GiB gives "2048.0 MB".
QString PolyHavenProvider::sizeLabel(qint64 bytes)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    if (bytes < mebibyte)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / double(mebibyte), 0, 'f', 1);
}
