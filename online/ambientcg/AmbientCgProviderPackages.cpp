// The package side of AmbientCgProvider: the ZIP packages of an answer, the
// resolution and format choice, and handing the chosen package to the
// download manager.

#include "online/ambientcg/AmbientCgProvider.h"

#include "online/DownloadManager.h"
#include "online/OnlineNetworkService.h"
#include "online/SafePathComponent.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A size as the answer gives it: a number or a numeric text. Anything else,
// and a negative or absurd value, reads as 0 (unknown).
qint64 sizeOf(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // The range is checked before the cast because converting a NaN, an infinity or a double
        // beyond the qint64 range is undefined. 9.0e18 lies just under the qint64 maximum of about
        // 9.22e18. A fraction is cut off, so 1536.9 reads as 1536.
        if (std::isfinite(number) && number >= 0.0 && number < 9.0e18)
            return qint64(number);
        return 0;
    }
    if (value.isString()) {
        bool ok = false;
        // Whole decimal text only: "2048" reads as 2048, while "1.5e6" or "12 MB" leaves ok false
        // and gives 0.
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        return ok && number >= 0 ? number : 0;
    }
    return 0;
}

bool containsIgnoringCase(const QStringList &list, const QString &text)
{
    return list.contains(text, Qt::CaseInsensitive);
}

// Turns "2k" into "2K All". The format plays no part, so the rows of one resolution in
// selectedVariants share this label.
QString choiceLabel(const QString &resolution)
{
    return resolution.toUpper() + QStringLiteral(" All");
}

QVariantMap choice(const QString &value, const QString &label)
{
    return {{QStringLiteral("value"), value}, {QStringLiteral("label"), label}};
}

// Ascending by resolution value, stable: labels without a value come first
// and equal values keep their order of first appearance.
void sortByResolution(QStringList &resolutions)
{
    // Compares numbers, not text, because as text "16k" would come before "2k". A label that
    // resolutionValue cannot read counts as -1, which puts it ahead of the real resolutions.
    std::stable_sort(resolutions.begin(), resolutions.end(), [](const QString &a, const QString &b) {
        return AmbientCgProvider::resolutionValue(a) < AmbientCgProvider::resolutionValue(b);
    });
}

} // namespace

