import QtQuick
import Kolvex

// One tile of the Quick Search grid: thumbnail, source badge, name and type.
// It carries its row's roles, which the window reads to open the preview.
Rectangle {
    id: tile

    required property var host
    required property int index
    required property string resultType
    required property var localAssetId
    required property var catalogAssetId
    required property string providerId
    required property string providerAssetId
    required property string assetName
    required property string assetType
    required property var thumbnailUrl
    required property string source
    required property string creator
    required property var tags

    readonly property bool selected: index === host.selectedIndex
    readonly property bool hovered: tileMouse.containsMouse
    // Only local files and the application's own image providers are drawn,
    // as in the main window: a catalog or Sketchfab row's remote address is
    // fetched through the controller's online thumbnail cache (the request
    // below), never by the engine itself.
    readonly property string imageSource: {
        const text = thumbnailUrl ? String(thumbnailUrl) : ""
        if (!/^(image|file):/i.test(text))
            return ""
        const shown = LibraryPictures.source(text, pictureAgain.round)
        // A picture known to be undecodable is not read again.
        if (BrokenImages.revision >= 0 && BrokenImages.known(shown))
            return ""
        return shown
    }

    readonly property LibraryPictureAgain pictureAgain: LibraryPictureAgain {
        image: quickSearchThumbnail
    }

    objectName: "quickSearchTile_" + index
    radius: Theme.radius
    clip: true
    antialiasing: true
    border.width: 1
    color: selected ? Theme.selected : (hovered ? Theme.hover : Theme.surface)
    border.color: selected ? Theme.accent : (hovered ? Theme.borderStrong : Theme.border)

    Column {
        anchors.fill: parent
        anchors.margins: 8
        spacing: Theme.compactGap

        Rectangle {
            objectName: "quickSearchThumbnailFrame"
            width: parent.width
            height: width
            color: Theme.background
            radius: Theme.thumbnailRadius
            clip: true
            antialiasing: true

            Image {
                id: quickSearchThumbnail
                objectName: "quickSearchThumbnail"
                anchors.fill: parent
                anchors.margins: 4
                source: tile.imageSource
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                cache: true
                sourceSize.width: 256
                sourceSize.height: 256
                onStatusChanged: {
                    if (status === Image.Error && LibraryPictures.failureLasts(source))
                        BrokenImages.note(String(source))
                }
            }

            Text {
                anchors.centerIn: parent
                visible: tile.imageSource.length === 0 || quickSearchThumbnail.status === Image.Error
                text: "\u25C9"
                font.pixelSize: 26
                color: Theme.textSecondary
            }

            Text {
                objectName: "sourceBadge"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.margins: 6
                width: Math.min(implicitWidth, parent.width - 12)
                text: tile.resultType === "local" ? "Local"
                      : tile.resultType === "remote" ? (tile.source.length > 0 ? tile.source : "Online")
                      : (tile.creator.length > 0 ? tile.creator : "Online")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 9
                color: Theme.textPrimary
            }
        }

        Text {
            objectName: "tileName"
            width: parent.width
            text: tile.assetName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 12
            font.bold: tile.selected
            color: Theme.textPrimary
        }

        Text {
            objectName: "tileType"
            width: parent.width
            text: tile.assetType
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 10
            color: Theme.textSecondary
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: tile.radius
        anchors.rightMargin: tile.radius
        height: 1
        visible: tile.selected || tile.hovered
        color: tile.selected ? Theme.silverEdge : Theme.borderStrong
        opacity: tile.selected ? 1.0 : 0.7
    }

    MouseArea {
        id: tileMouse
        objectName: "tileMouse"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: {
            tile.host.setSelectedIndex(tile.index)
            tile.host.enterPreview(tile.index, tile.resultType, tile.localAssetId,
                                          tile.catalogAssetId, tile.providerId,
                                          tile.providerAssetId, tile.assetName, tile.assetType,
                                          tile.thumbnailUrl, tile.source, tile.creator, tile.tags)
        }
    }

    // Each creation asks once; the picture arrives as a change of the row's URL.
    Component.onCompleted: {
        if (resultType === "online")
            host.callController(["requestOnlineThumbnail"], [String(catalogAssetId)])
        else if (resultType === "remote" && providerId === "sketchfab")
            host.callController(["requestQuickSketchfabThumbnail"], [providerAssetId])
    }
}
