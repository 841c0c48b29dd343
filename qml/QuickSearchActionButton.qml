import QtQuick
import QtQuick.Controls
import Kolvex

// An action button of the Quick Search preview (Open Website, Download,
// Open Folder, Send to DCC).
Button {
    id: button

    // The Download and send buttons fade their border while disabled.
    property bool subtleWhenDisabled: false

    implicitHeight: Theme.controlHeight
    hoverEnabled: true
    focusPolicy: Qt.NoFocus

    contentItem: Text {
        text: button.text
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 11
        color: button.enabled ? Theme.textPrimary : Theme.textSecondary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: Theme.radius
        border.width: 1
        border.color: button.hovered ? Theme.borderStrong : Theme.border
        color: !button.enabled && button.subtleWhenDisabled ? Theme.borderSubtle
               : button.pressed ? Theme.pressed
               : button.hovered ? Theme.hover
               : Theme.surfaceElevated
    }
}
