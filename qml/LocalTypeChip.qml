import QtQuick
import QtQuick.Controls
import Kolvex

// One chip of the local type row: a rounded push button whose look follows
// `active`; it keeps no state of its own.
Button {
    id: chip

    property bool active: false

    implicitHeight: Theme.compactControlHeight
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    leftPadding: Theme.space12
    rightPadding: Theme.space12

    background: Rectangle {
        radius: Theme.chipRadius
        color: chip.active ? Theme.selected : chip.hovered ? Theme.hover : Theme.surface
        border.width: 1
        border.color: chip.active ? Theme.borderStrong : Theme.border
    }
}
