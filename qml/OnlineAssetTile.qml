import QtQuick
import Kolvex

// A card of the online grid. The grid shows one of three list models (the
// catalog, the online search results, the Sketchfab search list) whose role
// sets differ, so the tile reads its roles through `model` and tells the
// rows apart by the roles present: catalog rows carry no `resultType`,
// search results call a Sketchfab hit "remote", and a row of the Sketchfab
// list names its provider, so it is a remote row of that provider too.
AssetCard {
    id: tile

    required property var model
    required property int index

    property var ownerView: null

    function roleValue(name) {
        const value = tile.model ? tile.model[name] : undefined
        return value === undefined || value === null ? undefined : value
    }
    function roleText(name) {
        const value = roleValue(name)
        return value === undefined ? "" : String(value)
    }

    readonly property var rowCatalogAssetId: roleValue("catalogAssetId")
    readonly property string catalogIdText: rowCatalogAssetId === undefined ? "" : String(rowCatalogAssetId)
    readonly property bool hasResultType: roleValue("resultType") !== undefined
    // The online results model names these two `creator` and `assetType`.
    readonly property string creatorText: roleValue("creatorName") !== undefined ? roleText("creatorName")
                                                                             : roleText("creator")
    readonly property string typeNameText: roleValue("assetTypeName") !== undefined ? roleText("assetTypeName")
                                                                                : roleText("assetType")

    // Read by the window's keyboard functions.
    readonly property string keyboardResultType: hasResultType ? roleText("resultType")
                                                               : roleText("providerId").length > 0 ? "remote"
                                                                                                   : "online"
    readonly property var keyboardCatalogAssetId: rowCatalogAssetId
    readonly property string keyboardProviderId: roleText("providerId")
    readonly property string keyboardProviderAssetId: roleText("providerAssetId")
    readonly property bool remoteResult: keyboardResultType === "remote"
    readonly property bool sketchfabResult: remoteResult && keyboardProviderId === "sketchfab"

    readonly property string onlineSource: appController.onlineSource !== undefined
                                           ? String(appController.onlineSource) : "catalog"
    readonly property var onlineSelection: appController.onlineSelectedDetails !== undefined
                                           ? (appController.onlineSelectedDetails || ({})) : ({})

    // Strict: catalog ids compare as numbers, Sketchfab uids as text, so a
    // uid never marks a catalog tile and the other way round.
    selected: remoteResult
              ? onlineSource === keyboardProviderId
                && onlineSelection.catalogAssetId === keyboardProviderAssetId
              : onlineSource !== "sketchfab" && rowCatalogAssetId !== undefined
                && onlineSelection.catalogAssetId === rowCatalogAssetId

    // The click path, also taken by the window's keyboard selection.
    function activateTile() {
        if (tile.ownerView) {
            tile.ownerView.currentIndex = tile.index
            tile.ownerView.forceActiveFocus()
        }
        if (tile.sketchfabResult) {
            window.callController("selectGlobalSketchfabAsset", [tile.keyboardProviderAssetId])
            return
        }
        window.callController("setOnlineSource", ["catalog"])
        window.callController("selectOnlineAsset", [tile.catalogIdText])
    }

    objectName: "onlineTile_" + index
    width: ownerView ? ownerView.cellWidth - Theme.gap : Theme.assetTileWidth
    height: ownerView ? ownerView.cellHeight - Theme.gap : Theme.assetTileHeight
    imageUrl: roleText("thumbnailUrl")
    placeholderGlyph: "\u25C9"
    badgeText: remoteResult ? (roleText("source").length > 0 ? roleText("source") : "Sketchfab")
                            : (creatorText.length > 0 ? creatorText : "Trovex")
    name: roleText("assetName")
    // "assetTypeName" where the model has it (catalog and Sketchfab lists),
    // else the search results' "assetType".
    typeText: typeNameText
    typeColor: Theme.textSecondary
    thumbnailHeightInset: 0
    columnSpacing: Theme.compactGap
    thumbnailBoxName: "onlineThumbnailBox"
    thumbnailMaskName: "onlineThumbnailMask"
    pointerAreaName: "onlineMouse"
    acceptedPointerButtons: Qt.LeftButton

    // Only built tiles ask, so a long list fetches the images near the
    // viewport; a tile built again asks again.
    Component.onCompleted: {
        if (sketchfabResult)
            window.callController("requestSketchfabThumbnail", [keyboardProviderAssetId])
        else
            window.callController("requestOnlineThumbnail", [catalogIdText])
    }

    onClickedWith: function (mouse) {
        if (mouse.button === Qt.LeftButton)
            tile.activateTile()
    }
}
