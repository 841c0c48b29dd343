// Grouping a Poly Haven asset's per-file variants into one download package
// per resolution.

#include "online/polyhaven/PolyHavenProvider.h"

#include <QHash>

#include <algorithm>

namespace {

// The formats that count as models; a file in another format is treated as a map. Entries must be
// lower case, because isModelFormat folds its argument before the lookup.
const QSet<QString> &modelFormats()
{
    static const QSet<QString> formats = {
        QStringLiteral("blend"), QStringLiteral("gltf"), QStringLiteral("glb"),
        QStringLiteral("fbx"),   QStringLiteral("obj"),  QStringLiteral("usd"),
        QStringLiteral("usda"),  QStringLiteral("usdc"), QStringLiteral("usdz"),
        QStringLiteral("mtlx"),
    };
    return formats;
}

// A lower rank is preferred: model formats hold 0 to 7, image formats 8 to 11. "blend" and "mtlx"
// are model formats without an entry, so they rank as unrankedFormat, behind the images. Keys must
// be lower case.
const QHash<QString, int> &formatRanks()
{
    static const QHash<QString, int> ranks = {
        {QStringLiteral("gltf"), 0}, {QStringLiteral("glb"), 1},  {QStringLiteral("fbx"), 2},
        {QStringLiteral("obj"), 3},  {QStringLiteral("usd"), 4},  {QStringLiteral("usda"), 5},
        {QStringLiteral("usdc"), 6}, {QStringLiteral("usdz"), 7}, {QStringLiteral("jpg"), 8},
        {QStringLiteral("png"), 9},  {QStringLiteral("exr"), 10}, {QStringLiteral("hdr"), 11},
    };
    return ranks;
}

// One above the highest rank in the table; it has to stay above when a format is added there.
constexpr int unrankedFormat = 12;

// The form in which resolutions are compared and enter a package identity, so "2K " and "2k" are
// the same one.
QString resolutionKey(const QString &resolution)
{
    return resolution.trimmed().toCaseFolded();
}

QList<OnlineAssetVariant> filesOfResolution(const QList<OnlineAssetVariant> &variants,
                                            const QString &resolution)
{
    const QString key = resolutionKey(resolution);
    QList<OnlineAssetVariant> files;
    for (const OnlineAssetVariant &variant : variants) {
        if (resolutionKey(variant.resolution) == key)
            files.append(variant);
    }
    return files;
}

// Best rank first, then by format name so the choice does not depend on
// the order of the answer.
void sortByFormatRank(QList<OnlineAssetVariant> &files, const QString &preferredImageFormat)
{
    std::stable_sort(files.begin(), files.end(),
                     [&](const OnlineAssetVariant &a, const OnlineAssetVariant &b) {
                         const int rankA = PolyHavenProvider::preferredFormatRank(
                             a.format, preferredImageFormat);
                         const int rankB = PolyHavenProvider::preferredFormatRank(
                             b.format, preferredImageFormat);
                         if (rankA != rankB)
                             return rankA < rankB;
                         return a.format.toCaseFolded() < b.format.toCaseFolded();
                     });
}

void writeError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

} // namespace

bool PolyHavenProvider::isModelFormat(const QString &format)
{
    return modelFormats().contains(format.toCaseFolded());
}

int PolyHavenProvider::formatRank(const QString &format)
{
    return formatRanks().value(format.toCaseFolded(), unrankedFormat);
}

// A preference for png swaps two ranks: png gets 8 and jpg gets 9, while the other formats keep
// theirs. Any other preference leaves the table order.
int PolyHavenProvider::preferredFormatRank(const QString &format,
                                           const QString &preferredImageFormat)
{
    if (preferredImageFormat.toCaseFolded() == QLatin1String("png")) {
        const QString folded = format.toCaseFolded();
        if (folded == QLatin1String("png"))
            return formatRanks().value(QStringLiteral("jpg"));
        if (folded == QLatin1String("jpg"))
            return formatRanks().value(QStringLiteral("png"));
    }
    return formatRank(format);
}

bool PolyHavenProvider::isModelAssetType(const QString &assetType)
{
    return assetType.compare(QLatin1String("3d-model"), Qt::CaseInsensitive) == 0
           || assetType.compare(QLatin1String("model"), Qt::CaseInsensitive) == 0;
}

