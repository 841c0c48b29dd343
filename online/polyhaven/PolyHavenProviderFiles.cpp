// The files tree of a Poly Haven asset and the resolution arithmetic.

#include "online/polyhaven/PolyHavenProvider.h"

#include "online/OnlineNetworkService.h"
#include "online/SafePathComponent.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// ASCII digits only: a resolution key is written in plain digits.
const QRegularExpression &resolutionPattern()
{
    // Group 1 holds the number alone: "1.5k" gives "1.5" and "8K+" gives "8", while ".5k" and
    // "1.k" do not match. Compiled once, on first use.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+(?:\\.[0-9]+)?)k\\+?$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Sizes arrive as numbers, sometimes as numeric text; anything else, and a
// negative or non-finite value, counts as unknown (0).
qint64 jsonSize(const QJsonValue &value)
{
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        const QString text = value.toString().trimmed();
        bool ok = false;
        // Whole numbers are parsed as integers first, because a double cannot hold each one above
        // 2^53 exactly. Text such as "1.5e3" fails here and is read as a double below, giving
        // 1500.
        const qint64 whole = text.toLongLong(&ok);
        if (ok)
            return std::max<qint64>(whole, 0);
        number = text.toDouble(&ok);
        if (!ok)
            return 0;
    } else {
        return 0;
    }
    if (!std::isfinite(number) || number <= 0)
        return 0;
    // Casting a double beyond the qint64 range is undefined, so the limit sits a little below
    // 2^63, about 9.22e18. Smaller values lose their fraction in the cast: 12.9 becomes 12.
    if (number >= 9.0e18)
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(number);
}

// A companion's key becomes a path under the download folder as it is, so
// only plain relative paths are taken: no root, drive, backslash or empty,
// "." or ".." segment.
bool isPlainRelativePath(const QString &path)
{
    if (path.isEmpty() || path.contains(QLatin1Char('\\')))
        return false;
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter())
        return false;
    // The split keeps empty parts on purpose: "/a", "a//b" and "a/" each produce an empty segment
    // and are refused, while "textures/rock.jpg" passes.
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

bool isHttpsText(const QString &url)
{
    return !url.isEmpty() && isHttpsUrl(QUrl(url, QUrl::TolerantMode));
}

QString decodedFileName(const QString &url)
{
    // Only the path is used, so a query never ends up in the name: "/f/a%20b.png?x=1" gives "a
    // b.png". Without any slash lastIndexOf returns -1 and the whole path is the name.
    const QString path = QUrl(url, QUrl::TolerantMode).path(QUrl::FullyDecoded);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// Starts the walk with empty role, resolution and format, and lets it append to one list. The two
// error texts tell a wrong document type from a tree without usable records. Nothing in the walk
// fills in assetId.
QList<OnlineAssetVariant> PolyHavenProvider::parseFiles(const QJsonDocument &document,
                                                        QString *error)
{
    QList<OnlineAssetVariant> variants;
    if (!document.isObject()) {
        if (error)
            *error = QStringLiteral("Files response is not an object.");
        return variants;
    }
    walkFilesTree(document.object(), QString(), QString(), QString(), QString(), variants);
    if (variants.isEmpty() && error)
        *error = QStringLiteral("Files response contained no downloadable records.");
    return variants;
}

// Role, resolution and format are gathered from the keys on the way down. In {"Diffuse": {"4k":
// {"png": {"url": …}}}} the record under "png" gets role "Diffuse", resolution "4k" and format
// "png".
void PolyHavenProvider::walkFilesTree(const QJsonValue &value, const QString &keyPath,
                                      const QString &role, const QString &resolution,
                                      const QString &format, QList<OnlineAssetVariant> &out)
{
    if (!value.isObject())
        return;
    const QJsonObject object = value.toObject();
    // A string url marks a leaf. Stopping here keeps the files under "include" from being listed
    // as variants of their own; they become dependencies of this one.
    if (object.value(QLatin1String("url")).isString()) {
        variantFromFileRecord(object, role, resolution, format, out);
        return;
    }
    // QJsonObject iterates in ascending key order.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key();
        const bool topLevel = keyPath.isEmpty();
        const bool resolutionKey = isResolutionKey(key);
        const QString childPath = topLevel ? key : keyPath + QLatin1Char('/') + key;
        const QString childRole = topLevel ? key : role;
        const QString childResolution = resolutionKey ? key : resolution;
        QString childFormat;
        // A key of up to five characters is taken as a format and a longer one inherits the format
        // above it. Top-level and resolution keys reset it to empty, which later makes the file
        // suffix decide.
        if (!topLevel && !resolutionKey)
            childFormat = key.size() <= 5 ? key : format;
        walkFilesTree(it.value(), childPath, childRole, childResolution, childFormat, out);
    }
}

