import QtQuick
import QtQuick.Controls
import Kolvex

// A full-width text button of the sidebar: surface at rest, hover fill
// under the pointer, a thin border, rounded corners.
Button {
    id: button

    implicitHeight: Theme.controlHeight
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    padding: Theme.space8

    contentItem: Text {
        text: button.text
        textFormat: Text.PlainText
        color: button.enabled ? Theme.textPrimary : Theme.textDisabled
        font.pixelSize: 12
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: Theme.radius
        color: button.hovered ? Theme.hover : Theme.surface
        border.color: Theme.border
    }
}
