/*
 * Derives an asset's preview source and kind from its record alone, while the file helpers ask the
 * disk on each call, so their answers hold only for that moment.
 */
#include "app/AiInputRules.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

AiPreviewSource classifyPreviewSource(const AssetSummary &asset)
{
    const QString source = asset.previewSource.toCaseFolded();
    // Tested first, so a wording with both "explicit" and "albedo" counts as an explicit preview.
    if (source.contains(QLatin1String("explicit")))
        return AiPreviewSource::ExplicitPreview;
    if (source.contains(QLatin1String("base color")) || source.contains(QLatin1String("albedo"))
        || source.contains(QLatin1String("diffuse")))
        return AiPreviewSource::BaseColorFallback;
    return AiPreviewSource::NoPreview;
}

AiAssetKind aiAssetKindOf(const AssetSummary &asset)
{
    if (asset.hasHdri)
        return AiAssetKind::Hdri;
    return asset.hasMesh ? AiAssetKind::Mesh : AiAssetKind::Material;
}

bool aiIsRegularFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QString aiFileSignature(const QString &path)
{
    if (path.isEmpty())
        return {};
    // For a symbolic link the path stays the link's, while size and time are the target's, so
    // replacing the target normally changes the signature.
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    // One multi-argument arg: a path holding "%1" is then not filled in.
    return QStringLiteral("%1|%2|%3")
        .arg(QDir::cleanPath(info.absoluteFilePath()), QString::number(info.size()),
             QString::number(info.lastModified().toMSecsSinceEpoch()));
}