void PolyHavenProvider::variantFromFileRecord(const QJsonObject &record, const QString &role,
                                              const QString &resolution, const QString &format,
                                              QList<OnlineAssetVariant> &out)
{
    const QString url = record.value(QLatin1String("url")).toString();
    if (!isHttpsText(url))
        return;

    OnlineAssetVariant variant;
    variant.url = url;
    variant.path = fileNameFromUrl(url);
    variant.size = jsonSize(record.value(QLatin1String("size")));
    variant.checksum = record.value(QLatin1String("md5")).toString();
    variant.resolution = resolution;
    // Only a suffix taken from the name is lowercased; a format from the tree keeps its key's
    // spelling.
    variant.format = format.isEmpty() ? QFileInfo(decodedFileName(url)).suffix().toLower()
                                      : format;
    variant.role = role;

    const QJsonValue include = record.value(QLatin1String("include"));
    if (include.isObject()) {
        const QJsonObject companions = include.toObject();
        for (auto it = companions.constBegin(); it != companions.constEnd(); ++it) {
            // An unusable companion is left out by itself; the main file and the other companions
            // stay.
            if (!it.value().isObject() || !isPlainRelativePath(it.key()))
                continue;
            const QJsonObject companion = it.value().toObject();
            const QString companionUrl = companion.value(QLatin1String("url")).toString();
            if (!isHttpsText(companionUrl))
                continue;
            OnlineAssetFile file;
            file.path = it.key();
            file.url = companionUrl;
            file.size = jsonSize(companion.value(QLatin1String("size")));
            file.checksum = companion.value(QLatin1String("md5")).toString();
            variant.dependencies.append(file);
        }
    }

    // Built once its four parts are set, for example "4k/png/Diffuse/rock_diff_4k.png".
    variant.identity = variant.resolution + QLatin1Char('/') + variant.format + QLatin1Char('/')
                       + variant.role + QLatin1Char('/') + variant.path;
    variant.metadata = jsonObjectToVariantMap(record);
    out.append(variant);
}

// The key is not trimmed here, unlike in resolutionValue: " 2k" is no resolution key, yet its
// value is 2000.
bool PolyHavenProvider::isResolutionKey(const QString &key)
{
    return resolutionPattern().match(key).hasMatch();
}

QString PolyHavenProvider::fileNameFromUrl(const QString &url)
{
    return safePathComponent(decodedFileName(url));
}

QVariantMap PolyHavenProvider::jsonObjectToVariantMap(const QJsonObject &object)
{
    return object.toVariantMap();
}

// For example, "1.5k" gives 1500 and "8k+" gives 8000, the same as "8k".
int PolyHavenProvider::resolutionValue(const QString &resolution)
{
    const QRegularExpressionMatch match = resolutionPattern().match(resolution.trimmed());
    if (!match.hasMatch())
        return -1;
    const QString number = match.captured(1);
    // More than seven whole digits (after leading zeros) is past the int
    // range in any case; deciding that first keeps huge digit strings away
    // from the double conversion.
    const qsizetype point = number.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? number : number.left(point);
    qsizetype firstDigit = 0;
    // Stops before the last digit, so "0" and "000" still count as one digit.
    while (firstDigit < whole.size() - 1 && whole.at(firstDigit) == QLatin1Char('0'))
        ++firstDigit;
    // Eight digits mean at least 10,000,000, and times 1000 that exceeds the int maximum of
    // 2,147,483,647. Seven digits can exceed it too, which the check after the multiplication
    // catches.
    if (whole.size() - firstDigit > 7)
        return std::numeric_limits<int>::max();
    // Rounding absorbs the small error of decimal fractions that a double cannot hold exactly; a
    // bare cast could land one too low.
    const double product = std::round(number.toDouble() * 1000.0);
    if (!std::isfinite(product) || product >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(product);
}

bool PolyHavenProvider::resolutionLessThan(const QString &a, const QString &b)
{
    const int valueA = resolutionValue(a);
    const int valueB = resolutionValue(b);
    // Unrecognised texts have the value -1 and would sort first by number. Returning false also
    // makes two of them equivalent, which the sort needs for a consistent order.
    if (valueA < 0)
        return false;
    return valueB < 0 || valueA < valueB;
}

QStringList PolyHavenProvider::sortedResolutions(const QList<OnlineAssetVariant> &variants)
{
    // Spellings that differ only by case or surrounding blanks name one
    // resolution: packages match resolutions that way, and two entries of
    // one resolution would give two packages of the same identity.
    QStringList resolutions;
    QSet<QString> seen;
    for (const OnlineAssetVariant &variant : variants) {
        if (variant.resolution.isEmpty())
            continue;
        // The folded key is used only for comparing: "2K" followed by " 2k" leaves the single
        // entry "2K". "2k" and "2k+" have different keys and both stay.
        const QString key = variant.resolution.trimmed().toCaseFolded();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        resolutions.append(variant.resolution);
    }
    // Entries of equal value, such as "2k" and "2k+", keep the order in which they were met.
    std::stable_sort(resolutions.begin(), resolutions.end(), &resolutionLessThan);
    return resolutions;
}

// With 1k, 4k and 8k the result is 1k; with 4k and 8k it is 4k.
QString PolyHavenProvider::defaultResolution(const QList<OnlineAssetVariant> &variants)
{
    const QStringList resolutions = sortedResolutions(variants);
    if (resolutions.isEmpty())
        return QString();
    QString below;
    for (const QString &resolution : resolutions) {
        const int value = resolutionValue(resolution);
        if (value == 2000)
            return resolution;
        // The list ascends, so the last value stored is the largest below 2000. The test for 0
        // keeps unrecognised texts, valued -1, out.
        if (value >= 0 && value < 2000)
            below = resolution;
    }
    // With nothing at or below 2000, the first entry is the smallest above it, or an unrecognised
    // text when no entry has a value.
    return below.isEmpty() ? resolutions.first() : below;
}
