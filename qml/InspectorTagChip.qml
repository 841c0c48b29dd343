import QtQuick
import QtQuick.Controls
import Kolvex

// One tag of the selected asset. A tag the user gave is marked and can be
// removed; the others say where they came from. A chip is never wider than
// the flow it sits in: a long tag is cut with an ellipsis (and shown on
// hover), and the "×" stays at the chip's right edge, in reach.
Rectangle {
    id: chip

    // A `selectedDetails.tags` entry: name, source, user.
    property var tag: ({})
    // The widest the chip may be.
    property real maximumWidth: parent ? parent.width : implicitWidth
    readonly property bool userTag: !!tag && tag.user === true
    readonly property string tagName: tag && tag.name !== undefined && tag.name !== null ? String(tag.name) : ""
    readonly property string tagSource: tag && tag.source !== undefined && tag.source !== null
                                        ? String(tag.source) : ""
    readonly property bool hovered: chipHover.hovered
    // Room beside the label: its left inset and the "×" or the right inset.
    readonly property real labelRoom: userTag ? 24 : 12
    readonly property bool cut: chipLabel.truncated
    readonly property string provenance: userTag ? "Added by user" : "Derived from " + tagSource

    height: 24
    implicitWidth: chipLabel.implicitWidth + labelRoom
    width: Math.max(labelRoom, Math.min(implicitWidth, maximumWidth))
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
        width: Math.max(0, chip.width - chip.labelRoom)
        anchors.verticalCenter: parent.verticalCenter
        text: chip.tagName
        textFormat: Text.PlainText
        elide: Text.ElideRight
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
    // is white). The tag and its source come from the library: plain text.
    // A cut tag shows its beginning, then where it came from.
    PlainToolTip {
        objectName: "tagChipToolTip"
        visible: chipHover.hovered && !removeButton.hovered
        text: !chip.cut ? chip.provenance
                        : (chip.tagName.length > Theme.tagTipLength
                           ? chip.tagName.slice(0, Theme.tagTipLength) + "…" : chip.tagName)
                          + "\n" + chip.provenance
    }
}
