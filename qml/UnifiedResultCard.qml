import QtQuick
import Kolvex

// A card of the unified search results: a local asset, a catalog asset
// ("online") or a Sketchfab model ("remote"). Local cards select in place;
// the others open in the online workspace. It has no `keyboardAssetId`: the
// window's Space handling tells local result cards apart by its absence.
AssetCard {
    id: resultCard

    required property int index
    required property string resultType
    required property var localAssetId
    required property var catalogAssetId
    required property string providerId
    required property string providerAssetId
    required property var thumbnailUrl
    required property string assetName
    required property string assetType
    required property string source
    required property string creator

    property var ownerView: null

    // Read by the window's keyboard functions.
    readonly property string keyboardResultType: resultType
    readonly property var keyboardLocalAssetId: localAssetId
    readonly property var keyboardCatalogAssetId: catalogAssetId
    readonly property string keyboardProviderId: providerId
    readonly property string keyboardProviderAssetId: providerAssetId

    readonly property bool isSketchfab: resultType === "remote" && providerId === "sketchfab"
    readonly property var onlineSelection: appController.onlineSelectedDetails || ({})

    // Local and online selections are independent: both can show at once.
    selected: {
        if (resultType === "online")
            return onlineSelection.catalogAssetId === catalogAssetId
        if (resultType === "remote")
            return appController.onlineSource === providerId
                    && onlineSelection.catalogAssetId === providerAssetId
        return appController.selectedAssetId === localAssetId
    }

    objectName: "unifiedCard_" + index
    width: ownerView ? ownerView.cellWidth - Theme.gap : Theme.assetTileWidth
    height: ownerView ? ownerView.cellHeight - Theme.gap : Theme.assetTileHeight
    imageUrl: thumbnailUrl ? String(thumbnailUrl) : ""
    placeholderGlyph: "\u25C9"
    badgeText: resultType === "local" ? "Local"
               : resultType === "remote" ? (source.length > 0 ? source : "Online")
               : (creator.length > 0 ? creator : "Online")
    name: assetName
    typeText: assetType
    typeColor: Theme.textSecondary
    thumbnailHeightInset: 0
    columnSpacing: Theme.compactGap
    thumbnailBoxName: "unifiedThumbnailBox"
    thumbnailMaskName: "unifiedThumbnailMask"

    // Each creation asks for the thumbnail: rows never scrolled into view
    // cost no request, and the URL in the row is replaced once it is cached.
    Component.onCompleted: {
        if (resultType === "online") {
            if (typeof appController.requestOnlineThumbnail === "function")
                appController.requestOnlineThumbnail(String(catalogAssetId))
        } else if (isSketchfab) {
            if (typeof appController.requestSketchfabThumbnail === "function")
                appController.requestSketchfabThumbnail(providerAssetId)
        }
    }

    onClickedWith: function (mouse) {
        if (mouse.button === Qt.RightButton) {
            if (resultCard.resultType === "local")
                window.openAssetContextMenu(resultCard.localAssetId, resultCard.pointerArea,
                                            mouse.x, mouse.y)
            return
        }
        if (resultCard.ownerView) {
            resultCard.ownerView.currentIndex = resultCard.index
            resultCard.ownerView.forceActiveFocus()
        }
        if (resultCard.isSketchfab)
            window.callController("activateGlobalOnlineResult",
                                  ["remote", "", resultCard.providerId, resultCard.providerAssetId])
        else if (resultCard.resultType === "online")
            window.callController("activateGlobalOnlineResult",
                                  ["online", String(resultCard.catalogAssetId), "", ""])
        else
            window.callController("selectAsset", [resultCard.localAssetId])
    }
}