// Turns the first record of the "assets" array into one package per distinct resolution and
// format, in the order of the answer. A download that fails a check is skipped on its own, so the
// others still count. An empty result comes with a reason in error, when given; with packages
// found, error is left untouched.
QList<OnlineAssetVariant> AmbientCgProvider::parseDownloads(const QJsonDocument &document,
                                                            QString *error)
{
    const QJsonValue assetsValue = document.object().value(QLatin1String("assets"));
    // A document that holds no object yields an empty one, so the value read above is merely
    // undefined and the array test covers it as well.
    if (!document.isObject() || !assetsValue.isArray() || assetsValue.toArray().isEmpty()) {
        if (error)
            *error = QStringLiteral("ambientCG response contained no asset record.");
        return {};
    }

    // A wrong JSON type turns into an empty object or empty text here, so a record that is not an
    // object ends at the empty id test below.
    const QJsonObject asset = assetsValue.toArray().at(0).toObject();
    const QString assetId = asset.value(QLatin1String("id")).toString().trimmed();
    const QString rawType = asset.value(QLatin1String("type")).toString();
    const QString assetType = mapAssetType(rawType);
    if (assetId.isEmpty() || assetType.isEmpty()) {
        if (error)
            *error = QStringLiteral("ambientCG asset record is malformed.");
        return {};
    }
    const QString sourceUrl = asset.value(QLatin1String("url")).toString();

    // ASCII digits only: a resolution is a number this code reads back.
    static const QRegularExpression attributesPattern(
        QStringLiteral("^([0-9]+(?:\\.[0-9]+)?K)(?:-(.+))?$"),
        QRegularExpression::CaseInsensitiveOption);

    QList<OnlineAssetVariant> packages;
    QSet<QString> identities;
    const QJsonArray downloads = asset.value(QLatin1String("downloads")).toArray();
    for (const QJsonValue &entry : downloads) {
        const QJsonObject download = entry.toObject();
        const QString attributes = download.value(QLatin1String("attributes")).toString().trimmed();
        const QString extension =
            download.value(QLatin1String("extension")).toString().trimmed().toCaseFolded();
        const QUrl url(download.value(QLatin1String("url")).toString().trimmed());

        // "1K-JPG" is captured as "1K" and "JPG", and a bare "2K" matches with an empty second
        // part. Text without a leading resolution, such as "JPG", does not match and its download
        // is dropped.
        const QRegularExpressionMatch match = attributesPattern.match(attributes);
        if (extension != QLatin1String("zip") || !match.hasMatch() || !isHttpsUrl(url))
            continue;

        // Folded to lower case so that "1K-JPG" and "1k-jpg" end in the same identity.
        const QString resolution = match.captured(1).toCaseFolded();
        QString format = match.captured(2).toCaseFolded();
        if (format.isEmpty())
            format = QStringLiteral("zip");
        // "1K-JPG" gives "1k/jpg/zip" and a bare "2K" gives "2k/zip/zip". When two downloads share
        // an identity the first one stays, so an identity names one package of the answer.
        const QString identity = resolution + QLatin1Char('/') + format + QStringLiteral("/zip");
        if (identities.contains(identity))
            continue;
        identities.insert(identity);

        // The name is taken from the "file" query item, then from the last path segment, which is
        // empty when the path ends in a slash. Failing both, it is built from id and attributes,
        // so id "Wood" with "1K-JPG" gives "Wood_1K-JPG.zip".
        QString fileName = QUrlQuery(url).queryItemValue(QStringLiteral("file"), QUrl::FullyDecoded);
        if (fileName.isEmpty())
            fileName = url.path(QUrl::FullyDecoded).section(QLatin1Char('/'), -1);
        if (fileName.isEmpty())
            fileName = assetId + QLatin1Char('_') + attributes + QLatin1Char('.') + extension;

        // fileName may be text from the answer, so it becomes the path only by way of
        // safePathComponent. The providerId in the metadata is the same "ambientcg" that
        // selectedVariants passes to isDownloaded; change them together.
        OnlineAssetVariant package;
        package.assetId = assetId;
        package.identity = identity;
        package.resolution = resolution;
        package.format = format;
        package.role = QStringLiteral("package");
        package.url = url.toString(QUrl::FullyEncoded);
        package.path = safePathComponent(fileName);
        package.size = sizeOf(download.value(QLatin1String("size")));
        package.metadata = {
            {QStringLiteral("providerId"), QStringLiteral("ambientcg")},
            {QStringLiteral("providerName"), QStringLiteral("ambientCG")},
            {QStringLiteral("assetType"), assetType},
            {QStringLiteral("sourceUrl"), sourceUrl},
            {QStringLiteral("license"), QStringLiteral("CC0")},
            {QStringLiteral("archive"), true},
            {QStringLiteral("archiveExtension"), extension},
            {QStringLiteral("packageAttributes"), attributes},
        };
        packages.append(package);
    }

    // Reached with a valid record whose downloads were missing or all skipped, which is why the
    // message differs from the two above.
    if (packages.isEmpty() && error)
        *error = QStringLiteral("ambientCG returned no official ZIP packages.");
    return packages;
}

int AmbientCgProvider::resolutionValue(const QString &label)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+(?:\\.[0-9]+)?)k$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(label.trimmed());
    if (!match.hasMatch())
        return -1;
    // Rounding matters because the product can fall just short of the whole number: 1.005 * 1000
    // comes out slightly below 1005, and a plain cast would give 1004.
    const double value = std::round(match.captured(1).toDouble() * 1000.0);
    // A very long number would not fit an int, or is infinite as a double. It is held at the int
    // maximum, so it sorts last instead of overflowing in the cast.
    if (!std::isfinite(value) || value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(value);
}

// Examples: 1k, 2k and 4k give 2k; 1k, 4k and 8k give 1k; 4k and 8k give 4k. An empty package list
// gives empty text.
QString AmbientCgProvider::defaultResolution(const QList<OnlineAssetVariant> &packages)
{
    QStringList resolutions;
    for (const OnlineAssetVariant &package : packages) {
        if (!package.resolution.isEmpty() && !containsIgnoringCase(resolutions, package.resolution))
            resolutions.append(package.resolution);
    }
    sortByResolution(resolutions);

    for (const QString &resolution : std::as_const(resolutions)) {
        if (resolutionValue(resolution) == 2000)
            return resolution;
    }
    QString below;
    // The list is ascending, so the last label to pass the test is the largest below 2000. The
    // lower bound keeps out unreadable labels, whose value is -1.
    for (const QString &resolution : std::as_const(resolutions)) {
        const int value = resolutionValue(resolution);
        if (value >= 0 && value < 2000)
            below = resolution;
    }
    if (!below.isEmpty())
        return below;
    return resolutions.value(0);
}

