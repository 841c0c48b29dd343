import QtQuick
import QtQuick.Controls
import Kolvex

// A one-line text field of the settings dialog.
TextField {
    id: field

    implicitHeight: Theme.controlHeight
    leftPadding: Theme.space8
    rightPadding: Theme.space8
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: TextInput.AlignVCenter
    font.pixelSize: 13
    color: Theme.textPrimary
    placeholderTextColor: Theme.textTertiary
    selectionColor: Theme.silverMuted
    selectedTextColor: Theme.textPrimary
    selectByMouse: true
    hoverEnabled: true

    background: Rectangle {
        radius: Theme.radius
        color: Theme.surface
        border.width: 1
        border.color: field.activeFocus || field.hovered ? Theme.borderStrong : Theme.border
    }
}