// Returns the model format that ranks best within the resolution, in the spelling of its file.
// With blend, fbx and jpg the order is fbx (2), jpg (8), blend (12), giving fbx. With blend and
// jpg only, jpg comes first but is passed over, giving blend.
QString PolyHavenProvider::defaultModelFormat(const QList<OnlineAssetVariant> &variants,
                                              const QString &resolution,
                                              const QString &preferredImageFormat)
{
    QList<OnlineAssetVariant> files = filesOfResolution(variants, resolution);
    if (files.isEmpty())
        return QString();
    sortByFormatRank(files, preferredImageFormat);
    // A model package must hold a model: a resolution whose files are maps
    // only has no default, and so offers no model package.
    for (const OnlineAssetVariant &file : std::as_const(files)) {
        if (isModelFormat(file.format))
            return file.format;
    }
    return QString();
}

// Keeps URLs and target paths unique within one package, so no file is listed twice and no two
// files claim the same path. The first file added wins, which makes the order of calls matter.
void PolyHavenProvider::addPackageFile(const OnlineAssetFile &file, QList<OnlineAssetFile> &files,
                                       QSet<QString> &urlsSeen, QSet<QString> &pathsSeen)
{
    if (file.url.isEmpty() || urlsSeen.contains(file.url))
        return;
    const QString path = file.path.isEmpty() ? fileNameFromUrl(file.url) : file.path;
    // Returns before either set is touched, so the same URL can still be added later under a free
    // path.
    if (pathsSeen.contains(path))
        return;
    urlsSeen.insert(file.url);
    pathsSeen.insert(path);
    files.append(OnlineAssetFile{path, file.url, file.size, file.checksum});
}

