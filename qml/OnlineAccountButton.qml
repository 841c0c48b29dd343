import QtQuick
import QtQuick.Controls
import Kolvex

// The Sketchfab sign-in buttons of the online toolbar.
Button {
    id: accountButton

    implicitHeight: Theme.compactControlHeight
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    leftPadding: Theme.space12
    rightPadding: Theme.space12

    contentItem: Text {
        text: accountButton.text
        textFormat: Text.PlainText
        font: accountButton.font
        color: Theme.textPrimary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: Theme.chipRadius
        color: accountButton.hovered ? Theme.hover : Theme.surface
        border.width: 1
        border.color: Theme.border
    }
}
