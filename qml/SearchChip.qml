import QtQuick
import QtQuick.Controls
import Kolvex

// A small rounded toggle chip of the search island.
Button {
    id: chip

    property bool selected: false

    implicitHeight: 24
    padding: 7
    hoverEnabled: true
    focusPolicy: Qt.NoFocus

    contentItem: Text {
        text: chip.text
        textFormat: Text.PlainText
        font.pixelSize: 10
        color: Theme.textPrimary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: Theme.chipRadius
        color: chip.selected ? Theme.surfaceRaised : (chip.hovered ? Theme.hover : Theme.surface)
        border.color: chip.selected ? Theme.silverEdge : Theme.border
    }
}
