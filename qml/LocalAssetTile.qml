import QtQuick
import QtQuick.Controls
import Kolvex

// A tile of the local asset grid: the shared card with the local image
// choice, the favourite star and the count badge. `grid` is the view it
// belongs to; clicks move its keyboard position and select the asset.
AssetCard {
    id: tile

    required property int index
    required property var assetId
    required property string assetName
    required property var previewUrl
    required property var generatedThumbnailUrl
    required property string previewSource
    required property string previewAlias
    required property var meshes
    required property var textures
    required property var archives
    required property bool favorite
    required property string assetType

    property var ownerView: null

    // Read by the window's keyboard functions.
    readonly property var keyboardAssetId: assetId

    // Failure memory: the generated URL that failed to load on this tile. A
    // new render comes under a new URL, which is therefore tried again.
    property url generatedCardPreviewFailureFor: ""
    readonly property string previewText: previewUrl ? String(previewUrl) : ""
    readonly property string generatedText: generatedThumbnailUrl ? String(generatedThumbnailUrl) : ""
    // Also one another tile found undecodable: this one never tries it.
    readonly property bool generatedCardPreviewFailed: generatedText.length > 0
                                                       && (String(generatedCardPreviewFailureFor) === generatedText
                                                           || (BrokenImages.revision >= 0
                                                               && BrokenImages.known(generatedText)))
    readonly property bool authoritativePreview: previewSource === "Explicit preview"
                                                 && previewAlias !== "folder-name"
                                                 && previewAlias !== "material-number"
    readonly property url cardPreviewUrl: {
        if (authoritativePreview && previewText.length > 0)
            return previewText
        if (generatedText.length > 0 && !generatedCardPreviewFailed)
            return generatedText
        return previewText
    }
    selected: appController.selectedAssetId === assetId
    // Named as search results and the type chips name it.
    readonly property string semanticType: assetType

    objectName: "localTile_" + index
    width: ownerView ? ownerView.cellWidth - Theme.gap : Theme.assetTileWidth
    height: ownerView ? ownerView.cellHeight - Theme.gap : Theme.assetTileHeight
    imageUrl: String(cardPreviewUrl)
    placeholderGlyph: "\u25A6"
    name: assetName
    typeText: "\u25C7  " + semanticType
    typeColor: Theme.textTertiary
    thumbnailHeightInset: Theme.space8
    columnSpacing: Theme.space4
    thumbnailBoxName: "localThumbnailBox"
    thumbnailMaskName: "localThumbnailMask"
    overlayHovered: favoriteButton.hovered

    onImageFailed: {
        if (generatedText.length > 0)
            generatedCardPreviewFailureFor = generatedText
    }

    onClickedWith: function (mouse) {
        if (mouse.button === Qt.RightButton) {
            window.openAssetContextMenu(tile.assetId, tile.pointerArea, mouse.x, mouse.y)
            return
        }
        if (tile.ownerView) {
            tile.ownerView.currentIndex = tile.index
            tile.ownerView.forceActiveFocus()
        }
        if (typeof appController.selectAsset === "function")
            appController.selectAsset(tile.assetId)
    }

    ToolButton {
        id: favoriteButton
        objectName: "favoriteButton"
        anchors.top: parent.top
        anchors.right: parent.right
        width: 28
        height: 28
        padding: 0
        visible: tile.favorite || tile.hovered || tile.selected
        focusPolicy: Qt.NoFocus
        hoverEnabled: true
        text: tile.favorite ? "\u2605" : "\u2606"

        contentItem: Text {
            text: favoriteButton.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 16
            color: tile.favorite ? Theme.silver : Theme.textSecondary
        }
        background: Rectangle {
            radius: Theme.chipRadius
            color: favoriteButton.hovered ? Theme.hover : Theme.overlay
        }

        // A tooltip of its own: the shared one takes its text when it is
        // asked to show, so a click within its delay left it naming what
        // the star was before.
        PlainToolTip {
            objectName: "favoriteToolTip"
            visible: favoriteButton.hovered
            text: tile.favorite ? "Remove from Favorites" : "Add to Favorites"
        }

        onClicked: {
            if (typeof appController.toggleFavorite === "function")
                appController.toggleFavorite(tile.assetId)
        }
    }

    Rectangle {
        id: countBadge
        objectName: "countBadge"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Theme.space8
        visible: Number(tile.meshes) > 0 || Number(tile.textures) > 0 || Number(tile.archives) > 0
        height: 22
        width: countBadges.implicitWidth + Theme.space8
        radius: Theme.chipRadius
        color: Theme.overlay

        Row {
            id: countBadges
            objectName: "countBadges"
            anchors.centerIn: parent
            spacing: Theme.space4

            Repeater {
                model: [
                    { count: Number(tile.meshes), suffix: "M" },
                    { count: Number(tile.textures), suffix: "T" },
                    { count: Number(tile.archives), suffix: "Z" }
                ]
                delegate: Text {
                    required property var modelData
                    visible: modelData.count > 0
                    text: modelData.count + modelData.suffix
                    color: Theme.textPrimary
                    font.pixelSize: 10
                    font.bold: true
                }
            }
        }
    }
}