// Builds one package from the files of a resolution. A model package takes the files of a single
// format; any other asset gets one file per role. Failure is a package with an empty url, which
// groupedPackages tests for, and the reason goes to error when given.
OnlineAssetVariant PolyHavenProvider::makePackage(const QList<OnlineAssetVariant> &variants,
                                                  const QString &assetType,
                                                  const QString &resolution,
                                                  const QString &format, QString *error,
                                                  const QString &preferredImageFormat)
{
    const QList<OnlineAssetVariant> resolutionFiles = filesOfResolution(variants, resolution);
    if (resolutionFiles.isEmpty()) {
        writeError(error, QStringLiteral("No files are available for resolution '%1'.")
                              .arg(resolution));
        return OnlineAssetVariant();
    }

    const bool model = isModelAssetType(assetType);
    QString packageFormat = format.trimmed();
    QList<OnlineAssetVariant> chosen;

    if (model) {
        if (packageFormat.isEmpty()) {
            // Ranks a copy and takes the first model format, the same choice defaultModelFormat
            // makes. A format passed by the caller skips this and is used as given.
            QList<OnlineAssetVariant> ranked = resolutionFiles;
            sortByFormatRank(ranked, preferredImageFormat);
            for (const OnlineAssetVariant &file : std::as_const(ranked)) {
                if (isModelFormat(file.format)) {
                    packageFormat = file.format;
                    break;
                }
            }
        }
        // An empty format here means the resolution has no model file: such
        // a package would be filed under meshes with no mesh in it.
        if (!packageFormat.isEmpty()) {
            for (const OnlineAssetVariant &file : resolutionFiles) {
                if (file.format.compare(packageFormat, Qt::CaseInsensitive) == 0)
                    chosen.append(file);
            }
        }
    } else {
        // Maps a role to the index of its file in chosen. An index stays right when append moves
        // the elements, where a pointer or reference would not.
        QHash<QString, qsizetype> keptByRole;
        for (const OnlineAssetVariant &file : resolutionFiles) {
            if (isModelFormat(file.format))
                continue;
            const QString role = file.role.toCaseFolded();
            const auto kept = keptByRole.constFind(role);
            if (kept == keptByRole.constEnd()) {
                keptByRole.insert(role, chosen.size());
                chosen.append(file);
                continue;
            }
            OnlineAssetVariant &current = chosen[*kept];
            const int rank = preferredFormatRank(file.format, preferredImageFormat);
            const int currentRank = preferredFormatRank(current.format, preferredImageFormat);
            // The better rank replaces the kept file in place. For one role with exr, jpg and png
            // and no wish for png, jpg stays with rank 8. Equal ranks go to the path that sorts
            // first, so the order of the answer does not decide.
            if (rank < currentRank
                || (rank == currentRank
                    && file.path.toCaseFolded() < current.path.toCaseFolded()))
                current = file;
        }
        if (chosen.isEmpty()) {
            writeError(error,
                       QStringLiteral("No coherent downloadable files are available for "
                                      "resolution '%1'.")
                           .arg(resolution));
            return OnlineAssetVariant();
        }
        // Stands for a mix of formats, one per role, and gives an identity such as "2k/all/all"; a
        // gltf model package gets "2k/all/gltf".
        packageFormat = QStringLiteral("all");
    }

    // Fixes the order by role, path and URL. The first file becomes the main file of the package
    // and earlier files win in addPackageFile, so without this both would depend on the order of
    // the answer.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const OnlineAssetVariant &a, const OnlineAssetVariant &b) {
                         const QString roleA = a.role.toCaseFolded();
                         const QString roleB = b.role.toCaseFolded();
                         if (roleA != roleB)
                             return roleA < roleB;
                         const QString pathA = a.path.toCaseFolded();
                         const QString pathB = b.path.toCaseFolded();
                         if (pathA != pathB)
                             return pathA < pathB;
                         return a.url < b.url;
                     });

    QList<OnlineAssetFile> files;
    QSet<QString> urlsSeen;
    QSet<QString> pathsSeen;
    for (const OnlineAssetVariant &variant : std::as_const(chosen)) {
        // Each file is followed by its own dependencies. A texture shared by several chosen files
        // is listed once, at its first appearance.
        addPackageFile(OnlineAssetFile{variant.path, variant.url, variant.size, variant.checksum},
                       files, urlsSeen, pathsSeen);
        for (const OnlineAssetFile &dependency : variant.dependencies)
            addPackageFile(dependency, files, urlsSeen, pathsSeen);
    }
    // A model resolution with no file of the wanted format arrives here with chosen empty.
    // Returning now also ensures that chosen.first() and files.first() below have an element.
    if (files.isEmpty()) {
        writeError(error, QStringLiteral("Selected Poly Haven package has no downloadable files."));
        return OnlineAssetVariant();
    }

    const OnlineAssetVariant &first = chosen.first();
    // The first file fills url, path, size and checksum, and the rest become dependencies: three
    // files give two dependencies and a fileCount of 3. The size is that of the first file alone,
    // not the sum.
    OnlineAssetVariant package;
    package.assetId = first.assetId;
    package.resolution = first.resolution;
    package.format = packageFormat;
    package.role = QStringLiteral("package");
    package.identity = resolutionKey(package.resolution) + QStringLiteral("/all/")
                       + packageFormat.toCaseFolded();
    package.url = files.first().url;
    package.path = files.first().path;
    package.size = files.first().size;
    package.checksum = files.first().checksum;
    package.dependencies = files.mid(1);
    package.metadata.insert(QStringLiteral("fileCount"), QVariant::fromValue(qint64(files.size())));
    package.metadata.insert(QStringLiteral("format"), packageFormat);
    package.metadata.insert(QStringLiteral("assetType"), assetType);
    return package;
}

// Makes one package per resolution, in the order of sortedResolutions. A resolution that fails is
// left out, and the first failure stays in error even when others succeed; the returned list, not
// error, tells whether there is anything to offer. Text already in error is not overwritten.
QList<OnlineAssetVariant> PolyHavenProvider::groupedPackages(
    const QList<OnlineAssetVariant> &variants, const QString &assetType, QString *error,
    const QString &preferredImageFormat)
{
    QList<OnlineAssetVariant> packages;
    const QStringList resolutions = sortedResolutions(variants);
    for (const QString &resolution : resolutions) {
        QString failure;
        // The empty format lets makePackage pick the model format itself; for other assets the
        // format is not used.
        OnlineAssetVariant package = makePackage(variants, assetType, resolution, QString(),
                                                 &failure, preferredImageFormat);
        if (!package.url.isEmpty())
            packages.append(package);
        else if (error && error->isEmpty())
            *error = failure;
    }
    // Covers variants that yield no resolution at all, where the loop never ran and left no
    // reason.
    if (error && packages.isEmpty() && error->isEmpty())
        *error = QStringLiteral("Poly Haven returned no usable resolution packages.");
    return packages;
}
