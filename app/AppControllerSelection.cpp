// The selected local asset: its details map for the inspector, Quick Search
// and the 3D preview, read afresh from the library on every selection; its
// files are looked at on a worker (AppControllerAssetFiles.cpp), never here.
#include "app/AppController.h"

#include "app/SelectedAssetDetails.h"
#include "library/AssetAnalyzer.h"

#include <algorithm>
#include <optional>

QVariantList AppController::selectedTags() const
{
    return m_selectedDetails.value(QStringLiteral("tags")).toList();
}

void AppController::selectAsset(qint64 assetId)
{
    const AssetSummary asset = m_assetsModel.assetById(assetId);
    if (asset.id == 0)
        return;
    m_selectedAssetId = asset.id;

    const QList<TagValue> tags = m_database.tagsForAsset(asset.key);
    const QList<IndexedFile> files = m_database.files(asset.id);
    // The material files' sizes and times as last looked at, else as the
    // last scan recorded them; the look started below brings them up to date.
    const AssetFileLook *looked = assetFileLook(asset.id, files);
    const QList<IndexedFile> materialFiles =
        materialFilesForAsset(files, asset.key, AssetAnalyzer::settingsSignature(m_settings),
                              looked ? answerOf(*looked) : libraryAnswer(asset.id, files));
    // The preview may show any mesh it can import, however small, and says
    // so itself when the file has gone: no size or presence check here.
    std::optional<IndexedFile> previewMesh;
    const auto mesh = std::find_if(files.cbegin(), files.cend(), [](const IndexedFile &file) {
        return file.type == QLatin1String("Mesh")
               && isPreviewableMeshExtension(file.extension.toLower());
    });
    if (mesh != files.cend())
        previewMesh = *mesh;

    m_selectedDetails = SelectedAssetDetails::build(asset, tags, files, materialFiles, previewMesh);
    lookAtAssetFiles(asset.id);
    requestMeshThumbnail(asset.id);
    emit selectedAssetChanged();
    emit selectedTagsChanged();
}
