import QtQuick
import QtQuick.Controls
import Kolvex

// One capsule tab of the settings dialog's tab bar.
TabButton {
    id: tab

    implicitHeight: Theme.controlHeight
    hoverEnabled: true

    contentItem: Text {
        text: tab.text
        textFormat: Text.PlainText
        font.pixelSize: 13
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: tab.checked || tab.hovered ? Theme.textPrimary : Theme.textSecondary
    }

    background: Rectangle {
        radius: Theme.capsuleRadius
        color: tab.checked ? Theme.surfaceElevated : tab.hovered ? Theme.hover : "transparent"
        border.width: 1
        border.color: tab.checked ? Theme.silverMuted : "transparent"
    }
}
