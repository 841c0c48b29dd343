import QtQuick
import Qt5Compat.GraphicalEffects
import Kolvex

// One asset card for every grid: the frame with its selected and hovered
// looks, the rounded thumbnail box (image, placeholder glyph, source badge),
// the name and type lines, and the pointer area. It knows no model: the
// delegate that uses it hands in the texts, the image and the selection, and
// adds its own overlays (a star, count badges) above the pointer area.
Rectangle {
    id: card

    // What the delegate shows.
    property bool selected: false
    property string imageUrl: ""
    property string placeholderGlyph: "\u25C9"
    property string badgeText: ""
    property string name: ""
    property string typeText: ""
    property color typeColor: Theme.textSecondary
    // The local tile's box is shorter than it is wide; the others are square.
    property int thumbnailHeightInset: 0
    property int columnSpacing: Theme.compactGap
    // Hovering an overlay control (which sits above the pointer area) still
    // counts as hovering the card.
    property bool overlayHovered: false
    property string thumbnailBoxName: "thumbnailBox"
    property string thumbnailMaskName: "thumbnailMask"
    property string pointerAreaName: "tileMouse"
    // The online tiles take the left button only: they have no context menu.
    property int acceptedPointerButtons: Qt.LeftButton | Qt.RightButton

    readonly property bool hovered: tileMouse.containsMouse || overlayHovered
    // Only local files and the application's own image providers are drawn:
    // the engine must never fetch a remote address by itself.
    readonly property string shownImageUrl: displayableImageUrl(imageUrl)
    readonly property alias imageStatus: thumbnailImage.status
    readonly property alias pointerArea: tileMouse
    readonly property alias thumbnailBox: thumbnailBox
    default property alias overlays: overlayLayer.data

    // Asks the picture again when failed ones too many to remember may read.
    readonly property LibraryPictureAgain pictureAgain: LibraryPictureAgain {
        image: thumbnailImage
    }
    // The picture's own reads kept failing: said on hover.
    readonly property bool pictureUnreadable: thumbnailImage.status === Image.Error
                                              && LibraryPictures.unreadable(thumbnailImage.source)

    signal clickedWith(var mouse)
    // The shown image could not be loaded.
    signal imageFailed()

    // A picture known to be undecodable is not read again (BrokenImages);
    // one refused while its share was silent is (LibraryPictures).
    function displayableImageUrl(url) {
        const text = url === undefined || url === null ? "" : String(url)
        if (!/^(image|file):/i.test(text))
            return ""
        const shown = LibraryPictures.source(text, pictureAgain.round)
        if (BrokenImages.revision >= 0 && BrokenImages.known(shown))
            return ""
        return shown
    }

    radius: Theme.cardRadius
    clip: true
    antialiasing: true
    color: selected ? Theme.selected : hovered ? Theme.hover : Theme.surface
    border.width: 1
    border.color: selected ? Theme.accent : hovered ? Theme.borderStrong : Theme.border

    // The lit edges: drawn only while selected or hovered.
    Item {
        id: edgeLines
        objectName: "edgeLines"
        anchors.fill: parent
        visible: card.selected || card.hovered
        z: 1

        Rectangle {
            objectName: "topEdge"
            x: Theme.cardRadius
            y: 0
            width: Math.max(0, parent.width - 2 * Theme.cardRadius)
            height: 1
            color: Theme.silverHighlight
            opacity: card.selected ? 0.8 : 0.35
        }
        Rectangle {
            objectName: "leftEdge"
            x: 0
            y: Theme.cardRadius
            width: 1
            height: Math.max(0, parent.height - 2 * Theme.cardRadius)
            color: Theme.silverEdge
            opacity: card.selected ? 0.55 : 0.25
        }
        Rectangle {
            objectName: "rightEdge"
            x: parent.width - 1
            y: Theme.cardRadius
            width: 1
            height: Math.max(0, parent.height - 2 * Theme.cardRadius)
            color: Theme.silverMuted
            opacity: card.selected ? 0.3 : 0.14
        }
        Rectangle {
            objectName: "bottomEdge"
            x: Theme.cardRadius
            y: parent.height - 1
            width: Math.max(0, parent.width - 2 * Theme.cardRadius)
            height: 1
            color: card.selected ? Theme.silverEdge : Theme.silverMuted
            opacity: card.selected ? 1.0 : 0.7
        }
    }

    Column {
        id: content
        anchors.fill: parent
        anchors.margins: Theme.space8
        spacing: card.columnSpacing
        z: 2

        Item {
            id: thumbnailFrame
            width: content.width
            height: Math.max(0, content.width - card.thumbnailHeightInset)

            Rectangle {
                id: thumbnailBox
                objectName: card.thumbnailBoxName
                anchors.fill: parent
                color: Theme.surface
                radius: Theme.thumbnailRadius
                // The box is drawn into a layer and cut by the mask, so the
                // image gets the same rounded corners as the box.
                layer.enabled: true
                layer.effect: OpacityMask {
                    maskSource: thumbnailMask
                }

                Image {
                    id: thumbnailImage
                    objectName: "thumbnailImage"
                    anchors.fill: parent
                    source: card.shownImageUrl
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    cache: true
                    // A library preview can be a full-size texture: decode it
                    // no larger than the biggest card needs, whatever the card
                    // size, so resizing reuses the cached image.
                    sourceSize.width: 512
                    sourceSize.height: 512
                    smooth: true
                    mipmap: true
                    onStatusChanged: {
                        if (status === Image.Error) {
                            const failedUrl = String(source)
                            card.imageFailed()
                            if (LibraryPictures.failureLasts(failedUrl))
                                BrokenImages.note(failedUrl)
                        }
                    }
                }

                // Also where the image could not be read (a damaged or
                // foreign file): the box is never left blank.
                Text {
                    objectName: "placeholderGlyph"
                    anchors.centerIn: parent
                    visible: card.shownImageUrl.length === 0 || thumbnailImage.status === Image.Error
                    text: card.placeholderGlyph
                    color: Theme.textSecondary
                    font.pixelSize: 26
                }

                Text {
                    objectName: "sourceBadge"
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                    anchors.leftMargin: 6
                    anchors.bottomMargin: 6
                    visible: card.badgeText.length > 0
                    width: Math.min(implicitWidth, parent.width - 12)
                    text: card.badgeText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.textPrimary
                    font.pixelSize: 9
                }
            }

            Rectangle {
                id: thumbnailMask
                objectName: card.thumbnailMaskName
                anchors.fill: parent
                radius: Theme.thumbnailRadius
                color: "white"
                visible: false
                antialiasing: true
            }
        }

        Text {
            objectName: "nameLabel"
            width: content.width
            text: card.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.textPrimary
            font.pixelSize: 12
            font.weight: Font.Medium
        }

        Text {
            objectName: "typeLabel"
            width: content.width
            text: card.typeText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: card.typeColor
            font.pixelSize: 10
        }
    }

    MouseArea {
        id: tileMouse
        objectName: card.pointerAreaName
        anchors.fill: parent
        z: 10
        hoverEnabled: true
        acceptedButtons: card.acceptedPointerButtons
        // A press on a card stays the card's: dragging it does not flick the grid.
        preventStealing: true
        onClicked: function (mouse) { card.clickedWith(mouse) }

        PlainToolTip {
            objectName: "pictureUnreadableToolTip"
            visible: tileMouse.containsMouse && card.pictureUnreadable
            text: "This picture cannot be read."
        }
    }

    // Overlay controls lie over the thumbnail box and above the pointer area,
    // so they receive their own clicks.
    Item {
        id: overlayLayer
        objectName: "overlayLayer"
        x: content.x
        y: content.y
        width: thumbnailFrame.width
        height: thumbnailFrame.height
        z: 20
    }
}