// The preference only decides between jpg and png when both are there; with exr and png offered, a
// wish for png still returns the first entry. The result keeps the spelling of the list, and an
// empty list gives empty text.
QString AmbientCgProvider::preferredFormat(const QStringList &formats, const QString &preferred)
{
    const QString wanted = preferred.trimmed().toCaseFolded();
    if ((wanted == QLatin1String("jpg") || wanted == QLatin1String("png"))
        && containsIgnoringCase(formats, QStringLiteral("jpg"))
        && containsIgnoringCase(formats, QStringLiteral("png"))) {
        for (const QString &format : formats) {
            if (format.compare(wanted, Qt::CaseInsensitive) == 0)
                return format;
        }
    }
    return formats.value(0);
}

// Built from m_variantList at each call, so it cannot lag behind a new answer.
QStringList AmbientCgProvider::resolutionChoiceValues() const
{
    QStringList resolutions;
    for (const OnlineAssetVariant &package : m_variantList) {
        if (!containsIgnoringCase(resolutions, package.resolution))
            resolutions.append(package.resolution);
    }
    sortByResolution(resolutions);
    return resolutions;
}

QStringList AmbientCgProvider::formatChoiceValues() const
{
    QStringList formats;
    for (const OnlineAssetVariant &package : m_variantList) {
        if (package.resolution.compare(m_selectedResolution, Qt::CaseInsensitive) == 0
            && !containsIgnoringCase(formats, package.format))
            formats.append(package.format);
    }
    // Sorting first makes the order independent of the answer; then the preferred entry moves to
    // the front. With exr, jpg and png offered and png preferred, the result is png, exr, jpg. The
    // selection code takes the first entry as the default format.
    std::sort(formats.begin(), formats.end());
    const QString preferred = preferredFormat(formats, m_preferredImageFormat);
    if (!preferred.isEmpty()) {
        formats.removeAll(preferred);
        formats.prepend(preferred);
    }
    return formats;
}

QVariantList AmbientCgProvider::selectedResolutions() const
{
    QVariantList choices;
    for (const QString &resolution : resolutionChoiceValues())
        choices.append(choice(resolution, choiceLabel(resolution)));
    return choices;
}

QVariantList AmbientCgProvider::selectedFormats() const
{
    QVariantList choices;
    for (const QString &format : formatChoiceValues())
        choices.append(choice(format, format.toUpper()));
    return choices;
}

// Lists the packages of every resolution and format, not just the selected ones. The downloaded
// flag is asked of the download manager at each call, so rows obtained earlier do not follow a
// later download.
QVariantList AmbientCgProvider::selectedVariants() const
{
    QVariantList rows;
    for (const OnlineAssetVariant &package : m_variantList) {
        rows.append(QVariantMap{
            {QStringLiteral("identity"), package.identity},
            {QStringLiteral("resolution"), package.resolution},
            {QStringLiteral("format"), package.format},
            {QStringLiteral("role"), package.role},
            {QStringLiteral("size"), qlonglong(package.size)},
            {QStringLiteral("label"), choiceLabel(package.resolution)},
            {QStringLiteral("downloaded"),
             m_downloads.isDownloaded(package.assetId, package.identity, QStringLiteral("ambientcg"))},
        });
    }
    return rows;
}

// The result points into m_variantList and holds only until that list changes; use it at once or
// copy the package. It is null when no package has both the selected resolution and the selected
// format.
const OnlineAssetVariant *AmbientCgProvider::findSelectedPackage() const
{
    for (const OnlineAssetVariant &package : m_variantList) {
        if (package.resolution.compare(m_selectedResolution, Qt::CaseInsensitive) == 0
            && package.format.compare(m_selectedFormat, Qt::CaseInsensitive) == 0)
            return &package;
    }
    return nullptr;
}

OnlineAssetVariant AmbientCgProvider::selectedVariant() const
{
    const OnlineAssetVariant *package = findSelectedPackage();
    return package ? *package : OnlineAssetVariant();
}

QString AmbientCgProvider::selectedPackageIdentity() const
{
    const OnlineAssetVariant *package = findSelectedPackage();
    return package ? package->identity : QString();
}

