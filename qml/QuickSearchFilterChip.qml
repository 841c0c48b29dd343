import QtQuick
import QtQuick.Controls
import Kolvex

// One filter chip of the Quick Search capsule: a type filter or the
// local-only switch. The capsule decides what a click does.
Button {
    id: chip

    property string value: ""
    property bool selected: false

    implicitWidth: chipLabel.implicitWidth + Theme.space16
    implicitHeight: 24
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.NoFocus

    contentItem: Text {
        id: chipLabel
        objectName: "filterLabel"
        text: chip.text
        textFormat: Text.PlainText
        font.pixelSize: 10
        color: chip.selected ? Theme.textPrimary : Theme.textSecondary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: height / 2
        color: chip.selected ? Theme.surfaceRaised : (chip.hovered ? Theme.hover : Theme.surface)
        border.width: 1
        border.color: chip.selected ? Theme.silverEdge : Theme.border
    }
}
