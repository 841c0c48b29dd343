import QtQuick
import QtQuick.Controls
import Kolvex

// One tag of the selected asset. A tag the user gave is marked and can be
// removed; the others say where they came from.
Rectangle {
    id: chip

    // A `selectedDetails.tags` entry: name, source, user.
    property var tag: ({})
    readonly property bool userTag: !!tag && tag.user === true
    readonly property string tagName: tag && tag.name !== undefined && tag.name !== null ? String(tag.name) : ""
    readonly property string tagSource: tag && tag.source !== undefined && tag.source !== null
                                        ? String(tag.source) : ""
    readonly property bool hovered: chipHover.hovered

    height: 24
    width: chipLabel.implicitWidth + (userTag ? 24 : 12)
    radius: Theme.chipRadius
    color: userTag ? Theme.accentSoft : Theme.surfaceRaised
    border.width: 1
    border.color: userTag ? Theme.accent : Theme.border

    HoverHandler {
        id: chipHover
    }

    Label {
        id: chipLabel
        objectName: "tagChipLabel"
        x: 7
        anchors.verticalCenter: parent.verticalCenter
        text: chip.tagName
        textFormat: Text.PlainText
        color: Theme.textPrimary
        font.pixelSize: 10
    }

    Button {
        id: removeButton
        objectName: "removeTagButton"
        visible: chip.userTag
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        padding: 0
        flat: true
        hoverEnabled: true
        text: "×"
        font.pixelSize: 12
        onClicked: appController.removeUserTag(chip.tagName)

        PlainToolTip {
            objectName: "removeTagToolTip"
            visible: removeButton.hovered
            text: "Remove user tag"
        }
    }

    // The window's tooltip: light text on its own dark box (the style's box
    // is white). The source comes from the library: plain text.
    PlainToolTip {
        objectName: "tagChipToolTip"
        visible: chipHover.hovered && !removeButton.hovered
        text: chip.userTag ? "Added by user" : "Derived from " + chip.tagSource
    }
}
