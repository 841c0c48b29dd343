// Turning the selection (or one file of it) into a task of the download
// manager, with the asset's preview picture and the facts its manifest keeps.

#include "online/polyhaven/PolyHavenProvider.h"

#include "online/DownloadManager.h"
#include "online/OnlineNetworkService.h"
#include "online/SafePathComponent.h"

// Two ways lead to a download: the package that the current choices designate, or one file variant
// picked by index. Both end in queueDownload, which works on its own copy, adds the preview
// picture and the provider facts, enqueues the result and emits downloadStarted only for a
// non-zero task id. The facts come from selectedDetails, which returns an empty map while the
// stored details still belong to another asset.
int PolyHavenProvider::downloadSelected()
{
    // No signal: the controller sees the resolution at the next change.
    if (selectedResolution.isEmpty())
        selectedResolution = defaultResolution(assetVariants);
    QString error;
    const OnlineAssetVariant package = selectedPackage(&error);
    // An empty url marks "no package"; without an error text the call ends quietly with 0.
    if (package.url.isEmpty()) {
        if (!error.isEmpty())
            emit providerError(error, false);
        return 0;
    }
    return queueDownload(package);
}

int PolyHavenProvider::downloadVariant(int index)
{
    // An index kept from before the variants were cleared or replaced may be out of range; it
    // queues nothing and reports nothing.
    if (index < 0 || index >= assetVariants.size())
        return 0;
    return queueDownload(assetVariants.at(index));
}

int PolyHavenProvider::queueDownload(OnlineAssetVariant variant)
{
    const QVariantMap facts = selectedDetails();
    addPreviewFile(variant, facts);
    // insert replaces an existing value, so these facts win over keys of the same name taken from
    // the file record.
    variant.metadata.insert(QStringLiteral("providerId"), QStringLiteral("polyhaven"));
    variant.metadata.insert(QStringLiteral("sourceUrl"), facts.value(QStringLiteral("sourceUrl")));
    variant.metadata.insert(QStringLiteral("license"), QStringLiteral("CC0"));
    // A nameless asset is still listed by something a person can read.
    QString label = facts.value(QStringLiteral("name")).toString();
    if (label.isEmpty())
        label = selectedAssetId;

    const int taskId = downloads.enqueue(variant, label);
    if (taskId != 0)
        emit downloadStarted(taskId, selectedAssetId, variant.identity);
    return taskId;
}

QVariantMap PolyHavenProvider::selectedDetails() const
{
    const QVariant owner = details.value(QStringLiteral("providerAssetId"));
    // Details without a providerAssetId, such as an empty map, pass through unchanged.
    if (owner.isValid() && owner.toString() != selectedAssetId)
        return QVariantMap();
    return details;
}

void PolyHavenProvider::addPreviewFile(OnlineAssetVariant &variant, const QVariantMap &details)
{
    const auto thumbnail = details.constFind(QStringLiteral("thumbnailDownloadUrl"));
    // The presence of the key decides, not its content: an empty thumbnailDownloadUrl does not
    // fall back to thumbnailUrl, and no preview is added.
    const QString url = thumbnail != details.constEnd()
                            ? thumbnail->toString()
                            : details.value(QStringLiteral("thumbnailUrl")).toString();
    if (url.isEmpty() || !isHttpsUrl(QUrl(url, QUrl::TolerantMode)))
        return;

    const auto providerAssetId = details.constFind(QStringLiteral("providerAssetId"));
    const QString id =
        providerAssetId != details.constEnd() ? providerAssetId->toString() : variant.assetId;
    const QString path = safePathComponent(id) + QStringLiteral("-preview.png");
    for (const OnlineAssetFile &file : std::as_const(variant.dependencies)) {
        // Case is ignored because on some file systems "A-preview.png" and "a-preview.png" are the
        // same file.
        if (file.path.compare(path, Qt::CaseInsensitive) == 0)
            return;
    }
    variant.dependencies.append(OnlineAssetFile{path, url, -1, QString()});
}