// 1572864 bytes give "1.5 MB" and 524288 give "512.0 KB". The unit changes at exactly 1048576
// bytes.
QString AmbientCgProvider::selectedPackageSizeLabel() const
{
    const OnlineAssetVariant *package = findSelectedPackage();
    if (!package || package->url.isEmpty())
        return {};
    const qint64 size = package->size;
    if (size >= 1048576)
        return QStringLiteral("%1 MB").arg(QString::number(double(size) / 1048576.0, 'f', 1));
    return QStringLiteral("%1 KB").arg(QString::number(double(size) / 1024.0, 'f', 1));
}

// Brings the selection in line with the current m_variantList. The resolution has to be settled
// first, because formatChoiceValues lists the formats of m_selectedResolution.
void AmbientCgProvider::applySelectionDefaults()
{
    // A resolution kept from the cached copy that the fresh answer no longer
    // offers would leave nothing selected: it falls back to the default too.
    if (m_selectedResolution.isEmpty()
        || !containsIgnoringCase(resolutionChoiceValues(), m_selectedResolution))
        m_selectedResolution = defaultResolution(m_variantList);

    const QStringList formats = formatChoiceValues();
    // Until a format has been picked through setSelectedFormat, the format follows the preferred
    // order. A picked one stays as long as the resolution offers it.
    if (!m_formatChosen)
        m_selectedFormat = formats.value(0);
    else if (!formats.isEmpty() && !containsIgnoringCase(formats, m_selectedFormat))
        m_selectedFormat = formats.first();
}

void AmbientCgProvider::setSelectedResolution(const QString &value)
{
    const QStringList resolutions = resolutionChoiceValues();
    const auto found = std::find_if(resolutions.cbegin(), resolutions.cend(), [&](const QString &r) {
        return r.compare(value, Qt::CaseInsensitive) == 0;
    });
    // A value that is not on offer changes nothing and sends no signal.
    if (found == resolutions.cend())
        return;
    m_selectedResolution = *found;
    // Must follow the assignment above, since the formats are those of the new resolution. If png
    // was selected and the new resolution has only jpg, the format becomes jpg; m_formatChosen is
    // left alone, as this is not a pick.
    const QStringList formats = formatChoiceValues();
    if (!formats.isEmpty() && !containsIgnoringCase(formats, m_selectedFormat))
        m_selectedFormat = formats.first();
    emit variantsChanged();
}

void AmbientCgProvider::setSelectedFormat(const QString &value)
{
    const QStringList formats = formatChoiceValues();
    const auto found = std::find_if(formats.cbegin(), formats.cend(), [&](const QString &f) {
        return f.compare(value, Qt::CaseInsensitive) == 0;
    });
    if (found == formats.cend())
        return;
    m_selectedFormat = *found;
    // From here on applySelectionDefaults and setPreferredImageFormat keep this format while it is
    // offered. Picking the format already selected counts too.
    m_formatChosen = true;
    emit variantsChanged();
}

void AmbientCgProvider::setPreferredImageFormat(const QString &value)
{
    const QString format = value.trimmed().toCaseFolded();
    if (format != QLatin1String("jpg") && format != QLatin1String("png"))
        return;
    m_preferredImageFormat = format;
    // A picked format outranks the preference, which is still stored and still reorders the list
    // of selectedFormats. That is why the signal goes out in both cases.
    if (!m_formatChosen) {
        const QStringList formats = formatChoiceValues();
        if (!formats.isEmpty())
            m_selectedFormat = formats.first();
    }
    emit variantsChanged();
}

int AmbientCgProvider::downloadSelected()
{
    const OnlineAssetVariant *found = findSelectedPackage();
    if (!found || found->url.isEmpty()) {
        emit providerError(QStringLiteral("No ambientCG package matches the selected options."), false);
        return 0;
    }
    // A copy: the download manager's signals may reach code that changes
    // the selection before enqueue returns.
    const OnlineAssetVariant package = *found;
    // Id and label are read before enqueue for the same reason: afterwards the members may already
    // describe another asset.
    const QString assetId = m_selectedAssetId;
    const QString label = m_details.contains(QStringLiteral("name"))
        ? m_details.value(QStringLiteral("name")).toString()
        : assetId;
    const int taskId = m_downloads.enqueue(package, label);
    if (taskId != 0)
        emit downloadStarted(taskId, assetId, package.identity);
    return taskId;
}
